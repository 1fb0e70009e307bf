// gifimport info: what the filter makes of a GIF (the image it imports, its
// verdict and status, the offset where its reading decides), then the whole
// file: the screen's fields decoded, every frame with its graphic control
// and where its data break, every extension, the trailer and the bytes
// after it.
//
// One document (nlohmann::ordered_json, docs/schema/info.schema.json) holds
// it all; --json prints it, and the text form is printed from it.
#include <stdio.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "filter/giffilter.h"
#include "tools/gifimport/commands.h"
#include "tools/gifimport/common.h"
#include "tools/gifimport/info_decode.h"
#include "tools/gifimport/info_file.h"
#include "tools/gifimport/info_filter.h"
#include "velmora/velmora.h"

namespace gifimport {

namespace {

using Json = nlohmann::ordered_json;

struct InfoOptions {
    bool fJson = false;
    bool fDecode = true;  // run the filter and decode the frames
    bool fColors = false;
    std::string sPath;
};

// The command line of info: EXIT_OK with *pOptions filled, or the exit code
// of help printed or of a usage error reported (*pfDone set).
int ParseInfoArgs(const Args& args, InfoOptions* pOptions, bool* pfDone)
{
    *pfDone = true;
    if (WantsHelp(args)) {
        PrintHelp("info");
        return EXIT_OK;
    }
    Args positional;
    for (const std::string& s : args) {
        if (s == "--json")
            pOptions->fJson = true;
        else if (s == "--no-decode")
            pOptions->fDecode = false;
        else if (s == "--colors")
            pOptions->fColors = true;
        else if (s.size() > 1 && s[0] == '-')
            return UsageError("info", "unknown option " + s);
        else
            positional.push_back(s);
    }
    if (positional.size() != 1)
        return UsageError("info", "expected one GIF file");
    pOptions->sPath = positional[0];
    *pfDone = false;
    return EXIT_OK;
}

std::string Num(uint64_t n)
{
    return std::to_string(n);
}

std::string Hex2(unsigned n)
{
    char sz[8];
    snprintf(sz, sizeof sz, "0x%02X", n & 0xFFu);
    return sz;
}

// Printable ASCII as it is, the backslash doubled, \n \r \t, any other byte
// as \xNN: the same text in the JSON and on a terminal, whatever the bytes.
std::string Escape(const std::vector<uint8_t>& bytes)
{
    std::string s;
    for (uint8_t b : bytes) {
        if (b == '\\')
            s += "\\\\";
        else if (b == '\n')
            s += "\\n";
        else if (b == '\r')
            s += "\\r";
        else if (b == '\t')
            s += "\\t";
        else if (b >= 0x20 && b < 0x7F)
            s += static_cast<char>(b);
        else {
            char sz[8];
            snprintf(sz, sizeof sz, "\\x%02X", b);
            s += sz;
        }
    }
    return s;
}

std::string RgbHex(const std::vector<uint8_t>& bytes, uint64_t qwAt)
{
    char sz[8];
    snprintf(sz, sizeof sz, "%02x%02x%02x", bytes[qwAt], bytes[qwAt + 1], bytes[qwAt + 2]);
    return sz;
}

Json TableEntries(const std::vector<uint8_t>& bytes, uint64_t qwOffset, unsigned nColors)
{
    Json entries = Json::array();
    for (unsigned i = 0; i < nColors; ++i)
        entries.push_back(RgbHex(bytes, qwOffset + 3ull * i));
    return entries;
}

const char* DisposalName(unsigned nDisposal)
{
    switch (nDisposal) {
        case 0:
            return "unspecified";
        case 1:
            return "keep";
        case 2:
            return "background";
        case 3:
            return "previous";
        default:
            return "reserved";
    }
}

const char* ExtensionKind(unsigned nLabel)
{
    switch (nLabel) {
        case 0x01:
            return "plain text";
        case 0xF9:
            return "graphic control";
        case 0xFE:
            return "comment";
        case 0xFF:
            return "application";
        default:
            return "unknown";
    }
}

Json Text(const Extension& ext)
{
    return Json{{"text", Escape(ext.text)}, {"length", ext.qwTextBytes}, {"cut", ext.qwTextBytes > ext.text.size()}};
}

// The filter's own walk, as it reads the file up to its first image.
void AddFilterWalk(const GifInfo& info, bool fFilterRun, Status nStatus, Json* pDoc)
{
    Json& doc = *pDoc;
    doc["imported_frame"] = info.verdict == Verdict::Image ? Json(0) : Json(nullptr);
    doc["verdict"] = {
        {"kind", VerdictName(info.verdict)}, {"offset", info.dwVerdictOffset}, {"message", info.sVerdict}};
    if (fFilterRun) {
        std::string sName = nStatus == 0 ? "" : StatusName(nStatus);
        doc["filter"] = {{"status", nStatus},
                         {"code", StatusHex(static_cast<Status>(nStatus & 0x7FFF))},
                         {"name", sName.empty() ? Json(nullptr) : Json(sName)},
                         {"reported", (nStatus & STATUS_REPORTED) != 0},
                         {"description", nStatus == 0 ? "0x0000 success" : DescribeStatus(nStatus)}};
    } else {
        doc["filter"] = nullptr;
    }
    doc["header"] = info.sVersion;
    Json blocks = Json::array();
    for (const Block& block : info.blocks) {
        Json b = {{"offset", block.dwOffset}, {"type", block.sType}};
        if (block.sType == "extension") {
            b["label"] = block.nLabel;
            b["name"] = block.sName;
            b["accepted"] = block.fAccepted;
            b["sub_blocks"] = block.nSubBlocks;
            b["data_bytes"] = block.qwDataBytes;
            if (block.fGce)
                b["graphic_control"] = {{"first_length", block.nGceFirstLength},
                                        {"packed", block.nGcePacked},
                                        {"transparent_flag", (block.nGcePacked & 1) != 0},
                                        {"disposal", (block.nGcePacked >> 2) & 7},
                                        {"delay", block.nGceDelay},
                                        {"index", block.nGceIndex}};
        }
        blocks.push_back(b);
    }
    doc["blocks"] = blocks;
    const Image& image = info.image;
    if (image.fPresent) {
        doc["image"] = {
            {"offset", image.dwOffset},
            {"left", image.nLeft},
            {"top", image.nTop},
            {"width", image.nWidth},
            {"height", image.nHeight},
            {"packed", image.nPacked},
            {"interlaced", image.fInterlaced},
            {"local_table",
             image.fLocalTable ? Json{{"offset", image.dwLocalOffset}, {"colors", image.nLocalColors}} : Json(nullptr)},
            {"lzw_min_code_size", image.fLzwByte ? Json(image.nLzwMinCodeSize) : Json(nullptr)},
            {"lzw_offset", image.fLzwByte ? Json(image.dwLzwOffset) : Json(nullptr)}};
    } else {
        doc["image"] = nullptr;
    }
    doc["table_in_use"] = info.sTableInUse;
    doc["color_count"] = info.nColorCount;
    doc["transparent_index"] = info.nTransparent;
}

void AddScreen(const std::vector<uint8_t>& bytes, const FileStructure& file, bool fColors, Json* pDoc)
{
    Json& doc = *pDoc;
    if (!file.fGif) {
        doc["screen"] = nullptr;
        doc["global_table"] = nullptr;
        return;
    }
    const unsigned nPacked = file.nScreenPacked;
    Json screen = {{"width", file.nScreenWidth},
                   {"height", file.nScreenHeight},
                   {"packed", nPacked},
                   {"background", file.nBackground},
                   {"aspect", file.nAspect},
                   {"color_resolution", ((nPacked >> 4) & 7) + 1},
                   {"sorted", (nPacked & 8) != 0},
                   {"background_color", nullptr},
                   {"aspect_ratio", nullptr}};
    if (file.fGlobalComplete && file.nBackground < file.nGlobalColors)
        screen["background_color"] = RgbHex(bytes, 13 + 3ull * file.nBackground);
    // The stored byte n gives (n + 15) / 64; 0 says nothing.
    if (file.nAspect != 0)
        screen["aspect_ratio"] = {{"numerator", file.nAspect + 15}, {"denominator", 64}};
    doc["screen"] = screen;
    if (file.fGlobalTable) {
        Json table = {{"offset", 13}, {"colors", file.nGlobalColors}};
        if (fColors && file.fGlobalComplete)
            table["entries"] = TableEntries(bytes, 13, file.nGlobalColors);
        doc["global_table"] = table;
    } else {
        doc["global_table"] = nullptr;
    }
}

Json FrameJson(const std::vector<uint8_t>& bytes, const Frame& frame, size_t nIndex, bool fReached,
               const FrameDecode* pDecode, bool fColors)
{
    Json f = {{"index", nIndex},         {"offset", frame.dwOffset},       {"left", frame.nLeft},
              {"top", frame.nTop},       {"width", frame.nWidth},          {"height", frame.nHeight},
              {"packed", frame.nPacked}, {"interlaced", frame.fInterlaced}};
    if (frame.fLocalTable) {
        Json table = {{"offset", frame.dwLocalOffset}, {"colors", frame.nLocalColors}};
        if (fColors && frame.fCodeSize)
            table["entries"] = TableEntries(bytes, frame.dwLocalOffset, frame.nLocalColors);
        f["local_table"] = table;
    } else {
        f["local_table"] = nullptr;
    }
    const GraphicControl& gce = frame.gce;
    const unsigned nDisposal = (gce.nPacked >> 2) & 7;
    if (frame.fGraphicControl)
        f["graphic_control"] = {{"offset", gce.dwOffset},
                                {"first_length", gce.nLength},
                                {"packed", gce.nPacked},
                                {"user_input", (gce.nPacked & 2) != 0},
                                {"transparent_flag", (gce.nPacked & 1) != 0}};
    else
        f["graphic_control"] = nullptr;
    f["delay"] = gce.nDelay;
    f["disposal"] = DisposalName(nDisposal);
    f["disposal_value"] = nDisposal;
    f["transparent_index"] = gce.nTransparent;
    f["lzw_min_code_size"] = frame.fCodeSize ? Json(frame.nMinCodeSize) : Json(nullptr);
    if (frame.fCodeSize)
        f["data"] = {{"offset", frame.dwCodeSizeOffset},
                     {"sub_blocks", frame.nSubBlocks},
                     {"bytes", frame.qwDataBytes},
                     {"terminator", frame.fTerminator ? Json(frame.dwTerminatorOffset) : Json(nullptr)}};
    else
        f["data"] = nullptr;
    f["filter"] = fReached ? "imported" : "not reached";
    if (pDecode != nullptr) {
        Json d = {
            {"rows", pDecode->nRows},
            {"bad_code_rows", pDecode->nBadCodeRows},
            {"first_bad_code_row", pDecode->nFirstBadCodeRow >= 0 ? Json(pDecode->nFirstBadCodeRow) : Json(nullptr)},
            {"overflow_rows", pDecode->nOverflowRows},
            {"error", nullptr}};
        if (pDecode->fFailed)
            d["error"] = {{"row", pDecode->nFailRow},
                          {"raster_row", pDecode->nFailRasterRow},
                          {"offset", pDecode->qwFailOffset},
                          {"reason", pDecode->sReason},
                          {"message", pDecode->sMessage}};
        f["decode"] = d;
    } else {
        f["decode"] = nullptr;
    }
    return f;
}

Json ExtensionJson(const Extension& ext)
{
    Json e = {{"offset", ext.dwOffset},       {"label", ext.nLabel},           {"kind", ExtensionKind(ext.nLabel)},
              {"sub_blocks", ext.nSubBlocks}, {"data_bytes", ext.qwDataBytes}, {"complete", ext.fComplete},
              {"before_frame", ext.nFrame}};
    if (ext.nLabel == 0xFE) {
        e["comment"] = Text(ext);
    } else if (ext.nLabel == 0xFF) {
        // An 8-byte identifier and a 3-byte authentication code; any other
        // first sub-block is shown whole as the identifier.
        const std::vector<uint8_t>& id = ext.first;
        bool fSplit = id.size() == 11;
        e["application"] = {
            {"identifier", Escape(fSplit ? std::vector<uint8_t>(id.begin(), id.begin() + 8) : id)},
            {"auth_code", fSplit ? Json(Escape(std::vector<uint8_t>(id.begin() + 8, id.end()))) : Json(nullptr)},
            {"loop_count", LoopCount(ext) >= 0 ? Json(LoopCount(ext)) : Json(nullptr)}};
    } else if (ext.nLabel == 0x01) {
        const std::vector<uint8_t>& h = ext.first;
        Json pt = Text(ext);
        if (h.size() >= 12) {
            pt["left"] = Get16(&h[0]);
            pt["top"] = Get16(&h[2]);
            pt["width"] = Get16(&h[4]);
            pt["height"] = Get16(&h[6]);
            pt["cell_width"] = h[8];
            pt["cell_height"] = h[9];
            pt["foreground"] = h[10];
            pt["background"] = h[11];
        }
        e["plain_text"] = pt;
    } else if (ext.nLabel == 0xF9) {
        const unsigned nPacked = ext.first.size() >= 1 ? ext.first[0] : 0;
        e["graphic_control"] = {{"first_length", ext.first.size()},
                                {"packed", nPacked},
                                {"delay", ext.first.size() >= 3 ? Get16(&ext.first[1]) : 0},
                                {"index", ext.first.size() >= 4 ? ext.first[3] : 0}};
    }
    return e;
}

void AddFile(const std::vector<uint8_t>& bytes, const FileStructure& file, const GifInfo& info,
             const std::vector<FrameDecode>& decodes, bool fDecoded, bool fColors, Json* pDoc)
{
    Json& doc = *pDoc;
    doc["frame_count"] = file.frames.size();
    doc["loop_count"] = nullptr;
    for (const Extension& ext : file.extensions) {
        if (LoopCount(ext) >= 0) {
            doc["loop_count"] = {{"count", LoopCount(ext)},
                                 {"forever", LoopCount(ext) == 0},
                                 {"offset", ext.dwOffset},
                                 {"application", Escape(ext.first)}};
            break;
        }
    }
    Json frames = Json::array();
    for (size_t i = 0; i < file.frames.size(); ++i) {
        const Frame& frame = file.frames[i];
        if (!frame.fDescriptor)
            continue;
        bool fReached = i == 0 && info.verdict == Verdict::Image;
        const FrameDecode* pDecode = fDecoded && i < decodes.size() && frame.fCodeSize ? &decodes[i] : nullptr;
        frames.push_back(FrameJson(bytes, frame, i, fReached, pDecode, fColors));
    }
    doc["frame_count"] = frames.size();
    doc["frames"] = frames;
    Json extensions = Json::array();
    for (const Extension& ext : file.extensions)
        extensions.push_back(ExtensionJson(ext));
    doc["extensions"] = extensions;
    doc["trailer"] = file.fTrailer ? Json(file.dwTrailerOffset) : Json(nullptr);
    doc["trailing_bytes"] = file.qwTrailingBytes;
    if (file.fBroken)
        doc["structure"] = {{"complete", false},
                            {"break",
                             {{"offset", file.qwBreakOffset},
                              {"block", file.sBreakBlock.empty() ? Json(nullptr) : Json(file.sBreakBlock)},
                              {"block_offset", file.dwBreakBlockOffset},
                              {"message", file.sBreak}}}};
    else
        doc["structure"] = {{"complete", true}, {"break", nullptr}};
}

// ---- the text form, printed from the document ------------------------------

unsigned U(const Json& j)
{
    return j.get<unsigned>();
}

std::string S(const Json& j)
{
    return j.get<std::string>();
}

void PrintEntries(const Json& table, const char* pszIndent)
{
    if (!table.contains("entries"))
        return;
    const Json& entries = table["entries"];
    for (size_t i = 0; i < entries.size(); i += 8) {
        printf("%s%3zu:", pszIndent, i);
        for (size_t k = i; k < i + 8 && k < entries.size(); ++k)
            printf(" #%s", S(entries[k]).c_str());
        printf("\n");
    }
}

void PrintFilterWalk(const Json& doc)
{
    printf("the filter's walk, up to the first image:\n");
    const Json& image = doc["image"];
    for (const Json& block : doc["blocks"]) {
        const unsigned dwOffset = U(block["offset"]);
        if (S(block["type"]) == "extension" && !block["accepted"].get<bool>()) {
            printf("  offset %u: extension %s, a label the filter does not accept (its sub-blocks are not read)\n",
                   dwOffset, Hex2(U(block["label"])).c_str());
        } else if (S(block["type"]) == "extension") {
            printf("  offset %u: extension %s (%s), %u data sub-block(s), %llu data byte(s)", dwOffset,
                   Hex2(U(block["label"])).c_str(), S(block["name"]).c_str(), U(block["sub_blocks"]),
                   static_cast<unsigned long long>(block["data_bytes"].get<uint64_t>()));
            if (block.contains("graphic_control")) {
                const Json& g = block["graphic_control"];
                if (U(g["first_length"]) >= 4)
                    printf("; packed %s (transparent flag %u, disposal %u), delay %u, index %u",
                           Hex2(U(g["packed"])).c_str(), g["transparent_flag"].get<bool>() ? 1u : 0u, U(g["disposal"]),
                           U(g["delay"]), U(g["index"]));
                else
                    printf("; first sub-block of %u byte(s), shorter than 4: no transparent index",
                           U(g["first_length"]));
            }
            printf("\n");
        } else {
            printf("  offset %u: image descriptor", dwOffset);
            if (U(image["packed"]) != 0 || U(image["width"]) != 0 || U(image["height"]) != 0 ||
                !image["lzw_min_code_size"].is_null() || S(doc["verdict"]["kind"]) != "truncated")
                printf(": position %u,%u, %u x %u, packed %s, local colour table %s, %s", U(image["left"]),
                       U(image["top"]), U(image["width"]), U(image["height"]), Hex2(U(image["packed"])).c_str(),
                       image["local_table"].is_null() ? "none"
                                                      : (Num(U(image["local_table"]["colors"])) + " colours").c_str(),
                       image["interlaced"].get<bool>() ? "interlaced" : "not interlaced");
            printf("\n");
            if (!image["lzw_min_code_size"].is_null())
                printf("  offset %u: LZW minimum code size %u\n", U(image["lzw_offset"]),
                       U(image["lzw_min_code_size"]));
        }
    }
    printf("  colour table in use: %s, %u colours\n", S(doc["table_in_use"]).c_str(), U(doc["color_count"]));
    const int nTransparent = doc["transparent_index"].get<int>();
    printf("  transparent index: %d%s\n", nTransparent, nTransparent < 0 ? " (none)" : "");
}

void PrintScreen(const Json& doc)
{
    const Json& screen = doc["screen"];
    if (screen.is_null())
        return;
    printf("logical screen: %u x %u, packed %s, background %u, aspect %u\n", U(screen["width"]), U(screen["height"]),
           Hex2(U(screen["packed"])).c_str(), U(screen["background"]), U(screen["aspect"]));
    printf("  colour resolution: %u bit(s) per primary colour; sort flag: %s\n", U(screen["color_resolution"]),
           screen["sorted"].get<bool>() ? "set (the global table is sorted by importance)" : "clear");
    if (!screen["background_color"].is_null())
        printf("  background colour: index %u, #%s\n", U(screen["background"]), S(screen["background_color"]).c_str());
    else
        printf("  background colour: index %u, %s\n", U(screen["background"]),
               doc["global_table"].is_null() ? "no global table" : "not in the global table");
    const Json& ratio = screen["aspect_ratio"];
    if (ratio.is_null())
        printf("  pixel aspect ratio: not given\n");
    else
        printf("  pixel aspect ratio: %u/64 (%.3f, width to height)\n", U(ratio["numerator"]),
               U(ratio["numerator"]) / 64.0);
    const Json& table = doc["global_table"];
    if (table.is_null()) {
        printf("global colour table: none (bit 7 clear)\n");
    } else {
        printf("global colour table: %u colours at offset 13\n", U(table["colors"]));
        PrintEntries(table, "  ");
    }
}

void PrintFrame(const Json& f)
{
    printf("frame %u at offset %u: position %u,%u, %u x %u, %s, local colour table ", U(f["index"]), U(f["offset"]),
           U(f["left"]), U(f["top"]), U(f["width"]), U(f["height"]),
           f["interlaced"].get<bool>() ? "interlaced" : "not interlaced");
    if (f["local_table"].is_null())
        printf("none\n");
    else
        printf("%u colours at offset %u\n", U(f["local_table"]["colors"]), U(f["local_table"]["offset"]));
    if (!f["local_table"].is_null())
        PrintEntries(f["local_table"], "    ");
    const int nTransparent = f["transparent_index"].get<int>();
    const std::string sTransparent = nTransparent < 0 ? "none" : Num(static_cast<unsigned>(nTransparent));
    if (f["graphic_control"].is_null())
        printf("  no graphic control: delay 0, disposal unspecified (0), transparent index none\n");
    else
        printf("  graphic control at offset %u: delay %u (%.2f s), disposal %s (%u), transparent index %s\n",
               U(f["graphic_control"]["offset"]), U(f["delay"]), U(f["delay"]) / 100.0, S(f["disposal"]).c_str(),
               U(f["disposal_value"]), sTransparent.c_str());
    const Json& data = f["data"];
    if (!data.is_null()) {
        printf("  image data at offset %u: LZW minimum code size %u, %u sub-block(s), %llu byte(s), ",
               U(data["offset"]), U(f["lzw_min_code_size"]), U(data["sub_blocks"]),
               static_cast<unsigned long long>(data["bytes"].get<uint64_t>()));
        if (data["terminator"].is_null())
            printf("no terminator\n");
        else
            printf("terminator at offset %u\n", U(data["terminator"]));
    }
    const Json& d = f["decode"];
    if (!d.is_null()) {
        if (d["error"].is_null()) {
            printf("  decoded: all %u row(s)\n", U(d["rows"]));
        } else {
            const Json& e = d["error"];
            printf("  decoding fails in row %u at offset %llu: %s: %s\n", U(e["row"]),
                   static_cast<unsigned long long>(e["offset"].get<uint64_t>()), S(e["reason"]).c_str(),
                   S(e["message"]).c_str());
        }
        if (U(d["bad_code_rows"]) != 0)
            printf(
                "  LZW_BAD_CODE in %u row(s), the first row %u: each such row stops there and keeps the bytes "
                "of the row before\n",
                U(d["bad_code_rows"]), U(d["first_bad_code_row"]));
        if (U(d["overflow_rows"]) != 0)
            printf("  LZW_OVERFLOW in %u row(s)\n", U(d["overflow_rows"]));
    }
    if (S(f["filter"]) == "imported")
        printf("  the filter imports this frame\n");
    else
        printf("  not reached by the filter\n");
}

void PrintExtension(const Json& e)
{
    printf("  offset %u: %s (%s), %u sub-block(s), %llu byte(s)", U(e["offset"]), S(e["kind"]).c_str(),
           Hex2(U(e["label"])).c_str(), U(e["sub_blocks"]),
           static_cast<unsigned long long>(e["data_bytes"].get<uint64_t>()));
    auto PrintText = [](const Json& t) {
        printf(": \"%s\"", S(t["text"]).c_str());
        if (t["cut"].get<bool>())
            printf(" (cut at %zu of %llu bytes)", INFO_TEXT_CUT,
                   static_cast<unsigned long long>(t["length"].get<uint64_t>()));
    };
    if (e.contains("comment")) {
        PrintText(e["comment"]);
    } else if (e.contains("application")) {
        const Json& a = e["application"];
        printf(": \"%s\"", S(a["identifier"]).c_str());
        if (!a["auth_code"].is_null())
            printf(" \"%s\"", S(a["auth_code"]).c_str());
        if (!a["loop_count"].is_null())
            printf(", loop count %u%s", U(a["loop_count"]), U(a["loop_count"]) == 0 ? " (forever)" : "");
    } else if (e.contains("plain_text")) {
        const Json& t = e["plain_text"];
        if (t.contains("left"))
            printf(", grid %u,%u %u x %u, cells %u x %u, colours %u on %u", U(t["left"]), U(t["top"]), U(t["width"]),
                   U(t["height"]), U(t["cell_width"]), U(t["cell_height"]), U(t["foreground"]), U(t["background"]));
        PrintText(t);
    }
    if (!e["complete"].get<bool>())
        printf(" (the file ends inside it)");
    printf("\n");
}

void PrintText(const Json& doc)
{
    printf("file: %s, %llu bytes\n", S(doc["file"]).c_str(),
           static_cast<unsigned long long>(doc["size"].get<uint64_t>()));
    if (doc["imported_frame"].is_null())
        printf("imported frame: none (the filter's walk ends before any image)\n");
    else
        printf("imported frame: 0 of %u (the filter reads the first image only)\n", U(doc["frame_count"]));
    const Json& verdict = doc["verdict"];
    printf("verdict: %s at offset %u: %s\n", S(verdict["kind"]).c_str(), U(verdict["offset"]),
           S(verdict["message"]).c_str());
    const Json& filter = doc["filter"];
    if (!filter.is_null()) {
        printf("filter: %s\n", S(filter["description"]).c_str());
        const std::string sKind = S(verdict["kind"]);
        const Status nStatus = static_cast<Status>(U(filter["status"]));
        bool fWalkFails = sKind != "image" && sKind != "no-image";
        Status nWalkStatus = sKind == "not-gif" ? ERR_GIF_NOT_GIF : sKind == "bad-data" ? ERR_GIF_BAD_DATA : 0;
        if ((sKind == "no-image" && nStatus != 0) || (fWalkFails && nStatus == 0) ||
            (nWalkStatus != 0 && nStatus != nWalkStatus))
            printf("note: the filter's status differs from the walk's verdict\n");
    }
    printf("header: \"%s\"\n", S(doc["header"]).c_str());
    PrintScreen(doc);
    PrintFilterWalk(doc);
    printf("frames: %u\n", U(doc["frame_count"]));
    const Json& loop = doc["loop_count"];
    if (loop.is_null())
        printf("loop count: none given\n");
    else
        printf("loop count: %u%s, from the application extension \"%s\" at offset %u\n", U(loop["count"]),
               loop["forever"].get<bool>() ? " (forever)" : "", S(loop["application"]).c_str(), U(loop["offset"]));
    for (const Json& f : doc["frames"])
        PrintFrame(f);
    printf("extensions: %zu\n", doc["extensions"].size());
    for (const Json& e : doc["extensions"])
        PrintExtension(e);
    if (doc["trailer"].is_null())
        printf("trailer: none\n");
    else
        printf("trailer: offset %u, %llu byte(s) after it\n", U(doc["trailer"]),
               static_cast<unsigned long long>(doc["trailing_bytes"].get<uint64_t>()));
    const Json& brk = doc["structure"]["break"];
    if (brk.is_null()) {
        printf("structure: complete\n");
    } else {
        printf("structure: breaks at offset %llu", static_cast<unsigned long long>(brk["offset"].get<uint64_t>()));
        if (!brk["block"].is_null())
            printf(", in the %s at offset %u", S(brk["block"]).c_str(), U(brk["block_offset"]));
        printf(": %s\n", S(brk["message"]).c_str());
    }
}

}  // namespace

int RunInfo(const Args& args)
{
    InfoOptions options;
    bool fDone = false;
    int nExit = ParseInfoArgs(args, &options, &fDone);
    if (fDone)
        return nExit;
    std::vector<uint8_t> bytes;
    std::string sError;
    if (!ReadWholeFile(options.sPath, &bytes, &sError)) {
        fprintf(stderr, "gifimport: info: %s\n", sError.c_str());
        return EXIT_FAILED;
    }
    GifInfo info;
    WalkAsFilter(bytes, &info);
    FileStructure file;
    WalkFile(bytes, &file);

    // The filter's own import gives the final word, the image data included.
    Status nStatus = 0;
    bool fFilterRun = false;
    std::vector<FrameDecode> decodes(file.frames.size());
    bool fDecoded = false;
    if (options.fDecode) {
        TempFile records(".rec");
        if (records.Ok()) {
            int32_t nWidth = 0;
            int32_t nHeight = 0;
            BeginMessageCapture();  // the import's messages are not info's output
            nStatus = ImportGIFExt(records.Path().c_str(), IMPORT_NEW_FILE, VmHostModule(), 0, options.sPath.c_str(),
                                   &nWidth, &nHeight);
            (void)EndMessageCapture();
            fFilterRun = true;
        }
        fDecoded = true;
        for (size_t i = 0; i < file.frames.size() && fDecoded; ++i)
            if (file.frames[i].fCodeSize)
                fDecoded = DecodeFrame(options.sPath, bytes.size(), file.frames[i], &decodes[i]);
    }

    Json doc;
    doc["schema"] = 1;
    doc["file"] = options.sPath;
    doc["size"] = bytes.size();
    AddFilterWalk(info, fFilterRun, nStatus, &doc);
    AddScreen(bytes, file, options.fColors, &doc);
    AddFile(bytes, file, info, decodes, fDecoded, options.fColors, &doc);
    if (options.fJson)
        printf("%s\n", doc.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
    else
        PrintText(doc);
    if (fFilterRun)
        return nStatus == 0 ? EXIT_OK : EXIT_FAILED;
    bool fAccepted = info.verdict == Verdict::Image || info.verdict == Verdict::NoImage;
    return fAccepted ? EXIT_OK : EXIT_FAILED;
}

}  // namespace gifimport
