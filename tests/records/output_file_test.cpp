// Opening the output file: new with the leading word, or appended to behind
// a pad byte.
#include "records/output_file.h"

#include "giffilter/giffilter.h"
#include "giffilter/velmora/velmora_status.h"
#include "tests/support/byte_compare.h"
#include "tests/support/host_fixture.h"

namespace {

// Drives OpenOutputFile, GetOutputPosition and WritePadIfOdd on scratch files, checking the
// reported position as well as the bytes left behind. Tests close the handle before they read the
// file back. Planned host failures show where an open stops and that the caller may still hold a
// handle afterwards.
class OutputFileTest : public HostTest {};

TEST_F(OutputFileTest, NewFileBeginsWithLeadingWord)
{
    std::string sOut = Path("new.rec");
    FileHandle hOut = 0;
    ASSERT_EQ(OpenOutputFile(sOut.c_str(), 1, &hOut), 0);
    uint32_t dwPos = 0;
    ASSERT_EQ(GetOutputPosition(hOut, &dwPos), 0);
    EXPECT_EQ(dwPos, 2u);
    (void)HostFileClose(hOut);
    EXPECT_TRUE(BytesEqual(ReadFileBytes(sOut), {0x01, 0x00}));
}

TEST_F(OutputFileTest, NewFileReplacesAnExistingOne)
{
    // The old content is longer than the leading word and odd in length, so a leftover tail or a
    // pad byte would show in the comparison.
    std::string sOut = WriteScratch("old.rec", std::vector<uint8_t>(51, 0xAA));
    FileHandle hOut = 0;
    ASSERT_EQ(OpenOutputFile(sOut.c_str(), 1, &hOut), 0);
    (void)HostFileClose(hOut);
    EXPECT_TRUE(BytesEqual(ReadFileBytes(sOut), {0x01, 0x00}));
}

TEST_F(OutputFileTest, ExistingFileIsPaddedToEven)
{
    struct Row {
        size_t nSize;
        uint32_t dwWantPos;
    };
    // Size 101 gets its pad at offset 101 and ends at 102. An empty file stays empty, since
    // appending writes no leading word.
    for (const Row& row : {Row{0, 0}, Row{100, 100}, Row{101, 102}, Row{1, 2}}) {
        SCOPED_TRACE(row.nSize);
        std::vector<uint8_t> old(row.nSize, 0x55);
        std::string sOut = WriteScratch("old.rec", old);
        FileHandle hOut = 0;
        ASSERT_EQ(OpenOutputFile(sOut.c_str(), 0, &hOut), 0);
        uint32_t dwPos = 0;
        ASSERT_EQ(GetOutputPosition(hOut, &dwPos), 0);
        EXPECT_EQ(dwPos, row.dwWantPos);
        (void)HostFileClose(hOut);
        if (row.nSize % 2)
            old.push_back(0x3F);
        EXPECT_TRUE(BytesEqual(ReadFileBytes(sOut), old));
    }
}

TEST_F(OutputFileTest, AppendingToAMissingFileCreatesNothing)
{
    std::string sOut = Path("missing.rec");
    FileHandle hOut = 0;
    EXPECT_EQ(OpenOutputFile(sOut.c_str(), 0, &hOut), VM_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(hOut, 0u);
    EXPECT_FALSE(FileExists(sOut));
}

TEST_F(OutputFileTest, FailedSizeQueryOrSeekWritesNothing)
{
    for (VmOp nOp : {VM_OP_HostFileSize, VM_OP_HostFileSeek}) {
        SCOPED_TRACE(VmOpName(nOp));
        VmResetControl();
        // Three bytes would call for a pad, so an open that carried on after the failure would
        // leave a fourth byte, 0x3F.
        std::string sOut = WriteScratch("odd.rec", {1, 2, 3});
        VmFailCall(nOp, 1, VM_ERR_IO);
        FileHandle hOut = 0;
        EXPECT_EQ(OpenOutputFile(sOut.c_str(), 0, &hOut), VM_ERR_IO);
        ASSERT_NE(hOut, 0u);  // open: the caller closes it
        (void)HostFileClose(hOut);
        EXPECT_TRUE(BytesEqual(ReadFileBytes(sOut), {1, 2, 3}));
    }
}

TEST_F(OutputFileTest, PadOnlyAtOddPositions)
{
    std::string sOut = Path("pad.rec");
    FileHandle hOut = 0;
    ASSERT_EQ(HostFileCreate(sOut.c_str(), 1, &hOut), 0);
    // The position is the caller's count, not the file's: the file is still empty, and 7 below
    // puts one byte at offset 0.
    uint32_t dwPos = 4;
    EXPECT_EQ(WritePadIfOdd(hOut, &dwPos), 0);
    EXPECT_EQ(dwPos, 4u);
    dwPos = 7;
    EXPECT_EQ(WritePadIfOdd(hOut, &dwPos), 0);
    EXPECT_EQ(dwPos, 8u);
    // A pad that cannot be written is reported, and not counted.
    VmFailCall(VM_OP_HostFileWrite, 2, VM_ERR_DISK_FULL);
    // The call at 4 wrote nothing and the one at 7 made the first write, so this pad is the
    // second.
    dwPos = 9;
    EXPECT_EQ(WritePadIfOdd(hOut, &dwPos), VM_ERR_DISK_FULL);
    EXPECT_EQ(dwPos, 9u);
    (void)HostFileClose(hOut);
    EXPECT_TRUE(BytesEqual(ReadFileBytes(sOut), {0x3F}));
}

}  // namespace
