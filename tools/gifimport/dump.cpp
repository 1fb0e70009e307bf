// gifimport dump: every record of an output file with its decoded fields.
// The file is walked record by record and each is printed as it is read,
// so that any size of file takes the same little memory.
#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

#include "tools/gifimport/commands.h"
#include "tools/gifimport/common.h"
#include "tools/gifimport/input.h"
#include "tools/gifimport/json_names.h"
#include "tools/gifimport/messages.h"
#include "tools/gifimport/pictures.h"
#include "tools/record_file/record_file.h"

namespace gifimport {

namespace {

// A vector of pairs and not a map, so that the text output keeps the order in which Fields lists
// them. The names are string literals and need no owner.
typedef std::vector<std::pair<const char*, uint32_t>> FieldList;

// Two lowercase digits for each byte, high half first: the bytes 0x0A 0xFF give "0aff", and n of 0
// gives "".
std::string Hex(const uint8_t* p, size_t n)
{
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kHex[p[i] >> 4];
        s += kHex[p[i] & 15];
    }
    return s;
}

// Byte count of a band's pixel data (Length less header and pad).
uint32_t BandDataBytes(const RecordItem& item)
{
    // The cast makes the product unsigned; two 16-bit values would otherwise be multiplied as int,
    // which large sizes overflow. A direct band of width 10 with 4 rows gives 10 * 4 * 2 = 80, any
    // other form 40.
    const uint8_t* p = item.abHead;
    return static_cast<uint32_t>(Get16(p + 8)) * Get16(p + 12) * (Get16(p + 6) == BAND_FORM_DIRECT ? 2u : 1u);
}

// The decoded fixed fields of a record, in file order.
FieldList Fields(const RecordItem& item)
{
    // Offsets count from the start of the record. The six bytes that hold its signature and Length
    // come first, so the earliest field sits at 6.
    const uint8_t* p = item.abHead;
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
            // Entries are three bytes each behind the six common bytes: a Length of 774 gives (774
            // - 6) / 3 = 256 colours.
            return {{"Colors", (item.dwLength - 6) / 3}};
        case RecordKind::PatternTable:
            // The same with 24 bytes to a pattern: a Length of 54 gives 2.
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
                    {"DataBytes", BandDataBytes(item)}};
        case RecordKind::Pad:
        case RecordKind::Unknown:
            return {};
    }
    // The switch has no default, so a compiler can warn when a new kind is left out; this return
    // serves a value outside the enumeration.
    return {};
}

// The entries of a colour or pattern table, read from the file (at most
// 65535 x 24 bytes, checked against the file by the reader).
bool TableEntries(const RecordReader& reader, const RecordItem& item, std::vector<std::string>* pEntries,
                  std::string* psError)
{
    uint32_t dwEntry = item.kind == RecordKind::ColorTable ? 3 : 24;
    uint32_t dwCount = (item.dwLength - 6) / dwEntry;
    std::vector<uint8_t> table(static_cast<size_t>(dwCount) * dwEntry);
    // One read takes the whole table, starting right behind the signature and Length. When it
    // fails, pEntries is left as it was.
    if (!reader.ReadAt(item.dwOffset + 6ull, table.data(), table.size(), psError))
        return false;
    for (uint32_t i = 0; i < dwCount; ++i)
        pEntries->push_back(Hex(table.data() + static_cast<size_t>(i) * dwEntry, dwEntry));
    return true;
}

// Returns false only when a table cannot be read. The record's own line is already printed by
// then, so the text output shows which record the failure belongs to.
bool PrintTextItem(const RecordReader& reader, const RecordItem& item, std::string* psError)
{
    // A pad is a lone byte without signature, Length or fields, so it must not reach the common
    // line below.
    if (item.kind == RecordKind::Pad) {
        printf("%8u  pad byte 0x3F\n", item.dwOffset);
        return true;
    }
    printf("%8u  %-18s sig 0x%04X  Length %u", item.dwOffset, RecordKindName(item.kind), item.nSignature,
           item.dwLength);
    const char* pszSep = ": ";
    for (const auto& field : Fields(item)) {
        printf("%s%s %u", pszSep, field.first, field.second);
        pszSep = ", ";
    }
    // The same four bytes that Fields gives as Red, Green, Blue and ZeroByte, here as they stand
    // in the file.
    if (item.kind == RecordKind::Transparency)
        printf("; bytes %s", Hex(item.abHead + 10, 4).c_str());
    if (item.kind == RecordKind::Unknown)
        printf(" (unknown kind, skipped)");
    printf("\n");
    if (item.kind == RecordKind::ColorTable || item.kind == RecordKind::PatternTable) {
        std::vector<std::string> entries;
        if (!TableEntries(reader, item, &entries, psError))
            return false;
        bool fColors = item.kind == RecordKind::ColorTable;
        for (size_t i = 0; i < entries.size(); ++i) {
            // Colours go eight to a line, patterns one to a line, and each line starts with the
            // index of its first entry. Ten colours make lines starting at 0 and 8, with line ends
            // after entries 7 and 9.
            if (!fColors || i % 8 == 0)
                printf("%10s%3zu:", "", i);
            printf(" %s", entries[i].c_str());
            if (!fColors || i % 8 == 7 || i + 1 == entries.size())
                printf("\n");
        }
    }
    return true;
}

// The record is built completely before anything is printed, so a table that cannot be read leaves
// no half-written element in the array. The JSON object sorts its keys by name, so the fields do
// not keep file order as they do in the text output.
bool PrintJsonItem(const RecordReader& reader, const RecordItem& item, bool fFirst, std::string* psError)
{
    nlohmann::json record = nlohmann::json::object();
    record["offset"] = item.dwOffset;
    record["kind"] = RecordKindName(item.kind);
    if (item.kind == RecordKind::Pad) {
        record["byte"] = RECORD_PAD_BYTE;
    } else {
        record["signature"] = item.nSignature;
        record["length"] = item.dwLength;
        nlohmann::json fields = nlohmann::json::object();
        for (const auto& field : Fields(item))
            fields[field.first] = field.second;
        record["fields"] = fields;
        if (item.kind == RecordKind::Transparency)
            record["bytes"] = Hex(item.abHead + 10, 4);
        if (item.kind == RecordKind::ColorTable || item.kind == RecordKind::PatternTable) {
            std::vector<std::string> entries;
            if (!TableEntries(reader, item, &entries, psError))
                return false;
            record[item.kind == RecordKind::ColorTable ? "colors" : "patterns"] = entries;
        }
    }
    // The separator goes in front of the element, since the walk does not know whether another
    // record follows.
    printf("%s    %s", fFirst ? "\n" : ",\n", record.dump().c_str());
    return true;
}

}  // namespace

int RunDump(const DumpOptions& options)
{
    TempFile spool(".rec", false);
    RecordReader reader;
    if (!OpenRecords(options.sRecords, &spool, &reader))
        return EXIT_FAILED;
    std::string sError;
    RecordItem item;
    size_t nRecords = 0;
    bool fOk = true;
    if (options.fJson) {
        nlohmann::json head = nlohmann::json::object();
        head["schema"] = 1;
        PutName(&head, "file", options.sRecords);
        head["size"] = reader.Size();
        head["leading_word"] = reader.LeadingWord();
        // The head's members, then the records one by one as they are read.
        std::string sHead = head.dump(2);
        // The indented dump of an object ends with a line break and a brace. Without these two
        // characters the object stays open, and "records" continues it as one more member.
        sHead.resize(sHead.size() - 2);  // drop "\n}"
        printf("%s,\n  \"records\": [", sHead.c_str());
        bool fFirst = true;
        // fOk is tested before Next, so after a failure item still holds the record that failed;
        // its offset is used in the error below.
        while (fOk && reader.Next(&item)) {
            fOk = PrintJsonItem(reader, item, fFirst, &sError);
            fFirst = false;
        }
        // Stays null, and is printed as null, when the walk reached the end. Otherwise it tells
        // where the reader stopped, or which record's table could not be read.
        nlohmann::json error;
        if (fOk && reader.Broken())
            error = {{"offset", reader.BreakOffset()}, {"message", reader.BreakReason()}};
        else if (!fOk)
            error = {{"offset", item.dwOffset}, {"message", sError}};
        // The array and the object are closed after a failure too, so that stdout holds a whole
        // JSON document. fFirst is still true when no record was printed, and then no line break
        // is needed before the bracket.
        printf("%s  ],\n  \"pictures\": %zu,\n  \"error\": %s\n}\n", fFirst ? "" : "\n", reader.Pictures(),
               error.dump().c_str());
    } else {
        printf("%s: %llu bytes, %s\n", options.sRecords.c_str(), static_cast<unsigned long long>(reader.Size()),
               reader.LeadingWord() ? "leading word 1 at offset 0" : "no leading word (records from offset 0)");
        while (fOk && reader.Next(&item)) {
            // Pad bytes are printed but not counted as records.
            if (item.kind != RecordKind::Pad)
                ++nRecords;
            fOk = PrintTextItem(reader, item, &sError);
        }
        printf("%zu record(s), %zu picture(s)\n", nRecords, reader.Pictures());
    }
    // Reported after the output is finished, in text and JSON mode alike. A failed table read goes
    // first, because the walk was then cut short and the reader's own state does not explain why.
    if (!fOk)
        return Fail("cannot read records file", options.sRecords,
                    "at offset " + std::to_string(item.dwOffset) + ": " + sError, 0);
    if (reader.Broken())
        return Fail("cannot read records file", options.sRecords,
                    "broken at offset " + std::to_string(reader.BreakOffset()) + ": " + reader.BreakReason(), 0);
    return EXIT_OK;
}

}  // namespace gifimport
