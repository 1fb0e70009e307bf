// The embedding import, checked on the bytes of the output file.
#include "filter/embed_import.h"

#include <random>

#include "giffilter/giffilter.h"
#include "giffilter/velmora/velmora.h"
#include "records/graphic_record.h"
#include "testing/gif_writer/gif_writer.h"
#include "tests/records/record_bytes.h"
#include "tests/support/byte_compare.h"
#include "tests/support/host_fixture.h"

namespace {

constexpr uint32_t kEmbedNew = IMPORT_EMBED_GIF | IMPORT_NEW_FILE;
constexpr uint32_t kEmbedAppend = IMPORT_EMBED_GIF;

std::vector<uint8_t> RandomBytes(size_t n, uint32_t nSeed)
{
    std::mt19937 rng(nSeed);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(rng());
    return bytes;
}

class EmbedTest : public HostTest {
protected:
    // The host's picture information is scripted, so any bytes can be
    // embedded: the filter does not look at them.
    void ScriptInfo(uint16_t nWidth, uint16_t nHeight)
    {
        VmImageInfoScript script;
        script.nWidth = nWidth;
        script.nHeight = nHeight;
        VmScriptImageInfo(script);
    }

    Status Embed(const std::string& sOut, uint32_t dwFlags, const std::string& sIn)
    {
        return ImportGIF(sOut.c_str(), dwFlags, VmHostModule(), 0, sIn.c_str());
    }
};

struct LayoutRow {
    const char* pszName;
    size_t nInputSize;
    std::vector<uint32_t> segmentSizes;  // DataSize of each segment
    size_t nFileEnd;
};

// A new output: word 1, the graphic record at 2, the image header at 30,
// the segments from 58.
TEST_F(EmbedTest, SegmentLayoutsFollowTheInputSize)
{
    const LayoutRow rows[] = {
        {"1000 bytes", 1000, {1000}, 1068},
        {"10239 bytes: one odd segment", 10239, {10239}, 58 + 10250},
        {"10240 bytes: one full segment", 10240, {10240}, 58 + 10250},
        {"10241 bytes: a 1-byte second segment", 10241, {10240, 1}, 58 + 10250 + 12},
        {"20480 bytes: two full segments", 20480, {10240, 10240}, 58 + 2 * 10250},
        {"empty input: one empty segment", 0, {0}, 68},
    };
    for (const LayoutRow& row : rows) {
        SCOPED_TRACE(row.pszName);
        ResetHost();
        ScriptInfo(321, 123);
        std::vector<uint8_t> input = RandomBytes(row.nInputSize, static_cast<uint32_t>(row.nInputSize));
        std::string sIn = WriteScratch("in.gif", input);
        std::string sOut = Path("out.rtf");

        ASSERT_EQ(Embed(sOut, kEmbedNew, sIn), 0);
        std::vector<uint8_t> out = ReadFileBytes(sOut);
        ASSERT_EQ(out.size(), row.nFileEnd);
        EXPECT_EQ(U16At(out, 0), 1u);
        EXPECT_TRUE(IsPlainGraphicRecord(out, 2));
        // The image header: signature, length, the word 1, the size, the
        // input's length and the number of segments, then 8 zero bytes.
        EXPECT_EQ(U16At(out, 30), 125u);
        EXPECT_EQ(U32At(out, 32), 28u);
        EXPECT_EQ(U16At(out, 36), 1u);
        EXPECT_EQ(U16At(out, 38), 321u);
        EXPECT_EQ(U16At(out, 40), 123u);
        EXPECT_EQ(U32At(out, 42), row.nInputSize);
        EXPECT_EQ(U32At(out, 46), row.segmentSizes.size());
        EXPECT_EQ(Slice(out, 50, 8), std::vector<uint8_t>(8, 0));

        std::vector<SegmentSeen> segments;
        std::vector<uint8_t> data;
        ASSERT_TRUE(ReadSegments(out, 58, &segments, &data));
        ASSERT_EQ(segments.size(), row.segmentSizes.size());
        for (size_t i = 0; i < segments.size(); ++i) {
            EXPECT_EQ(segments[i].nDataSize, row.segmentSizes[i]) << "segment " << i;
        }
        EXPECT_TRUE(BytesEqual(data, input));
        EXPECT_TRUE(NothingHeld());
    }
}

TEST_F(EmbedTest, ThousandByteFileAtItsOffsets)
{
    ScriptInfo(10, 20);
    std::vector<uint8_t> input = RandomBytes(1000, 7);
    std::string sOut = Path("out.rtf");
    ASSERT_EQ(Embed(sOut, kEmbedNew, WriteScratch("in.gif", input)), 0);
    std::vector<uint8_t> out = ReadFileBytes(sOut);
    EXPECT_EQ(U16At(out, 2), 153u);   // graphic record
    EXPECT_EQ(U16At(out, 30), 125u);  // image header
    EXPECT_EQ(U16At(out, 58), 124u);  // the one segment
    EXPECT_EQ(U32At(out, 60), 1010u);
    EXPECT_EQ(U16At(out, 64), 1000u);
    EXPECT_EQ(U16At(out, 66), 1000u);
    EXPECT_TRUE(BytesEqual(Slice(out, 68, 1000), input));
    EXPECT_EQ(out.size(), 1068u);
}

// Appending keeps every old byte; the first new record is at the old end,
// behind one 0x3F when that end is odd, and no pad byte precedes the image
// header.
TEST_F(EmbedTest, AppendsBehindExistingContent)
{
    for (size_t nOld : {size_t(0), size_t(100), size_t(101), size_t(10241)}) {
        SCOPED_TRACE("existing output of " + std::to_string(nOld) + " bytes");
        ResetHost();
        ScriptInfo(5, 6);
        std::vector<uint8_t> old = RandomBytes(nOld, 99);
        std::vector<uint8_t> input = RandomBytes(333, 3);
        std::string sOut = WriteScratch("out.rtf", old);

        ASSERT_EQ(Embed(sOut, kEmbedAppend, WriteScratch("in.gif", input)), 0);
        std::vector<uint8_t> out = ReadFileBytes(sOut);
        EXPECT_TRUE(BytesEqual(Slice(out, 0, nOld), old));
        size_t nStart = nOld;
        if (nOld & 1) {
            EXPECT_EQ(out[nStart++], 0x3F);
        }
        EXPECT_TRUE(IsPlainGraphicRecord(out, nStart));
        EXPECT_EQ(U16At(out, nStart + 28), 125u) << "image header right behind the graphic record";
        std::vector<SegmentSeen> segments;
        std::vector<uint8_t> data;
        ASSERT_TRUE(ReadSegments(out, nStart + 56, &segments, &data));
        EXPECT_TRUE(BytesEqual(data, input));
    }
}

// Several megabytes through the one 10240-byte buffer come back byte for
// byte, and the buffer is the only block the copy takes.
TEST_F(EmbedTest, LargeFileRoundTrip)
{
    ScriptInfo(1, 1);
    std::vector<uint8_t> input = RandomBytes(3 * 1024 * 1024 + 7, 11);
    std::string sOut = Path("out.rtf");
    ASSERT_EQ(Embed(sOut, kEmbedNew, WriteScratch("in.gif", input)), 0);
    std::vector<uint8_t> out = ReadFileBytes(sOut);
    EXPECT_EQ(U32At(out, 46), (input.size() + 10239) / 10240);
    std::vector<SegmentSeen> segments;
    std::vector<uint8_t> data;
    ASSERT_TRUE(ReadSegments(out, 58, &segments, &data));
    EXPECT_TRUE(BytesEqual(data, input));
    EXPECT_EQ(VmCallCount(VM_OP_HostAlloc), 1u);
}

// A real GIF with the host's own picture information: its size lands in
// the image header and the file is embedded unchanged.
TEST_F(EmbedTest, RealGifTakesItsSizeFromTheHost)
{
    std::vector<uint8_t> gif = SimpleGif(7, 3, std::vector<uint8_t>(21, 2));
    std::string sOut = Path("out.rtf");
    ASSERT_EQ(Embed(sOut, kEmbedNew, WriteScratch("in.gif", gif)), 0);
    std::vector<uint8_t> out = ReadFileBytes(sOut);
    EXPECT_EQ(U16At(out, 38), 7u);
    EXPECT_EQ(U16At(out, 40), 3u);
    std::vector<SegmentSeen> segments;
    std::vector<uint8_t> data;
    ASSERT_TRUE(ReadSegments(out, 58, &segments, &data));
    EXPECT_TRUE(BytesEqual(data, gif));
}

// The host cannot describe the picture: its status, reported, and the
// output neither created nor touched.
TEST_F(EmbedTest, FailedImageInformationLeavesTheOutputAlone)
{
    VmImageInfoScript script;
    script.nStatus = VM_ERR_BAD_IMAGE;
    std::string sIn = WriteScratch("in.gif", RandomBytes(50, 1));

    std::string sNew = Path("new.rtf");
    EXPECT_EQ(Embed(sNew, kEmbedNew, sIn), VM_ERR_BAD_IMAGE | STATUS_REPORTED);
    EXPECT_FALSE(FileExists(sNew));
    EXPECT_EQ(VmCallCount(VM_OP_HostFileCreate), 0u);

    std::vector<uint8_t> old = RandomBytes(101, 2);
    std::string sOld = WriteScratch("old.rtf", old);
    EXPECT_EQ(Embed(sOld, kEmbedAppend, sIn), VM_ERR_BAD_IMAGE | STATUS_REPORTED);
    EXPECT_TRUE(BytesEqual(ReadFileBytes(sOld), old));
    EXPECT_EQ(VmCallCount(VM_OP_HostFileOpen), 0u);
    EXPECT_EQ(VmCallCount(VM_OP_HostFileOpenRead), 0u);

    // A real file the host cannot read as a picture fails the same way.
    ResetHost();
    EXPECT_NE(Embed(sNew, kEmbedNew, Path("missing.gif")), 0);
    EXPECT_FALSE(FileExists(sNew));
}

// The info block and every handle it lists are freed on every way out,
// whichever handles are present. (The fixture's check finds a leak; the
// host counts a double free as misuse.)
TEST_F(EmbedTest, ImageInformationReleasedOnEveryPath)
{
    struct Shape {
        bool fMain;
        uint32_t nEntries;
        bool fFirst, fSecond;
    };
    const Shape shapes[] = {
        {true, 0, true, true},  {false, 3, true, true},   {true, 4, true, false},
        {true, 5, false, true}, {false, 2, false, false},
    };
    struct Ending {
        const char* pszName;
        VmOp nOp;
        uint32_t nNth;
        Status nWant;
    };
    const Ending endings[] = {
        {"success", VM_OP_COUNT, 0, 0},
        {"output cannot be created", VM_OP_HostFileCreate, 1, VM_ERR_ACCESS_DENIED},
        {"input cannot be opened", VM_OP_HostFileOpenRead, 1, VM_ERR_FILE_NOT_FOUND},
        {"no copy buffer", VM_OP_HostAlloc, 1, VM_ERR_NO_MEMORY},
        {"read fails in the second segment", VM_OP_HostFileRead, 2, VM_ERR_READ_FAILED},
    };
    std::string sIn = WriteScratch("in.gif", RandomBytes(25000, 4));
    for (const Shape& shape : shapes) {
        for (const Ending& ending : endings) {
            SCOPED_TRACE(std::string(ending.pszName) + ", " + std::to_string(shape.nEntries) + " entries");
            ResetHost();
            VmImageInfoScript script;
            script.nWidth = 9;
            script.nHeight = 9;
            script.fWithMainHandle = shape.fMain;
            script.nEntries = shape.nEntries;
            script.fEntryHandles[0] = shape.fFirst;
            script.fEntryHandles[1] = shape.fSecond;
            VmScriptImageInfo(script);
            if (ending.nOp != VM_OP_COUNT)
                VmFailCall(ending.nOp, ending.nNth, ending.nWant);
            Status nWant = ending.nWant ? static_cast<Status>(ending.nWant | STATUS_REPORTED) : 0;
            EXPECT_EQ(Embed(Path("out.rtf"), kEmbedNew, sIn), nWant);
            EXPECT_TRUE(NothingHeld());
        }
    }
}

// The leading word, every pad byte and the output's close are examined: a
// failure ends the import with its status, shown as any failing status
// is, nothing is written after it and nothing is held.
TEST_F(EmbedTest, FailedPadWordOrCloseFailsTheImport)
{
    // 10240 + 333 bytes: two segments, the second odd, so a pad ends the
    // file at 58 + 10250 + 10 + 334.
    struct Row {
        const char* pszName;
        size_t nOldSize;  // 0: a new file
        VmOp nOp;
        uint32_t k;  // the kth such call on the output
        size_t nWantSize;
    };
    const size_t nEnd = 58 + 10250 + 10 + 334;
    const Row rows[] = {
        {"leading word", 0, VM_OP_HostFileWrite, 1, 0},
        {"pad behind an odd old end", 101, VM_OP_HostFileWrite, 1, 101},
        {"pad after the odd last segment", 0, VM_OP_HostFileWrite, 4, nEnd - 1},
        {"output close", 0, VM_OP_HostFileClose, 1, nEnd},
    };
    const std::vector<uint8_t> input = RandomBytes(10240 + 333, 8);
    const std::string sIn = WriteScratch("in.gif", input);
    const std::string sOut = Path("out.rtf");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        const std::vector<uint8_t> old(row.nOldSize, 0x5A);
        auto Run = [&]() {
            if (row.nOldSize != 0)
                WriteScratch("out.rtf", old);
            return Embed(sOut, row.nOldSize == 0 ? kEmbedNew : kEmbedAppend, sIn);
        };
        ResetHost();
        ScriptInfo(40, 30);
        VmSetTrace(true);
        ASSERT_EQ(Run(), 0);
        const std::vector<uint8_t> clean = ReadFileBytes(sOut);
        const uint32_t nNth = NthCallOnOutput(VmTrace(), sOut, row.nOp, row.k);
        ASSERT_NE(nNth, 0u);

        ResetHost();
        ScriptInfo(40, 30);
        VmFailCall(row.nOp, nNth, VM_ERR_DISK_FULL);
        EXPECT_EQ(Run(), VM_ERR_DISK_FULL | STATUS_REPORTED);
        ASSERT_EQ(VmMessages().size(), 1u);
        EXPECT_EQ(VmMessages()[0].nStyle, 0);
        EXPECT_TRUE(NothingHeld());
        EXPECT_TRUE(BytesEqual(ReadFileBytes(sOut), Slice(clean, 0, row.nWantSize)));
    }
}

// A read failing in the middle of the copy: the complete segments before
// it and the failing segment's structure stay; the header's count no
// longer matches.
TEST_F(EmbedTest, FailedReadKeepsWhatWasWritten)
{
    ScriptInfo(2, 2);
    std::vector<uint8_t> input = RandomBytes(25000, 5);
    std::string sOut = Path("out.rtf");
    VmFailCall(VM_OP_HostFileRead, 2, VM_ERR_READ_FAILED);
    EXPECT_EQ(Embed(sOut, kEmbedNew, WriteScratch("in.gif", input)), VM_ERR_READ_FAILED | STATUS_REPORTED);
    std::vector<uint8_t> out = ReadFileBytes(sOut);
    EXPECT_EQ(U32At(out, 46), 3u);
    ASSERT_EQ(out.size(), 58u + 10250 + 10);
    EXPECT_TRUE(BytesEqual(Slice(out, 68, 10240), Slice(input, 0, 10240)));
    EXPECT_EQ(U16At(out, 58 + 10250), 124u);
    EXPECT_EQ(U16At(out, 58 + 10250 + 6), 10240u);
    ASSERT_EQ(VmMessages().size(), 1u);
    EXPECT_EQ(VmMessages()[0].nStyle, 0);
}

// The graphic record is written once, with what the negotiation gives for
// the picture's size, before anything after it; the caller keeps the
// negotiated size even when a later write fails. The cases of the
// negotiation itself are the table in graphic_record_test.cpp.
TEST_F(EmbedTest, GraphicRecordCarriesTheNegotiatedSize)
{
    GraphicRecord want;
    InitGraphicRecord(&want);
    int32_t nWantW = 200, nWantH = 0;
    NegotiateDisplaySize(&want, 100, 50, &nWantW, &nWantH);
    const auto* pWant = reinterpret_cast<const uint8_t*>(&want);

    std::string sIn = WriteScratch("in.gif", RandomBytes(10, 6));
    for (bool fFailHeader : {false, true}) {
        SCOPED_TRACE(fFailHeader ? "image header write fails" : "clean");
        ResetHost();
        ScriptInfo(100, 50);
        if (fFailHeader)
            VmFailCall(VM_OP_HostWriteTyped, 2, VM_ERR_DISK_FULL);
        int32_t nW = 200, nH = 0;
        std::string sOut = Path("out.rtf");
        Status st = EmbedGifImage(sOut.c_str(), IMPORT_NEW_FILE, VmHostModule(), 0, sIn.c_str(), &nW, &nH);
        EXPECT_EQ(st, fFailHeader ? (VM_ERR_DISK_FULL | STATUS_REPORTED) : 0);
        std::vector<uint8_t> out = ReadFileBytes(sOut);
        EXPECT_EQ(out.size(), fFailHeader ? 30u : 78u);
        EXPECT_TRUE(BytesEqual(Slice(out, 2, sizeof want), std::vector<uint8_t>(pWant, pWant + sizeof want)));
        EXPECT_EQ(U16At(out, 2 + 6), 200u) << "the request reached the record";
        EXPECT_EQ(nW, nWantW);
        EXPECT_EQ(nH, nWantH);
    }
}

}  // namespace
