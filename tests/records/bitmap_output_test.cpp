// The records of a bitmap import around the host's conversion, checked on
// the bytes of the output file.
#include "records/bitmap_output.h"

#include "giffilter/giffilter.h"
#include "giffilter/velmora/velmora.h"
#include "records/graphic_record.h"
#include "testing/gif_writer/gif_writer.h"
#include "tests/records/record_bytes.h"
#include "tests/support/byte_compare.h"
#include "tests/support/host_fixture.h"

namespace {

// The start of every new output whose conversion wrote nothing: word 1,
// the placeholder graphic record at 2, the placeholder header at 30.
constexpr size_t kHeaderAt = 30;
constexpr size_t kDataAt = 68;

std::vector<uint8_t> Indices(size_t n, int nColors)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>((i * 7 + i / 5) % nColors);
    return v;
}

// A 256-colour global table and a 16 x 8 image at (2, 3) on a 40 x 30
// screen, so the image's size differs from the screen's; a graphic control
// extension naming nTransparent when it is not -1.
std::vector<uint8_t> Gif256(int nTransparent)
{
    GifWriter w;
    w.Header().Screen(40, 30, 0x87).ColorTable(256);
    if (nTransparent >= 0)
        w.GraphicControl(0x01, static_cast<uint8_t>(nTransparent));
    return w.Image(2, 3, 16, 8, 0x00).ImageData(Indices(128, 256), 8).Trailer().Bytes();
}

// A 2-colour global table.
std::vector<uint8_t> Gif2(int nTransparent)
{
    GifWriter w;
    w.Header().Screen(4, 2, 0x80).ColorTable(2);
    if (nTransparent >= 0)
        w.GraphicControl(0x01, static_cast<uint8_t>(nTransparent));
    return w.Image(0, 0, 4, 2, 0x00).ImageData(Indices(8, 2), 2).Trailer().Bytes();
}

// No colour table at all: bit 7 of the screen's packed byte clear although
// its size bits say 256.
std::vector<uint8_t> GifNoTable(int nTransparent)
{
    GifWriter w;
    w.Header().Screen(4, 2, 0x07);
    if (nTransparent >= 0)
        w.GraphicControl(0x01, static_cast<uint8_t>(nTransparent));
    return w.Image(0, 0, 4, 2, 0x00).ImageData(Indices(8, 4), 2).Trailer().Bytes();
}

// The local table of the 4-colour image, distinct from the global entries.
const std::vector<uint8_t> kLocalRgb = {10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42};

// A 4-colour local table for the image in a file with a 256-colour global
// table.
std::vector<uint8_t> GifLocal4(int nTransparent)
{
    GifWriter w;
    w.Header().Screen(8, 8, 0x87).ColorTable(256);
    if (nTransparent >= 0)
        w.GraphicControl(0x01, static_cast<uint8_t>(nTransparent));
    return w.Image(0, 0, 4, 4, 0x81).ColorTable(kLocalRgb).ImageData(Indices(16, 4), 2).Trailer().Bytes();
}

class BitmapTest : public HostTest {
protected:
    Status Import(const std::vector<uint8_t>& gif, int32_t* pnWidth = nullptr, int32_t* pnHeight = nullptr)
    {
        int32_t nW = 0, nH = 0;
        std::string sIn = WriteScratch("in.gif", gif);
        return ImportGIFExt(Path("out.rtf").c_str(), IMPORT_NEW_FILE, VmHostModule(), 0, sIn.c_str(),
                            pnWidth ? pnWidth : &nW, pnHeight ? pnHeight : &nH);
    }
    std::vector<uint8_t> Output() const { return ReadFileBytes(Path("out.rtf")); }

    // The conversion scripted to write nothing, so every offset is known.
    static void ScriptQuiet(VmConversionScript script = VmConversionScript())
    {
        script.fConvert = false;
        VmScriptConversion(script);
    }
};

// 256 colours, no transparency, the host's own conversion: the header at
// 30 completed with the image's size (not the screen's), the data records
// from 68, the colour table record last.
TEST_F(BitmapTest, PaletteImageLayout)
{
    ASSERT_EQ(Import(Gif256(-1)), 0);
    std::vector<uint8_t> out = Output();
    EXPECT_EQ(U16At(out, 0), 1u);
    EXPECT_EQ(U16At(out, 2), 153u);
    EXPECT_EQ(U16At(out, kHeaderAt), 149u);
    EXPECT_EQ(U32At(out, kHeaderAt + 2), 38u);
    EXPECT_EQ(Slice(out, kHeaderAt + 6, 16), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(U16At(out, kHeaderAt + 22), 16u);  // Width
    EXPECT_EQ(U16At(out, kHeaderAt + 24), 8u);   // Height
    EXPECT_EQ(U16At(out, kHeaderAt + 26), 8u);
    EXPECT_EQ(U16At(out, kHeaderAt + 28), 1u);
    EXPECT_EQ(U16At(out, kHeaderAt + 30), 8u);
    EXPECT_EQ(U16At(out, kHeaderAt + 34), 256u);
    EXPECT_EQ(U16At(out, kHeaderAt + 36), 0u);
    ASSERT_GT(out.size(), kDataAt + 774);
    EXPECT_EQ(U16At(out, kDataAt), 0xB0u) << "the host's first band record";

    // The colour table record ends the file, at an even offset, behind a
    // pad byte exactly when the host's records end odd.
    const size_t nTable = out.size() - 774;
    EXPECT_EQ(nTable % 2, 0u);
    EXPECT_EQ(U16At(out, nTable), 151u);
    EXPECT_EQ(U32At(out, nTable + 2), 774u);
    EXPECT_TRUE(BytesEqual(Slice(out, nTable + 6, 768), MakePalette(256)));
    EXPECT_EQ(VmCallCount(VM_OP_HostConvertBitmap), 1u);
}

// A transparent index inside the table in use adds exactly a 14-byte
// record at 68 (red, green, blue of the entry and a 0 byte) and moves the
// data records to 82; any other index changes nothing. The oracle is the
// same picture without the graphic control extension.
TEST_F(BitmapTest, TransparencyRecordOnlyForAnIndexOfTheTableInUse)
{
    struct Row {
        const char* pszName;
        std::vector<uint8_t> (*pfnGif)(int);
        int nIndex;
        std::vector<uint8_t> rgb;  // empty: no record
    };
    const std::vector<uint8_t> g256 = MakePalette(256);
    const std::vector<uint8_t> g2 = MakePalette(2);
    const Row rows[] = {
        {"256 colours, index 0", Gif256, 0, Slice(g256, 0, 3)},
        {"256 colours, index 255", Gif256, 255, Slice(g256, 765, 3)},
        {"2 colours, index 1: the last entry", Gif2, 1, Slice(g2, 3, 3)},
        {"2 colours, index 2: the colour count", Gif2, 2, {}},
        {"no colour table, index 0", GifNoTable, 0, {}},
        {"local 4-colour table, index 3", GifLocal4, 3, Slice(kLocalRgb, 9, 3)},
        {"local 4-colour table, index 100 of the global table", GifLocal4, 100, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        ResetHost();
        ASSERT_EQ(Import(row.pfnGif(-1)), 0);
        std::vector<uint8_t> plain = Output();
        ASSERT_EQ(Import(row.pfnGif(row.nIndex)), 0);
        std::vector<uint8_t> out = Output();

        std::vector<uint8_t> want = plain;
        if (!row.rgb.empty()) {
            std::vector<uint8_t> record = {197, 0, 13, 0, 0, 0, 0, 0, 1, 0};
            record.insert(record.end(), row.rgb.begin(), row.rgb.end());
            record.push_back(0);
            want.insert(want.begin() + kDataAt, record.begin(), record.end());
        }
        EXPECT_TRUE(BytesEqual(out, want));
    }
}

// Scripted conversions that write no records of their own, so the whole
// file is known: header fields from what the conversion left, the table
// records with their pads, the caller's values.
TEST_F(BitmapTest, HeaderAndTablesFollowWhatTheConversionLeft)
{
    struct Row {
        const char* pszName;
        VmConversionScript script;
        uint16_t nBits, nSamples, nBitsPerSample;
        size_t nColorAt, nColorLength;      // 0: no colour table record
        size_t nPatternAt, nPatternLength;  // 0: no pattern table record
        size_t nEnd;
    };
    auto Script = [](bool fSetCount, uint16_t nColors, uint16_t nPatterns, bool fReplace = false,
                     uint16_t nValue = 0xFFFF) {
        VmConversionScript s;
        s.fSetColorCount = fSetCount;
        s.nColorCount = nColors;
        s.nPatternCount = nPatterns;
        s.fReplacePalette = fReplace;
        s.nConversionValue = nValue;
        return s;
    };
    auto Trailing = [](VmConversionScript s, uint16_t nBytes) {
        s.nTrailingBytes = nBytes;  // after the conversion's records, before the tables
        return s;
    };
    const Row rows[] = {
        {"palette kept", Script(false, 0, 0), 8, 1, 8, 68, 774, 0, 0, 68 + 774},
        {"ColorCount 0 although the GIF had a table", Script(true, 0, 0), 16, 3, 5, 0, 0, 0, 0, 68},
        {"odd ColorCount and patterns: a pad between the tables", Script(true, 5, 2), 8, 1, 8, 68, 21, 90, 54, 144},
        {"even ColorCount and patterns: no pad", Script(true, 4, 1), 8, 1, 8, 68, 18, 86, 30, 116},
        {"patterns alone", Script(true, 0, 3), 16, 3, 5, 0, 0, 68, 78, 146},
        {"palette replaced by the conversion", Script(true, 3, 0, true), 8, 1, 8, 68, 15, 0, 0, 83},
        {"conversion value stored unchanged", Script(false, 0, 0, false, 0x1234), 8, 1, 8, 68, 774, 0, 0, 842},
        {"records ending odd: a pad before the colour table", Trailing(Script(false, 0, 0), 1), 8, 1, 8, 70, 774, 0, 0,
         844},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        ResetHost();
        ScriptQuiet(row.script);
        ASSERT_EQ(Import(Gif256(-1)), 0);
        std::vector<uint8_t> out = Output();
        ASSERT_EQ(out.size(), row.nEnd);
        EXPECT_EQ(U16At(out, kHeaderAt + 22), 16u);
        EXPECT_EQ(U16At(out, kHeaderAt + 24), 8u);
        EXPECT_EQ(U16At(out, kHeaderAt + 26), row.nBits);
        EXPECT_EQ(U16At(out, kHeaderAt + 28), row.nSamples);
        EXPECT_EQ(U16At(out, kHeaderAt + 30), row.nBitsPerSample);
        if (row.script.nConversionValue != 0xFFFF) {
            EXPECT_EQ(U16At(out, kHeaderAt + 32), row.script.nConversionValue);
        }
        EXPECT_EQ(U16At(out, kHeaderAt + 34), row.nColorLength ? (row.nColorLength - 6) / 3 : 0);
        EXPECT_EQ(U16At(out, kHeaderAt + 36), row.nPatternLength ? (row.nPatternLength - 6) / 24 : 0);
        if (row.nColorAt) {
            if (row.script.nTrailingBytes) {
                EXPECT_EQ(out[row.nColorAt - 1], 0x3F);
            }
            EXPECT_EQ(U16At(out, row.nColorAt), 151u);
            EXPECT_EQ(U32At(out, row.nColorAt + 2), row.nColorLength);
            // The entries come from the block the conversion left: the GIF's
            // table, or the replacement (byte j is j * 7 + 0x11 in the
            // stand-in host).
            std::vector<uint8_t> want = Slice(MakePalette(256), 0, row.nColorLength - 6);
            if (row.script.fReplacePalette) {
                for (size_t j = 0; j < want.size(); ++j)
                    want[j] = static_cast<uint8_t>(j * 7 + 0x11);
            }
            EXPECT_TRUE(BytesEqual(Slice(out, row.nColorAt + 6, row.nColorLength - 6), want));
        }
        if (row.nPatternAt) {
            EXPECT_EQ(U16At(out, row.nPatternAt), 152u);
            EXPECT_EQ(U32At(out, row.nPatternAt + 2), row.nPatternLength);
            std::vector<uint8_t> want(row.nPatternLength - 6);  // byte j is j * 7 + 0x80
            for (size_t j = 0; j < want.size(); ++j)
                want[j] = static_cast<uint8_t>(j * 7 + 0x80);
            EXPECT_TRUE(BytesEqual(Slice(out, row.nPatternAt + 6, want.size()), want));
            size_t nAfterColors = row.nColorAt ? row.nColorAt + row.nColorLength : kDataAt;
            if (nAfterColors & 1) {
                EXPECT_EQ(out[nAfterColors], 0x3F);
            }
        }
        // A replaced palette is freed once: the fixture's check would see
        // the new block leak, the host a double free.
        EXPECT_TRUE(NothingHeld());
    }
}

// A failed conversion: "Error loading GIF file" with style 6, then the
// status text for a host package; the two placeholders stay as written and
// nothing follows them; the caller's values are untouched.
TEST_F(BitmapTest, FailedConversion)
{
    struct Row {
        const char* pszName;
        Status nStatus;
        bool fHook;
        bool fNoString;
        Status nWant;
        std::vector<VmMessage> messages;
    };
    const Row rows[] = {
        {"host package", VM_ERR_IO, true, false, VM_ERR_IO | STATUS_REPORTED, {{"Error loading GIF file", 6}, {"", 0}}},
        {"other package", 0x2201, true, false, 0x2201, {{"Error loading GIF file", 6}}},
        {"no message hook", VM_ERR_IO, false, false, VM_ERR_IO | STATUS_REPORTED, {}},
        {"string not loaded: an empty text", 0x2201, true, true, 0x2201, {{"", 6}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        ResetHost();
        if (!row.fHook)
            VmNoMessageHook();
        if (row.fNoString)
            VmFailCall(VM_OP_HostLoadString, 1, 1);
        VmConversionScript script;
        script.nStatus = row.nStatus;
        script.fSetColorCount = true;
        script.nColorCount = 6;
        script.fReplacePalette = true;
        script.nPatternCount = 2;
        ScriptQuiet(script);
        int32_t nW = 5, nH = 7;
        EXPECT_EQ(Import(Gif256(0), &nW, &nH), row.nWant);
        EXPECT_EQ(nW, 5);
        EXPECT_EQ(nH, 7);

        // Word, placeholder graphic record, placeholder header, and the
        // transparency record written before the conversion.
        std::vector<uint8_t> out = Output();
        ASSERT_EQ(out.size(), kDataAt + 14);
        EXPECT_TRUE(IsPlainGraphicRecord(out, 2));
        std::vector<uint8_t> placeholder(38, 0);
        placeholder[0] = 149;
        placeholder[2] = 38;
        EXPECT_TRUE(BytesEqual(Slice(out, kHeaderAt, 38), placeholder));
        EXPECT_EQ(U16At(out, kDataAt), 197u);

        std::vector<VmMessage> seen = VmMessages();
        ASSERT_EQ(seen.size(), row.messages.size());
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].nStyle, row.messages[i].nStyle);
            if (row.messages[i].nStyle == 6) {
                EXPECT_EQ(seen[i].sText, row.messages[i].sText);
            }
        }
        EXPECT_TRUE(NothingHeld());  // the handles the service left are freed
    }
}

// The graphic record is rewritten after the conversion with what the
// negotiation gives for the image's size (16 x 8, not the screen's 40 x 30);
// the caller gets the size used. The cases of the negotiation itself are
// the table in graphic_record_test.cpp.
TEST_F(BitmapTest, GraphicRecordRewrittenWithTheNegotiatedSize)
{
    GraphicRecord want;
    InitGraphicRecord(&want);
    int32_t nWantW = 32, nWantH = 0;
    NegotiateDisplaySize(&want, 16, 8, &nWantW, &nWantH);
    const auto* pWant = reinterpret_cast<const uint8_t*>(&want);

    ScriptQuiet();
    int32_t nW = 32, nH = 0;
    ASSERT_EQ(Import(Gif256(-1), &nW, &nH), 0);
    EXPECT_TRUE(BytesEqual(Slice(Output(), 2, sizeof want), std::vector<uint8_t>(pWant, pWant + sizeof want)));
    EXPECT_EQ(U16At(Output(), 2 + 6), 32u) << "the request reached the record";
    EXPECT_EQ(nW, nWantW);
    EXPECT_EQ(nH, nWantH);
}

// A failed seek or size query after the conversion ends the import with
// its status; nothing is written after it, and the caller's values stay.
TEST_F(BitmapTest, FailedSeekAfterConversionWritesNothingMore)
{
    struct Row {
        const char* pszName;
        VmOp nOp;
        uint32_t nNth;
        bool fHeaderRewritten, fGraphicRewritten;
    };
    // New file, no conversion records: the only seeks are the three of the
    // completion, the only size queries the graphic position, the header
    // position and the return to the end.
    const Row rows[] = {
        {"seek to the header", VM_OP_HostFileSeek, 1, false, false},
        {"seek to the graphic record", VM_OP_HostFileSeek, 2, true, false},
        {"seek back to the end", VM_OP_HostFileSeek, 3, true, true},
        {"size query for the end", VM_OP_HostFileSize, 3, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        ResetHost();
        ScriptQuiet();
        VmFailCall(row.nOp, row.nNth, VM_ERR_IO);
        int32_t nW = 32, nH = 0;
        EXPECT_EQ(Import(Gif256(-1), &nW, &nH), VM_ERR_IO | STATUS_REPORTED);
        std::vector<uint8_t> out = Output();
        ASSERT_EQ(out.size(), kDataAt) << "nothing appended";
        EXPECT_EQ(U16At(out, kHeaderAt + 22), row.fHeaderRewritten ? 16u : 0u);
        EXPECT_EQ(U16At(out, 8), row.fGraphicRewritten ? 32u : 0u);
        EXPECT_EQ(nW, 32);
        EXPECT_EQ(nH, 0);
    }
}

// After a successful conversion, every write that completes the file and
// the output's close are examined: a failure ends the import with its
// status, shown as any failing status is; nothing is written after it, the
// caller's values stay and nothing is held. A failed leading word or pad
// byte before the first record ends the import the same way.
TEST_F(BitmapTest, FailedWriteOrCloseCompletingTheFileFailsTheImport)
{
    // Quiet conversion with 1 trailing byte, 3 colours and 2 patterns: new
    // file, word, graphic record at 2, header at 30, the host's byte at 68,
    // pad, colour table at 70 (15 bytes), pad, pattern table at 86 (54).
    struct Row {
        const char* pszName;
        size_t nOldSize;  // 0: a new file
        VmOp nOp;
        uint32_t k;  // the kth such call on the output
        size_t nWantSize;
        bool fHeaderRewritten, fGraphicRewritten;
    };
    const Row rows[] = {
        {"leading word", 0, VM_OP_HostFileWrite, 1, 0, false, false},
        {"pad behind an odd old end", 77, VM_OP_HostFileWrite, 1, 77, false, false},
        {"header rewrite", 0, VM_OP_HostWriteTyped, 3, 69, false, false},
        {"graphic record rewrite", 0, VM_OP_HostWriteTyped, 4, 69, true, false},
        {"pad before the colour table", 0, VM_OP_HostFileWrite, 2, 69, true, true},
        {"colour table record", 0, VM_OP_HostWriteTyped, 5, 70, true, true},
        {"colour entries", 0, VM_OP_HostFileWrite, 3, 76, true, true},
        {"pad before the pattern table", 0, VM_OP_HostFileWrite, 4, 85, true, true},
        {"pattern table record", 0, VM_OP_HostWriteTyped, 6, 86, true, true},
        {"pattern entries", 0, VM_OP_HostFileWrite, 5, 92, true, true},
        {"output close", 0, VM_OP_HostFileClose, 1, 140, true, true},
    };
    VmConversionScript script;
    script.fSetColorCount = true;
    script.nColorCount = 3;
    script.nPatternCount = 2;
    script.nTrailingBytes = 1;
    const std::string sOut = Path("out.rtf");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        std::vector<uint8_t> old(row.nOldSize, 0x5A);
        const uint32_t dwFlags = row.nOldSize == 0 ? IMPORT_NEW_FILE : 0;
        const std::string sIn = WriteScratch("in.gif", Gif256(-1));
        auto Run = [&](int32_t* pnW, int32_t* pnH) {
            if (row.nOldSize != 0)
                WriteScratch("out.rtf", old);
            return ImportGIFExt(sOut.c_str(), dwFlags, VmHostModule(), 0, sIn.c_str(), pnW, pnH);
        };
        ResetHost();
        ScriptQuiet(script);
        VmSetTrace(true);
        int32_t nW = 32, nH = 0;
        ASSERT_EQ(Run(&nW, &nH), 0);
        const std::vector<uint8_t> clean = Output();
        ASSERT_EQ(clean.size(), row.nOldSize == 0 ? 140u : 77u + 1 + 138);
        const uint32_t nNth = NthCallOnOutput(VmTrace(), sOut, row.nOp, row.k);
        ASSERT_NE(nNth, 0u);

        ResetHost();
        ScriptQuiet(script);
        VmFailCall(row.nOp, nNth, VM_ERR_DISK_FULL);
        nW = 32;
        nH = 0;
        EXPECT_EQ(Run(&nW, &nH), VM_ERR_DISK_FULL | STATUS_REPORTED);
        EXPECT_EQ(nW, 32);
        EXPECT_EQ(nH, 0);
        ASSERT_EQ(VmMessages().size(), 1u);
        EXPECT_EQ(VmMessages()[0].nStyle, 0);
        EXPECT_TRUE(NothingHeld());
        EXPECT_TRUE(VmLiveTempFiles().empty());

        const std::vector<uint8_t> out = Output();
        ASSERT_EQ(out.size(), row.nWantSize);
        if (row.nWantSize == row.nOldSize) {
            EXPECT_TRUE(BytesEqual(out, old)) << "a failure before the first record leaves what was there";
        } else {
            EXPECT_EQ(U16At(out, kHeaderAt + 22), row.fHeaderRewritten ? 16u : 0u);
            EXPECT_EQ(U16At(out, 8), row.fGraphicRewritten ? 32u : 0u);
            EXPECT_TRUE(BytesEqual(Slice(out, kDataAt, out.size()), Slice(clean, kDataAt, row.nWantSize - kDataAt)));
        }
    }
}

// The transparency record's two writes are examined like every other
// record write: either failing ends the import with its status before the
// conversion, and nothing follows what was written before it (no colour
// bytes behind a lost structure, no records behind a structure whose colour
// was lost).
TEST_F(BitmapTest, FailedTransparencyWriteFailsTheImport)
{
    // New file, index 0 transparent: the word is the output's first raw
    // write and the colour bytes its second; the graphic record and the
    // header are its first two typed writes and the structure its third.
    struct Row {
        const char* pszName;
        VmOp nOp;
        uint32_t k;  // the kth such call on the output
        Status nInjected, nWant;
        size_t nWantSize;
    };
    const Row rows[] = {
        {"structure, a host file status", VM_OP_HostWriteTyped, 3, VM_ERR_DISK_FULL, VM_ERR_DISK_FULL | STATUS_REPORTED,
         kDataAt},
        {"structure, another status", VM_OP_HostWriteTyped, 3, 0x2B07, 0x2B07, kDataAt},
        {"colour bytes, a host file status", VM_OP_HostFileWrite, 2, VM_ERR_DISK_FULL,
         VM_ERR_DISK_FULL | STATUS_REPORTED, kDataAt + 10},
        {"colour bytes, another status", VM_OP_HostFileWrite, 2, 0x2B07, 0x2B07, kDataAt + 10},
    };
    const std::vector<uint8_t> structure = {197, 0, 13, 0, 0, 0, 0, 0, 1, 0};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        ResetHost();
        ScriptQuiet();
        VmSetTrace(true);
        ASSERT_EQ(Import(Gif256(0)), 0);
        ASSERT_EQ(Output().size(), kDataAt + 14 + 774) << "the clean run has the record";
        const uint32_t nNth = NthCallOnOutput(VmTrace(), Path("out.rtf"), row.nOp, row.k);
        ASSERT_NE(nNth, 0u);

        ResetHost();
        ScriptQuiet();
        VmFailCall(row.nOp, nNth, row.nInjected);
        int32_t nW = 32, nH = 0;
        EXPECT_EQ(Import(Gif256(0), &nW, &nH), row.nWant);
        EXPECT_EQ(nW, 32);
        EXPECT_EQ(nH, 0);
        EXPECT_EQ(VmCallCount(VM_OP_HostConvertBitmap), 0u);
        EXPECT_EQ(VmMessages().size(), (row.nWant & STATUS_REPORTED) ? 1u : 0u);
        EXPECT_TRUE(NothingHeld());
        EXPECT_TRUE(VmLiveTempFiles().empty());

        const std::vector<uint8_t> out = Output();
        ASSERT_EQ(out.size(), row.nWantSize);
        EXPECT_TRUE(IsPlainGraphicRecord(out, 2));
        std::vector<uint8_t> placeholder(38, 0);
        placeholder[0] = 149;
        placeholder[2] = 38;
        EXPECT_TRUE(BytesEqual(Slice(out, kHeaderAt, 38), placeholder));
        if (row.nWantSize > kDataAt) {
            EXPECT_TRUE(BytesEqual(Slice(out, kDataAt, 10), structure));
        }
    }
}

// The completion on its own, after conversion records of odd length (7
// bytes here): a pad before the colour table, another before the pattern
// table placed by the computed position, and a single size query.
TEST_F(BitmapTest, CompletionPadsFromTheComputedPosition)
{
    FileHandle hOut = 0;
    ASSERT_EQ(HostFileCreate(Path("out.rtf").c_str(), 1, &hOut), 0);
    std::vector<uint8_t> before(kDataAt + 7, 0xAA);  // word, two placeholders, the host's records
    ASSERT_EQ(HostFileWrite(hOut, before.data(), static_cast<uint32_t>(before.size())), 0);

    BitmapHeaderRecord header = {};
    header.ColorCount = 3;
    header.PatternCount = 1;
    header.ConversionValue = 77;
    GraphicRecord graphic;
    InitGraphicRecord(&graphic);
    MemHandle hPalette = 0, hPattern = 0;
    ASSERT_EQ(HostAlloc(TAG_PALETTE, 9, &hPalette), 0);
    ASSERT_EQ(HostAlloc(TAG_PALETTE, 24, &hPattern), 0);
    uint8_t* p = static_cast<uint8_t*>(HostLock(hPalette));
    for (int i = 0; i < 9; ++i)
        p[i] = static_cast<uint8_t>(i + 1);
    HostUnlock(hPalette);
    p = static_cast<uint8_t*>(HostLock(hPattern));
    for (int i = 0; i < 24; ++i)
        p[i] = static_cast<uint8_t>(0x40 + i);
    HostUnlock(hPattern);

    const uint32_t nSizeQueries = VmCallCount(VM_OP_HostFileSize);
    int32_t nW = 0, nH = 0;
    EXPECT_EQ(CompleteBitmapRecords(hOut, &header, kHeaderAt, &graphic, 2, &nW, &nH, 3, 2, hPalette, hPattern), 0);
    EXPECT_EQ(VmCallCount(VM_OP_HostFileSize) - nSizeQueries, 1u);
    (void)HostFileClose(hOut);
    HostFree(hPalette);
    HostFree(hPattern);

    std::vector<uint8_t> out = ReadFileBytes(Path("out.rtf"));
    ASSERT_EQ(out.size(), kDataAt + 7 + 1 + 15 + 1 + 30);
    EXPECT_TRUE(IsPlainGraphicRecord(out, 2));
    std::vector<uint8_t> wantHeader = {149, 0, 38, 0, 0, 0};
    wantHeader.resize(22, 0);
    for (uint8_t b : {3, 0, 2, 0, 8, 0, 1, 0, 8, 0, 77, 0, 3, 0, 1, 0})
        wantHeader.push_back(b);
    EXPECT_TRUE(BytesEqual(Slice(out, kHeaderAt, 38), wantHeader));
    EXPECT_TRUE(BytesEqual(Slice(out, kDataAt, 7), std::vector<uint8_t>(7, 0xAA)));
    EXPECT_EQ(out[75], 0x3F);
    EXPECT_EQ(U16At(out, 76), 151u);
    EXPECT_EQ(U32At(out, 78), 15u);
    EXPECT_TRUE(BytesEqual(Slice(out, 82, 9), {1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(out[91], 0x3F);
    EXPECT_EQ(U16At(out, 92), 152u);
    EXPECT_EQ(U32At(out, 94), 30u);
    EXPECT_EQ(out[98], 0x40);
    EXPECT_EQ(out.back(), 0x40 + 23);
    EXPECT_EQ(nW, 3);
    EXPECT_EQ(nH, 2);
}

}  // namespace
