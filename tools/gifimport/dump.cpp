// gifimport dump: every record of an output file with its decoded fields.
#include <stdio.h>

#include <algorithm>

#include <string>
#include <utility>
#include <vector>

#include "tools/gifimport/commands.h"
#include "tools/gifimport/common.h"
#include "tools/gifimport/record_file.h"

namespace gifimport {

namespace {

typedef std::vector<std::pair<const char*, uint32_t>> FieldList;

std::string Hex(const uint8_t* p, size_t n)
{
    std::string s;
    char sz[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(sz, sizeof sz, "%02x", p[i]);
        s += sz;
    }
    return s;
}

// Byte count of a band's pixel data (Length less header and pad).
uint32_t BandDataBytes(const RecordFile& file, const RecordItem& item)
{
    const uint8_t* p = file.At(item);
    return static_cast<uint32_t>(Get16(p + 8)) * Get16(p + 12) * (Get16(p + 6) == BAND_FORM_DIRECT ? 2u : 1u);
}

// The decoded fixed fields of a record, in file order.
FieldList Fields(const RecordFile& file, const RecordItem& item)
{
    const uint8_t* p = file.At(item);
    switch (item.kind) {
        case RecordKind::Graphic:
            return {{"DisplayWidth", Get16(p + 6)},
                    {"DisplayHeight", Get16(p + 8)},
                    {"Resized", Get16(p + 22)},
                    {"FixedByte", p[24]},
                    {"Flags", p[25]}};
        case RecordKind::BitmapHeader:
            return {{"Width", Get16(p + 22)},         {"Height", Get16(p + 24)},
                    {"BitsPerPixel", Get16(p + 26)},  {"SamplesPerPixel", Get16(p + 28)},
                    {"BitsPerSample", Get16(p + 30)}, {"ConversionValue", Get16(p + 32)},
                    {"ColorCount", Get16(p + 34)},    {"PatternCount", Get16(p + 36)}};
        case RecordKind::Transparency:
            return {{"Word6", Get16(p + 6)}, {"Word8", Get16(p + 8)}, {"Red", p[10]},
                    {"Green", p[11]},        {"Blue", p[12]},         {"ZeroByte", p[13]}};
        case RecordKind::ColorTable:
            return {{"Colors", (item.dwLength - 6) / 3}};
        case RecordKind::PatternTable:
            return {{"Patterns", (item.dwLength - 6) / 24}};
        case RecordKind::ImageHeader:
            return {{"Word6", Get16(p + 6)},
                    {"Width", Get16(p + 8)},
                    {"Height", Get16(p + 10)},
                    {"DataSize", Get32(p + 12)},
                    {"SegmentCount", Get32(p + 16)}};
        case RecordKind::ImageSegment:
            return {{"DataSize", Get16(p + 6)}, {"PaddedSize", Get16(p + 8)}};
        case RecordKind::BitmapBand:
            return {{"Form", Get16(p + 6)},
                    {"Width", Get16(p + 8)},
                    {"FirstRow", Get16(p + 10)},
                    {"RowCount", Get16(p + 12)},
                    {"DataBytes", BandDataBytes(file, item)}};
        case RecordKind::Pad:
        case RecordKind::Unknown:
            return {};
    }
    return {};
}

void PrintText(const RecordFile& file, const std::string& sPath)
{
    printf("%s: %zu bytes, %s\n", sPath.c_str(), file.bytes.size(),
           file.fLeadingWord ? "leading word 1 at offset 0" : "no leading word (records from offset 0)");
    for (const RecordItem& item : file.items) {
        if (item.kind == RecordKind::Pad) {
            printf("%8u  pad byte 0x3F\n", item.dwOffset);
            continue;
        }
        printf("%8u  %-18s sig 0x%04X  Length %u", item.dwOffset, RecordKindName(item.kind), item.nSignature,
               item.dwLength);
        FieldList fields = Fields(file, item);
        const char* pszSep = ": ";
        for (const auto& field : fields) {
            printf("%s%s %u", pszSep, field.first, field.second);
            pszSep = ", ";
        }
        const uint8_t* p = file.At(item);
        if (item.kind == RecordKind::Transparency)
            printf("; bytes %s", Hex(p + 10, 4).c_str());
        if (item.kind == RecordKind::Unknown)
            printf(" (unknown kind, skipped)");
        printf("\n");
        if (item.kind == RecordKind::ColorTable || item.kind == RecordKind::PatternTable) {
            uint32_t dwEntry = item.kind == RecordKind::ColorTable ? 3 : 24;
            uint32_t dwCount = (item.dwLength - 6) / dwEntry;
            for (uint32_t i = 0; i < dwCount; ++i) {
                if (dwEntry == 3 && i % 8 == 0)
                    printf("%10s%3u:", "", i);
                else if (dwEntry == 24)
                    printf("%10s%3u:", "", i);
                printf(" %s", Hex(p + 6 + i * dwEntry, dwEntry).c_str());
                if (dwEntry == 24 || i % 8 == 7 || i + 1 == dwCount)
                    printf("\n");
            }
        }
    }
    printf("%zu record(s), %zu picture(s)\n",
           static_cast<size_t>(std::count_if(file.items.begin(), file.items.end(),
                                             [](const RecordItem& i) { return i.kind != RecordKind::Pad; })),
           file.pictures.size());
}

void PrintJson(const RecordFile& file, const std::string& sPath)
{
    printf("{\n  \"file\": %s,\n  \"size\": %zu,\n  \"leading_word\": %s,\n  \"pictures\": %zu,\n  \"records\": [",
           JsonString(sPath).c_str(), file.bytes.size(), file.fLeadingWord ? "true" : "false", file.pictures.size());
    const char* pszSep = "\n";
    for (const RecordItem& item : file.items) {
        printf("%s    {\"offset\": %u, \"kind\": \"%s\"", pszSep, item.dwOffset, RecordKindName(item.kind));
        pszSep = ",\n";
        if (item.kind == RecordKind::Pad) {
            printf(", \"byte\": 63}");
            continue;
        }
        printf(", \"signature\": %u, \"length\": %u", item.nSignature, item.dwLength);
        FieldList fields = Fields(file, item);
        printf(", \"fields\": {");
        const char* pszFieldSep = "";
        for (const auto& field : fields) {
            printf("%s\"%s\": %u", pszFieldSep, field.first, field.second);
            pszFieldSep = ", ";
        }
        printf("}");
        const uint8_t* p = file.At(item);
        if (item.kind == RecordKind::Transparency)
            printf(", \"bytes\": \"%s\"", Hex(p + 10, 4).c_str());
        if (item.kind == RecordKind::ColorTable || item.kind == RecordKind::PatternTable) {
            uint32_t dwEntry = item.kind == RecordKind::ColorTable ? 3 : 24;
            uint32_t dwCount = (item.dwLength - 6) / dwEntry;
            printf(", \"%s\": [", item.kind == RecordKind::ColorTable ? "colors" : "patterns");
            for (uint32_t i = 0; i < dwCount; ++i)
                printf("%s\"%s\"", i == 0 ? "" : ", ", Hex(p + 6 + i * dwEntry, dwEntry).c_str());
            printf("]");
        }
        printf("}");
    }
    printf("\n  ],\n  \"error\": ");
    if (file.fBroken)
        printf("{\"offset\": %u, \"message\": %s}\n}\n", file.dwBreakOffset, JsonString(file.sBreak).c_str());
    else
        printf("null\n}\n");
}

}  // namespace

int RunDump(const Args& args)
{
    if (WantsHelp(args)) {
        PrintHelp("dump");
        return EXIT_OK;
    }
    bool fJson = false;
    std::vector<std::string> positional;
    for (const std::string& s : args) {
        if (s == "--json")
            fJson = true;
        else if (s.size() > 1 && s[0] == '-')
            return UsageError("dump", "unknown option " + s);
        else
            positional.push_back(s);
    }
    if (positional.size() != 1)
        return UsageError("dump", "expected one RECORDS file");
    std::vector<uint8_t> bytes;
    std::string sError;
    if (!ReadWholeFile(positional[0], &bytes, &sError)) {
        fprintf(stderr, "gifimport: dump: %s\n", sError.c_str());
        return EXIT_FAILED;
    }
    RecordFile file;
    bool fOk = ParseRecordFile(std::move(bytes), &file);
    if (fJson)
        PrintJson(file, positional[0]);
    else
        PrintText(file, positional[0]);
    fflush(stdout);
    if (!fOk) {
        fprintf(stderr, "gifimport: dump: %s: broken at offset %u: %s\n", positional[0].c_str(), file.dwBreakOffset,
                file.sBreak.c_str());
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

}  // namespace gifimport
