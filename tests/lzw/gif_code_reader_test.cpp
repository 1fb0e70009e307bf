// The code reader: LSB-first codes across sub-block seams, a full sub-block,
// and the end of the data.
#include "lzw/gif_code_reader.h"

#include <random>

#include <gtest/gtest.h>

#include "testing/gif_writer/gif_writer.h"
#include "tests/support/code_stream.h"
#include "tests/support/host_fixture.h"

namespace {

typedef GifCodeReader TestReader;

class CodeReaderTest : public HostTest {
protected:
    // Opens bytes (sub-blocks) as the reader's input.
    FileHandle Open(const std::vector<uint8_t>& bytes)
    {
        FileHandle hFile = 0;
        EXPECT_EQ(HostFileOpenRead(WriteScratch("in" + std::to_string(m_nFiles++), bytes).c_str(), &hFile), 0);
        m_files.push_back(hFile);
        return hFile;
    }
    void TearDown() override
    {
        for (FileHandle hFile : m_files)
            (void)HostFileClose(hFile);  // test clean-up
        HostTest::TearDown();
    }
    std::vector<FileHandle> m_files;
    int m_nFiles = 0;
};

TEST_F(CodeReaderTest, TakesBitsLeastSignificantFirst)
{
    // 0x44 0x01 = 0100'0100 0000'0001: at width 3 the low bits first give
    // 100 (4), 000 (0), then bits 6-7 of the first byte and bit 0 of the
    // second: 1, 0, 1 -> 5.
    TestReader reader(Open({2, 0x44, 0x01, 0}), 3);
    EXPECT_EQ(reader.ReadCode(), 4);
    EXPECT_EQ(reader.ReadCode(), 0);
    EXPECT_EQ(reader.ReadCode(), 5);
    EXPECT_EQ(reader.LastCode(), 5);
}

TEST_F(CodeReaderTest, JoinsSubBlocksWithoutSeam)
{
    // 259 = 0x103 at width 9, in one sub-block of 2 and in two of 1.
    TestReader one(Open({2, 0x03, 0x01, 0}), 9);
    TestReader two(Open({1, 0x03, 1, 0x01, 0}), 9);
    EXPECT_EQ(one.ReadCode(), 259);
    EXPECT_EQ(two.ReadCode(), 259);
}

TEST_F(CodeReaderTest, CodesThroughAFullSubBlockAndOn)
{
    // 255 bytes hold 170 codes of 12 bits, the 171st comes from the next
    // sub-block.
    std::vector<uint8_t> data(255 + 3, 0xA5);
    FileHandle hInput = Open(SubBlocks(data));
    TestReader reader(hInput, 12);
    EXPECT_EQ(reader.ReadCode(), 0x5A5);
    for (int n = 1; n < 170; ++n)
        ASSERT_GE(reader.ReadCode(), 0);
    EXPECT_GE(reader.ReadCode(), 0);
}

TEST_F(CodeReaderTest, EndOfDataExhaustsTheReader)
{
    struct Row {
        const char* pszName;
        std::vector<uint8_t> bytes;
        int nGood;  // 9-bit codes read before -1
    };
    const Row rows[] = {
        {"input ends inside a code", {2, 0xFF, 0xFF}, 1},
        {"input ends inside a sub-block", {4, 0xFF, 0xFF}, 0},
        {"terminator after one code", {2, 0xFF, 0xFF, 0, 2, 0xFF, 0xFF}, 1},
        {"no sub-block at all", {0, 2, 0xFF, 0xFF}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        TestReader reader(Open(row.bytes), 9);
        for (int n = 0; n < row.nGood; ++n)
            EXPECT_EQ(reader.ReadCode(), 0x1FF);
        EXPECT_EQ(reader.ReadCode(), -1);
        VmSetTrace(true);
        EXPECT_EQ(reader.ReadCode(), -1);
        EXPECT_TRUE(VmTrace().empty()) << "an exhausted reader leaves the input alone";
        VmSetTrace(false);
    }
}

TEST_F(CodeReaderTest, FailedReadExhaustsTheReader)
{
    TestReader reader(Open({1, 0x12, 1, 0x34, 0}), 8);
    EXPECT_EQ(reader.ReadCode(), 0x12);
    VmFailCall(VM_OP_HostFileRead, VmCallCount(VM_OP_HostFileRead) + 2, 0x1D05);  // the second sub-block's data
    EXPECT_EQ(reader.ReadCode(), -1);
    EXPECT_EQ(reader.ReadCode(), -1);
}

// The reader assembles codes a byte at a time; a bit-at-a-time reader over
// the same input must see the same codes, for any widths and any sub-block
// sizes.
TEST_F(CodeReaderTest, MatchesBitAtATimeReference)
{
    std::mt19937 rng(1234);
    for (int nRun = 0; nRun < 40; ++nRun) {
        SCOPED_TRACE(nRun);
        std::vector<uint8_t> data(rng() % 2000);
        for (uint8_t& b : data)
            b = static_cast<uint8_t>(rng());
        std::vector<int> sizes;
        for (int n = 0; n < 5; ++n)
            sizes.push_back(1 + static_cast<int>(rng() % 255));
        const std::vector<uint8_t> bytes = SubBlocks(data, sizes, rng() % 2 == 0);
        FileHandle hOurs = Open(bytes);
        FileHandle hTheirs = Open(bytes);
        TestReader ours(hOurs, 2);
        ReferenceCodeReader theirs(hTheirs, 2);
        for (;;) {
            const int nWidth = 1 + static_cast<int>(rng() % 12);
            ours.SetCodeWidth(nWidth);
            theirs.SetWidth(nWidth);
            const int nOurs = ours.ReadCode();
            const int nTheirs = theirs.ReadCode();
            ASSERT_EQ(nOurs, nTheirs) << "width " << nWidth;
            if (nOurs < 0)
                break;
            ASSERT_EQ(ours.LastCode(), nOurs);
        }
    }
}

}  // namespace
