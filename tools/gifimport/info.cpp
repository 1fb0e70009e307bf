// gifimport info: what the filter makes of a GIF (the image it imports, its
// verdict and status, the offset where its reading decides), then the whole
// file: the screen's fields decoded, every frame with its graphic control
// and where its data break, every extension, the trailer and the bytes
// after it.
//
// One document (nlohmann::ordered_json, docs/schemas/info.schema.json) holds
// it all; --json prints it, and the text form is printed from it.
#include <stdio.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "giffilter/giffilter.h"
#include "giffilter/velmora/velmora.h"
#include "tools/gifimport/commands.h"
#include "tools/gifimport/common.h"
#include "tools/gifimport/info_decode.h"
#include "tools/gifimport/info_file.h"
#include "tools/gifimport/info_filter.h"
#include "tools/gifimport/info_input.h"
#include "tools/gifimport/info_text.h"
#include "tools/gifimport/input.h"
#include "tools/gifimport/json_names.h"
#include "tools/gifimport/messages.h"

namespace gifimport {

namespace {

using Json = nlohmann::ordered_json;

// Printable ASCII as it is, the backslash doubled, \n \r \t, any other byte
// as \xNN: the same text in the JSON and on a terminal, whatever the bytes.
std::string Escape(const std::vector<uint8_t>& bytes)
{
    std::string s;
    for (uint8_t b : bytes) {
        // The backslash is doubled so that the text stays unambiguous: the bytes 5C 6E become \\n,
        // while a line feed becomes \n.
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

std::string RgbHex(const std::vector<uint8_t>& table, unsigned nIndex)
{
    char sz[8];
    const size_t i = 3u * nIndex;
    snprintf(sz, sizeof sz, "%02x%02x%02x", table[i], table[i + 1], table[i + 2]);
    return sz;
}

Json TableEntries(const std::vector<uint8_t>& table)
{
    Json entries = Json::array();
    for (unsigned i = 0; 3u * i + 2 < table.size(); ++i)
        entries.push_back(RgbHex(table, i));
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

Json Text(const Extension& ext)
{
    // The length counts the extension's bytes, not the escaped characters: a line feed is one byte
    // but two characters of text. With 5000 bytes of which 1000 were kept, cut is true.
    return Json{{"text", Escape(ext.text)}, {"length", ext.qwTextBytes}, {"cut", ext.qwTextBytes > ext.text.size()}};
}

// The filter's status in words: "0x3610 ERR_GIF_NOT_GIF: TEXT", with a
// note when STATUS_REPORTED is set (the text went to the message routine,
// which info keeps to itself).
std::string DescribeFilterStatus(Status nStatus)
{
    if (nStatus == 0)
        return "0x0000 success";
    std::string s = StatusTag(nStatus);
    std::string sText = StatusText(nStatus);
    if (!sText.empty())
        s += ": " + sText;
    if ((nStatus & STATUS_REPORTED) != 0)
        s += " (note: returned as " + StatusHex(nStatus) +
             ", with STATUS_REPORTED: the text went to the host's message routine)";
    return s;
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
                         {"description", DescribeFilterStatus(nStatus)}};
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
    if (info.nMoreBlocks != 0)
        doc["more_blocks"] = info.nMoreBlocks;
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

void AddScreen(const FileStructure& file, bool fColors, Json* pDoc)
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
        screen["background_color"] = RgbHex(file.globalTable, file.nBackground);
    // The stored byte n gives (n + 15) / 64; 0 says nothing.
    if (file.nAspect != 0)
        screen["aspect_ratio"] = {{"numerator", file.nAspect + 15}, {"denominator", 64}};
    doc["screen"] = screen;
    if (file.fGlobalTable) {
        Json table = {{"offset", 13}, {"colors", file.nGlobalColors}};
        if (fColors && file.fGlobalComplete)
            table["entries"] = TableEntries(file.globalTable);
        doc["global_table"] = table;
    } else {
        doc["global_table"] = nullptr;
    }
}

Json FrameJson(const Frame& frame, size_t nIndex, bool fReached, const FrameDecode* pDecode, bool fColors)
{
    Json f = {{"index", nIndex},         {"offset", frame.dwOffset},       {"left", frame.nLeft},
              {"top", frame.nTop},       {"width", frame.nWidth},          {"height", frame.nHeight},
              {"packed", frame.nPacked}, {"interlaced", frame.fInterlaced}};
    if (frame.fResynced)
        f["resynced"] = true;
    if (frame.fLocalTable) {
        Json table = {{"offset", frame.dwLocalOffset}, {"colors", frame.nLocalColors}};
        if (fColors && frame.fCodeSize)
            table["entries"] = TableEntries(frame.localTable);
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
    Json e = {{"offset", ext.dwOffset},
              {"label", ext.nLabel},
              {"kind", ExtensionLabelName(ext.nLabel, "unknown")},
              {"sub_blocks", ext.nSubBlocks},
              {"data_bytes", ext.qwDataBytes},
              {"complete", ext.fComplete},
              {"before_frame", ext.nFrame}};
    // A label that none of these branches tests keeps just the common keys, so an unknown
    // extension is still listed with its size and place.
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
        // The last byte read is h[11], so a shorter first sub-block adds none of these keys and
        // leaves only the text.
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
        // The first sub-block can be shorter than the usual four bytes, so each field is read only
        // if its bytes exist: packed needs 1, delay 3 and index 4. With 2 bytes, packed is real
        // while delay and index are 0; first_length lets the reader tell such a 0 from a stored
        // one.
        const unsigned nPacked = ext.first.size() >= 1 ? ext.first[0] : 0;
        e["graphic_control"] = {{"first_length", ext.first.size()},
                                {"packed", nPacked},
                                {"delay", ext.first.size() >= 3 ? Get16(&ext.first[1]) : 0},
                                {"index", ext.first.size() >= 4 ? ext.first[3] : 0}};
    }
    return e;
}

void AddFile(const FileStructure& file, const GifInfo& info, const std::vector<FrameDecode>& decodes, bool fDecoded,
             bool fColors, Json* pDoc)
{
    Json& doc = *pDoc;
    doc["frame_count"] = file.nFrames;
    doc["loop_count"] = nullptr;
    if (file.fLoop) {
        const Extension& ext = file.loop;
        doc["loop_count"] = {{"count", LoopCount(ext)},
                             {"forever", LoopCount(ext) == 0},
                             {"offset", ext.dwOffset},
                             {"application", Escape(ext.first)}};
    }
    Json frames = Json::array();
    for (size_t i = 0; i < file.frames.size(); ++i) {
        const Frame& frame = file.frames[i];
        if (!frame.fDescriptor)
            continue;
        bool fReached = i == 0 && info.verdict == Verdict::Image;
        const FrameDecode* pDecode = fDecoded && i < decodes.size() && frame.fCodeSize ? &decodes[i] : nullptr;
        frames.push_back(FrameJson(frame, i, fReached, pDecode, fColors));
    }
    const size_t nListed = frames.size();
    doc["frames"] = std::move(frames);
    if (file.nFrames > nListed)
        doc["more_frames"] = file.nFrames - nListed;
    Json extensions = Json::array();
    for (const Extension& ext : file.extensions)
        extensions.push_back(ExtensionJson(ext));
    doc["extensions"] = std::move(extensions);
    if (file.nExtensions > file.extensions.size())
        doc["more_extensions"] = file.nExtensions - file.extensions.size();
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
    if (!file.resumes.empty())
        doc["structure"]["resumed_at"] = file.resumes;
}

// The one line of --brief --json: what a script needs to sort files, the
// name as in the full document.
Json BriefJson(const Json& doc)
{
    Json brief;
    brief["schema"] = 1;
    brief["file"] = doc["file"];
    if (doc.contains("file_hex"))
        brief["file_hex"] = doc["file_hex"];
    brief["size"] = doc["size"];
    brief["verdict"] = doc["verdict"]["kind"];
    brief["verdict_offset"] = doc["verdict"]["offset"];
    const Json& filter = doc["filter"];
    brief["status"] = filter.is_null() ? Json(nullptr) : filter["status"];
    brief["status_name"] = filter.is_null() ? Json(nullptr) : filter["name"];
    brief["frame_count"] = doc["frame_count"];
    const Json& brk = doc["structure"]["break"];
    brief["break"] = brk.is_null() ? Json(nullptr) : Json{{"offset", brk["offset"]}, {"message", brk["message"]}};
    return brief;
}

// One file's report, printed as the options ask (a blank line before a
// full text report that follows another); returns the file's exit code.
int InfoOne(const InfoOptions& options, const std::string& sGif, bool fMany, bool* pfPrinted)
{
    TempFile spool(".gif", false);
    std::string sPath;
    if (!ResolveInput(sGif, "input", &spool, &sPath, INFO_MAX_INPUT))
        return EXIT_FAILED;
    // Both walks read the file forward through one small window, the
    // filter's first (it reads the least), then the whole file's from the
    // start again: what info holds does not grow with the file, and a file
    // that is not a GIF is left after its first bytes.
    InfoInput input;
    GifInfo info;
    FileStructure file;
    Status nWalkStatus = 0;
    if (input.Open(sPath)) {
        nWalkStatus = WalkAsFilter(&input, &info);
        if (nWalkStatus == 0 && input.Rewind())
            WalkFile(&input, options.fColors, &file, options.fResync);
    }
    if (input.Failed())
        return Fail("cannot read input", sGif, input.Problem(), input.ProblemStatus());
    if (nWalkStatus != 0)
        return Fail("cannot walk input", sGif, "the host gave no block for a colour table", nWalkStatus);

    // The filter's own import gives the final word, the image data included.
    Status nStatus = 0;
    bool fFilterRun = false;
    std::vector<FrameDecode> decodes(file.frames.size());
    bool fDecoded = false;
    const bool fPrint = !g_common.fQuiet;
    if (options.fDecode) {
        TempFile records(".rec");
        if (!records.Ok())
            return FailErrno("cannot create the records file of the filter's import in", "the temporary folder",
                             records.Errno(), true);
        int32_t nWidth = 0;
        int32_t nHeight = 0;
        // The import's messages are not info's output: those kept before it
        // and its own are dropped.
        (void)TakeHostMessages();
        nStatus =
            ImportGIFExt(records.Path().c_str(), IMPORT_NEW_FILE, VmHostModule(), 0, sPath.c_str(), &nWidth, &nHeight);
        (void)TakeHostMessages();
        fFilterRun = true;
        // Only the full report shows how each frame decodes.
        fDecoded = fPrint && !options.fBrief;
        for (size_t i = 0; i < file.frames.size() && fDecoded; ++i)
            if (file.frames[i].fCodeSize)
                fDecoded = DecodeFrame(sPath, input.Size(), file.frames[i], &decodes[i]);
    }
    int nExit = EXIT_FAILED;
    if (fFilterRun)
        nExit = nStatus == 0 ? EXIT_OK : EXIT_FAILED;
    else if (info.verdict == Verdict::Image || info.verdict == Verdict::NoImage)
        nExit = EXIT_OK;
    if (!fPrint)
        return nExit;

    Json doc;
    doc["schema"] = 1;
    nlohmann::json name;  // the name as given, in the form every document uses
    PutName(&name, "file", sGif);
    for (const auto& item : name.items())
        doc[item.key()] = item.value();
    // Not known for a device or pipe whose structure breaks before its end.
    doc["size"] = input.SizeKnown() ? Json(input.Size()) : Json(nullptr);
    AddFilterWalk(info, fFilterRun, nStatus, &doc);
    AddScreen(file, options.fColors, &doc);
    AddFile(file, info, decodes, fDecoded, options.fColors, &doc);
    // One document a line when there are several, so that each line is a
    // whole document; one file keeps its indented document.
    if (options.fBrief && options.fJson)
        printf("%s\n", BriefJson(doc).dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    else if (options.fBrief)
        PrintBriefText(doc);
    else if (options.fJson)
        printf("%s\n", doc.dump(fMany ? -1 : 2, ' ', false, Json::error_handler_t::replace).c_str());
    else {
        if (*pfPrinted)
            printf("\n");
        PrintInfoText(doc);
    }
    *pfPrinted = true;
    return nExit;
}

}  // namespace

int RunInfo(const InfoOptions& options)
{
    int nExit = EXIT_OK;
    bool fPrinted = false;
    for (const std::string& sGif : options.gifs)
        if (InfoOne(options, sGif, options.gifs.size() > 1, &fPrinted) != EXIT_OK)
            nExit = EXIT_FAILED;
    return nExit;
}

}  // namespace gifimport
