// The LZW row decoder over hand-built code streams: the table, the stack,
// rows that end early, clear codes, a full table, broken streams, and its
// four blocks.
#include "lzw/gif_lzw_decoder.h"

#include <functional>
#include <new>

#include <gtest/gtest.h>

#include "testing/gif_writer/gif_writer.h"
#include "tests/support/byte_compare.h"
#include "tests/support/code_stream.h"
#include "tests/support/host_fixture.h"

namespace {

typedef std::vector<uint8_t> Bytes;

struct Decoded {
    LzwResult nStart = LzwResult::LZW_OK;
    std::vector<Bytes> rows;
    std::vector<LzwResult> statuses;
    Bytes after;  // a further row asked for after LZW_READ_ERROR
    LzwResult nAfter = LzwResult::LZW_OK;
};

class LzwDecoderTest : public HostTest {
protected:
    // Runs a decoder of minimum code size nMin and row width nWidth over
    // the sub-blocks of codes, for nRows rows (stopping after a read
    // error).
    Decoded Decode(const CodeStream& codes, int nMin, int nWidth, int nRows, bool fTerminator = true)
    {
        return DecodeBytes(SubBlocks(codes.Bytes(), {255}, fTerminator), nMin, nWidth, nRows);
    }
    Decoded DecodeBytes(const Bytes& blocks, int nMin, int nWidth, int nRows)
    {
        Decoded out;
        FileHandle hInput = 0;
        EXPECT_EQ(HostFileOpenRead(WriteScratch("in" + std::to_string(m_nFiles++), blocks).c_str(), &hInput), 0);
        {
            GifLzwDecoder decoder(hInput, nMin, nWidth);
            out.nStart = decoder.Start();
            for (int nRow = 0; nRow < nRows; ++nRow) {
                Bytes row(nWidth, 0xEE);
                out.statuses.push_back(decoder.DecodeRow(row.data(), nWidth));
                out.rows.push_back(row);
                if (out.statuses.back() == LzwResult::LZW_READ_ERROR) {
                    out.after.assign(nWidth, 0xEE);
                    out.nAfter = decoder.DecodeRow(out.after.data(), nWidth);
                    break;
                }
            }
        }
        (void)HostFileClose(hInput);  // test clean-up
        return out;
    }
    int m_nFiles = 0;
};

TEST_F(LzwDecoderTest, EntryAboutToBeMadeAndWidthGrowth)
{
    // Minimum code size 2: clear 4, end 5, codes 3 bits wide. Code 6 is the
    // entry about to be made: the previous string (1) and its first byte,
    // so 1, 1. Entry 6 = (1, 1), entry 7 = (6, 1); with entry 7 made the
    // next free entry is 8 and codes become 4 bits wide: 2 and 7 below are
    // read at 4 bits (at 3 they would read as other codes).
    CodeStream codes(2);
    codes.Clear().Codes({1, 6, 1});
    EXPECT_EQ(codes.Width(), 4);
    codes.Codes({2, 7}).End();
    Decoded d = Decode(codes, 2, 4, 4);
    EXPECT_EQ(d.nStart, LzwResult::LZW_OK);
    ASSERT_EQ(d.rows.size(), 4u);
    EXPECT_TRUE(BytesEqual(d.rows[0], {1, 1, 1, 1}));
    EXPECT_TRUE(BytesEqual(d.rows[1], {2, 1, 1, 1}));
    // The end code ends only its own row, which keeps the previous row's
    // bytes and the status the row before left; the next row reads on and
    // meets the terminator.
    EXPECT_TRUE(BytesEqual(d.rows[2], {2, 1, 1, 1}));
    EXPECT_EQ(d.statuses[2], LzwResult::LZW_OK);
    EXPECT_EQ(d.statuses[3], LzwResult::LZW_READ_ERROR);
}

TEST_F(LzwDecoderTest, MinimumCodeSizeOne)
{
    // Clear 2, end 3, first width 2 bits: the next free entry (4) already
    // equals 2^2, so the code after the first adds no entry and only
    // widens the codes to 3 bits. The code after that adds entry 4 with
    // the first code (1) as its prefix: 4 decodes as 1, 0.
    CodeStream codes(1);
    codes.Clear().Codes({1, 0});
    EXPECT_EQ(codes.Width(), 3);
    codes.Codes({0, 4});
    Decoded d = Decode(codes, 1, 5, 1);
    EXPECT_TRUE(BytesEqual(d.rows[0], {1, 0, 0, 1, 0}));
    EXPECT_EQ(d.statuses[0], LzwResult::LZW_OK);
}

TEST_F(LzwDecoderTest, ClearCodes)
{
    struct Row {
        const char* pszName;
        CodeStream codes;
        Bytes want;
    };
    std::vector<Row> rows;
    rows.push_back({"several clear codes before the first code", CodeStream(2), {3, 0, 3, 0}});
    rows.back().codes.Clear().Clear().Clear().Codes({3, 0, 6});
    rows.push_back({"clear code inside a row", CodeStream(2), {1, 2, 3, 0}});
    rows.back().codes.Clear().Codes({1, 2}).Clear().Codes({3, 0});
    rows.push_back({"clear code after the table grew", CodeStream(2), {1, 2, 3, 1, 2, 1}});
    rows.back().codes.Clear().Codes({1, 2, 3, 1}).Clear().Codes({2, 1});
    rows.push_back({"clear code then end code ends the row", CodeStream(2), {1, 0, 0, 0}});
    rows.back().codes.Clear().Code(1).Clear().End().Code(2);
    for (Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        Decoded d = Decode(row.codes, 2, static_cast<int>(row.want.size()), 1);
        EXPECT_TRUE(BytesEqual(d.rows[0], row.want));
        EXPECT_EQ(d.statuses[0], LzwResult::LZW_OK);
    }
}

TEST_F(LzwDecoderTest, StringsSpillIntoTheNextRow)
{
    // 0, 1, 6 = "0 1", 7 = "1 0": the pixels 0 1 0 1 1 0.
    CodeStream codes(2);
    codes.Clear().Codes({0, 1, 6, 7}).End();
    const Bytes pixels = {0, 1, 0, 1, 1, 0};
    for (int nWidth : {1, 3, 4}) {
        SCOPED_TRACE(nWidth);
        const int nRows = static_cast<int>(pixels.size()) / nWidth;
        Decoded d = Decode(codes, 2, nWidth, nRows);
        Bytes have;
        for (const Bytes& row : d.rows)
            have.insert(have.end(), row.begin(), row.end());
        EXPECT_TRUE(BytesEqual(have, Bytes(pixels.begin(), pixels.begin() + nRows * nWidth)));
        for (LzwResult nStatus : d.statuses)
            EXPECT_EQ(nStatus, LzwResult::LZW_OK);
    }
}

// Codes that fill the table to 4096 entries at width 12: 0, 1, then 0s.
// Entry 6 = "0 1", entry 7 = "1 0", later entries all "0 0".
CodeStream FullTable(Bytes* pPixels)
{
    CodeStream codes(2);
    codes.Clear().Codes({0, 1});
    *pPixels = {0, 1};
    while (codes.NextEntry() < 4096) {
        codes.Code(0);
        pPixels->push_back(0);
    }
    EXPECT_EQ(codes.Width(), 12);
    return codes;
}

TEST_F(LzwDecoderTest, FullTable)
{
    struct Row {
        const char* pszName;
        std::function<void(CodeStream*, Bytes*)> tail;
        LzwResult nStatus;
    };
    const Row rows[] = {
        {"clear code: a fresh table, pixels in stream order",
         [](CodeStream* c, Bytes* p) {
             c->Clear().Codes({3, 2, 6});  // 6 is now "3 2"
             p->insert(p->end(), {3, 2, 3, 2});
         },
         LzwResult::LZW_OK},
        {"deferred clear: codes decode against the full table and add nothing",
         [](CodeStream* c, Bytes* p) {
             // At width 12 each of these is a defined entry; none is made, so
             // 4095 stays the last entry of the earlier epoch ("0 0").
             c->Codes({6, 7, 3, 4095, 6});
             p->insert(p->end(), {0, 1, 1, 0, 3, 0, 0, 0, 1});
         },
         LzwResult::LZW_OK},
        {"deferred clear, then a clear code",
         [](CodeStream* c, Bytes* p) {
             c->Codes({7, 2}).Clear().Codes({1, 6});  // 6: "1 1"
             p->insert(p->end(), {1, 0, 2, 1, 1, 1});
         },
         LzwResult::LZW_OK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        Bytes pixels;
        CodeStream codes = FullTable(&pixels);
        row.tail(&codes, &pixels);
        codes.End();
        Decoded d = Decode(codes, 2, static_cast<int>(pixels.size()), 1);
        EXPECT_TRUE(BytesEqual(d.rows[0], pixels));
        EXPECT_EQ(d.statuses[0], row.nStatus);
    }
}

TEST_F(LzwDecoderTest, FullTableThenEndCodeEndsOnlyTheRow)
{
    Bytes pixels;
    CodeStream codes = FullTable(&pixels);
    codes.End().Code(3).End();
    const int nWidth = static_cast<int>(pixels.size()) + 1;
    Decoded d = Decode(codes, 2, nWidth, 2);
    Bytes want = pixels;
    want.push_back(0);  // never decoded: the first row's cleared content
    EXPECT_TRUE(BytesEqual(d.rows[0], want));
    EXPECT_EQ(d.statuses[0], LzwResult::LZW_OK);
    EXPECT_EQ(d.rows[1][0], 3);
    EXPECT_EQ(d.statuses[1], LzwResult::LZW_OK);
}

TEST_F(LzwDecoderTest, BadCodeKeepsThePreviousRowAndDecodingGoesOn)
{
    // Entries 6, 7, 8 are made by 2, 3, 0; 10 is above the next free entry
    // (9). It ends row 1, which keeps row 0's bytes from there; row 2 reads
    // on with the following code against the unchanged table.
    CodeStream codes(2);
    codes.Clear().Codes({1, 2, 3, 0}).Refused(10).Codes({1, 9}).End();
    Decoded d = Decode(codes, 2, 3, 3);
    ASSERT_EQ(d.rows.size(), 3u);
    EXPECT_TRUE(BytesEqual(d.rows[0], {1, 2, 3}));
    EXPECT_TRUE(BytesEqual(d.rows[1], {0, 2, 3}));
    EXPECT_EQ(d.statuses[1], LzwResult::LZW_BAD_CODE);
    EXPECT_TRUE(BytesEqual(d.rows[2], {1, 0, 1}));  // 9 = (0, 1): made by the 1
    EXPECT_EQ(d.statuses[2], LzwResult::LZW_OK);
}

TEST_F(LzwDecoderTest, FirstCodeNamingNoEntryIsRefused)
{
    // A first code above the end code is dropped and the code after it
    // taken as the first; the status says LZW_BAD_CODE until a string is
    // decoded.
    struct Row {
        const char* pszName;
        CodeStream codes;
        LzwResult nStart;
        Bytes want;
        LzwResult nStatus;
    };
    std::vector<Row> rows;
    // 7 names nothing yet: as a prefix it would link above its entry.
    rows.push_back(
        {"first code of the image", CodeStream(2), LzwResult::LZW_BAD_CODE, {1, 2, 1, 2}, LzwResult::LZW_OK});
    rows.back().codes.Clear().Refused(7).Codes({1, 2, 6});
    // 6 right after a clear code would walk from itself.
    rows.push_back(
        {"after a clear code inside a row", CodeStream(2), LzwResult::LZW_OK, {1, 2, 3, 0, 3, 0}, LzwResult::LZW_OK});
    rows.back().codes.Clear().Codes({1, 2}).Clear().Refused(6).Refused(7).Clear().Codes({3, 0, 6});
    rows.push_back({"status of a row that decodes no string after it",
                    CodeStream(2),
                    LzwResult::LZW_OK,
                    {1, 2, 3},
                    LzwResult::LZW_BAD_CODE});
    rows.back().codes.Clear().Codes({1, 2}).Clear().Refused(6).Code(3).Code(0);
    for (Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        row.codes.End();
        Decoded d = Decode(row.codes, 2, static_cast<int>(row.want.size()), 1);
        EXPECT_EQ(d.nStart, row.nStart);
        EXPECT_TRUE(BytesEqual(d.rows[0], row.want));
        EXPECT_EQ(d.statuses[0], row.nStatus);
    }
}

TEST_F(LzwDecoderTest, DataThatRunOutNeverBecomePixels)
{
    struct Row {
        const char* pszName;
        Bytes blocks;
        Bytes want;
    };
    // 3 + 3 + 3 + 3 bits, then the clear code at 4 bits: 16 bits, no
    // padding bits that could read as codes.
    CodeStream clearAtEnd(2);
    clearAtEnd.Clear().Codes({1, 2, 3}).Clear();
    CodeStream cut(2);
    cut.Clear().Codes({1, 2, 3, 0, 1, 2});
    Bytes cutBytes = cut.Bytes();
    cutBytes.resize(2);  // 16 bits: the clear, 1, 2, 3 and (at 4 bits) 0
    // Refused first codes that take a whole sub-block: the data end while
    // the first code is sought, after the reader has used up a sub-block.
    CodeStream refusedOnly(2);
    refusedOnly.Clear().Refused(7).Refused(7).Refused(7).Refused(7).Refused(7);
    const Row rows[] = {
        {"no data at all", {0}, {0, 0, 0}},
        {"the first code sought to the end of the data", SubBlocks(refusedOnly.Bytes()), {0, 0, 0}},
        {"input ends at once", {}, {0, 0, 0}},
        {"clear code at the end of the data", SubBlocks(clearAtEnd.Bytes()), {1, 2, 3, 0, 0}},
        {"input ends inside the second row", SubBlocks(cutBytes, {255}, false), {0, 2, 3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        Decoded d = DecodeBytes(row.blocks, 2, static_cast<int>(row.want.size()), 2);
        ASSERT_FALSE(d.rows.empty());
        EXPECT_TRUE(BytesEqual(d.rows.back(), row.want));
        EXPECT_EQ(d.statuses.back(), LzwResult::LZW_READ_ERROR);
        // Calling on after the data ran out reads nothing and stays there.
        EXPECT_EQ(d.nAfter, LzwResult::LZW_READ_ERROR);
        EXPECT_TRUE(BytesEqual(d.after, row.want));
    }
}

TEST_F(LzwDecoderTest, AllocatesFourBlocksInOrderAndReleasesThem)
{
    // The table (chunks and words), the spill block, and two row blocks
    // with room for a chunk store past the row; the same whatever the
    // picture's height.
    FileHandle hInput = 0;
    ASSERT_EQ(HostFileOpenRead(WriteScratch("in", {0}).c_str(), &hInput), 0);
    VmSetTrace(true);
    {
        GifLzwDecoder decoder(hInput, 8, 300);
        EXPECT_EQ(decoder.GetStatus(), LzwResult::LZW_OK);
        VmHeld held = VmGetHeld();
        EXPECT_EQ(held.nBlocks, 4u);
        EXPECT_EQ(held.nLockedBlocks, 4u);
    }
    std::vector<std::string> allocs;
    for (const VmCall& call : VmTrace())
        if (call.nOp == VM_OP_HostAlloc)
            allocs.push_back(call.sArgs.substr(0, call.sArgs.find(" ->")));
    EXPECT_EQ(allocs, (std::vector<std::string>{"tag=0x1d04 size=49164", "tag=0x1d03 size=4104", "tag=0x1d02 size=308",
                                                "tag=0x1d02 size=308"}));
    (void)HostFileClose(hInput);  // test clean-up
    EXPECT_TRUE(NothingHeld());
}

TEST_F(LzwDecoderTest, BlockNotObtainedLeavesTheDecoderInert)
{
    FileHandle hInput = 0;
    ASSERT_EQ(HostFileOpenRead(WriteScratch("in", SubBlocks({0x0C, 0x0A})).c_str(), &hInput), 0);
    for (uint32_t nFail = 1; nFail <= 4; ++nFail) {
        SCOPED_TRACE(nFail);
        VmResetControl();
        VmFailCall(VM_OP_HostAlloc, nFail, 0x1D07);
        {
            GifLzwDecoder decoder(hInput, 2, 4);
            EXPECT_EQ(decoder.GetStatus(), LzwResult::LZW_NO_MEMORY);
            EXPECT_EQ(VmCallCount(VM_OP_HostAlloc), nFail) << "nothing allocated after the failure";
            EXPECT_EQ(VmCallCount(VM_OP_HostLock), 0u);
            EXPECT_EQ(decoder.Start(), LzwResult::LZW_NO_MEMORY);
            Bytes row(4, 0xEE);
            EXPECT_EQ(decoder.DecodeRow(row.data(), 4), LzwResult::LZW_NO_MEMORY);
            EXPECT_TRUE(BytesEqual(row, Bytes(4, 0xEE)));
        }
        uint8_t bFirst = 0;
        ASSERT_EQ(HostFileRead(hInput, &bFirst, 1), 0);
        EXPECT_EQ(bFirst, 2) << "the input still stands on the first sub-block's length";
        ASSERT_EQ(HostFileSeek(hInput, 0), 0);
        EXPECT_EQ(VmGetHeld().nBlocks, 0u);
    }
    (void)HostFileClose(hInput);  // test clean-up
}

TEST_F(LzwDecoderTest, DeletingThroughTheReaderReleasesEverything)
{
    // The decoder's blocks go in its destructor, the object's memory (host
    // object memory here) through the classes' operator delete.
    FileHandle hInput = 0;
    ASSERT_EQ(HostFileOpenRead(WriteScratch("in", {0}).c_str(), &hInput), 0);
    void* pMemory = VmAllocPtr(sizeof(GifLzwDecoder));
    ASSERT_NE(pMemory, nullptr);
    const uint32_t nBefore = VmGetHeld().nBlocks;  // the object memory counts as one
    GifCodeReader* pReader = new (pMemory) GifLzwDecoder(hInput, 8, 16);
    EXPECT_EQ(VmGetHeld().nBlocks, nBefore + 4);
    delete pReader;
    EXPECT_EQ(VmCallCount(VM_OP_HostFreePtr), 1u);
    EXPECT_EQ(VmGetHeld().nBlocks, 0u);
    (void)HostFileClose(hInput);  // test clean-up
}

TEST_F(LzwDecoderTest, MinimumCodeSizeAboveElevenIsRefusedBeforeAnyBlock)
{
    // Sizes the tables cannot hold, and widths no GIF has.
    const std::pair<int, int> rows[] = {{12, 4}, {13, 4}, {255, 4}, {-1, 4}, {8, -1}, {8, 65536}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.first) + ", width " + std::to_string(row.second));
        VmResetControl();
        GifLzwDecoder decoder(0, row.first, row.second);
        EXPECT_EQ(decoder.GetStatus(), LzwResult::LZW_BAD_CODE);
        EXPECT_EQ(VmCallCount(VM_OP_HostAlloc), 0u);
        EXPECT_EQ(decoder.Start(), LzwResult::LZW_BAD_CODE);
    }
}

}  // namespace
