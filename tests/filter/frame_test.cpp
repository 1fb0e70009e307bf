// The frame of an import: the order of its first steps, what a failure
// leaves in the output, and the one clean-up on every path.
#include "giffilter/giffilter.h"
#include "giffilter/velmora/velmora.h"
#include "tests/support/byte_compare.h"
#include "tests/support/host_fixture.h"

namespace {

class FrameTest : public HostTest {
protected:
    // What a bitmap import leaves when it fails after both placeholders:
    // the GraphicRecord (28 bytes) and the zeroed BitmapHeaderRecord (38).
    static std::vector<uint8_t> Placeholders()
    {
        std::vector<uint8_t> graphic(28, 0);
        graphic[0] = 0x99;
        graphic[2] = 28;
        graphic[24] = 2;
        std::vector<uint8_t> header(38, 0);
        header[0] = 0x95;
        header[2] = 38;
        graphic.insert(graphic.end(), header.begin(), header.end());
        return graphic;
    }
};

const std::vector<uint8_t> kNotGif = {'P', 'N', 'G', '!', 0, 0, 0, 0, 0, 0, 0, 0, 0};

TEST_F(FrameTest, MissingInputLeavesNoOutput)
{
    std::string sOut = Path("out.rec");
    std::string sIn = Path("missing.gif");
    int32_t nW = 7, nH = 9;
    EXPECT_EQ(ImportGIFExt(sOut.c_str(), IMPORT_NEW_FILE, VmHostModule(), 0, sIn.c_str(), &nW, &nH),
              VM_ERR_FILE_NOT_FOUND | STATUS_REPORTED);
    EXPECT_FALSE(FileExists(sOut));
    EXPECT_EQ(nW, 7);
    EXPECT_EQ(nH, 9);
    ASSERT_EQ(VmMessages().size(), 1u);
    EXPECT_EQ(VmMessages()[0].nStyle, 0);
    EXPECT_EQ(ImportGIF(sOut.c_str(), IMPORT_NEW_FILE | IMPORT_EMBED_GIF, VmHostModule(), 0, sIn.c_str()),
              VM_ERR_FILE_NOT_FOUND | STATUS_REPORTED);
    EXPECT_FALSE(FileExists(sOut));
}

TEST_F(FrameTest, FailureAfterPlaceholdersLeavesThemInNewFile)
{
    std::string sIn = WriteScratch("in.gif", kNotGif);
    std::string sOut = Path("out.rec");
    int32_t nW = 0, nH = 0;
    EXPECT_EQ(ImportGIFExt(sOut.c_str(), IMPORT_NEW_FILE, VmHostModule(), 0, sIn.c_str(), &nW, &nH), ERR_GIF_NOT_GIF);
    std::vector<uint8_t> want = {0x01, 0x00};
    std::vector<uint8_t> records = Placeholders();
    want.insert(want.end(), records.begin(), records.end());
    EXPECT_TRUE(BytesEqual(ReadFileBytes(sOut), want));
    EXPECT_EQ(nW, 0);  // unchanged: no conversion took place
    EXPECT_EQ(nH, 0);
    EXPECT_TRUE(VmMessages().empty());
    EXPECT_EQ(VmCallCount(VM_OP_HostTempFileCreate), 1u);
    EXPECT_EQ(VmCallCount(VM_OP_HostFileDelete), 1u);
}

TEST_F(FrameTest, AppendedImportKeepsEarlierBytesBehindAPad)
{
    std::string sIn = WriteScratch("in.gif", kNotGif);
    std::vector<uint8_t> old = {1, 2, 3, 4, 5};
    std::string sOut = WriteScratch("out.rec", old);
    int32_t nW = 0, nH = 0;
    // Flags other than IMPORT_NEW_FILE are ignored by the bitmap import,
    // IMPORT_EMBED_GIF included, and dwReserved is never read.
    EXPECT_EQ(ImportGIFExt(sOut.c_str(), 0xFFFFFFFEu, VmHostModule(), 0xDEADBEEF, sIn.c_str(), &nW, &nH),
              ERR_GIF_NOT_GIF);
    std::vector<uint8_t> want = old;
    want.push_back(0x3F);
    std::vector<uint8_t> records = Placeholders();
    want.insert(want.end(), records.begin(), records.end());
    EXPECT_TRUE(BytesEqual(ReadFileBytes(sOut), want));
}

TEST_F(FrameTest, UnwritableOutputIsReportedAndInputReleased)
{
    std::string sIn = WriteScratch("in.gif", kNotGif);
    std::string sOut = Path("no-such-folder/out.rec");
    int32_t nW = 0, nH = 0;
    Status st = ImportGIFExt(sOut.c_str(), IMPORT_NEW_FILE, VmHostModule(), 0, sIn.c_str(), &nW, &nH);
    EXPECT_EQ(st, VM_ERR_FILE_NOT_FOUND | STATUS_REPORTED);
    EXPECT_EQ(VmCallCount(VM_OP_HostFileClose), 1u);  // the input
}

TEST_F(FrameTest, FullDiskIsReported)
{
    std::string sIn = WriteScratch("in.gif", kNotGif);
    int32_t nW = 0, nH = 0;
    // Appending to a device that takes no bytes: the first record's write
    // reports the full disk.
    Status st = ImportGIFExt("/dev/full", 0, VmHostModule(), 0, sIn.c_str(), &nW, &nH);
    EXPECT_EQ(st, VM_ERR_DISK_FULL | STATUS_REPORTED);
    ASSERT_EQ(VmMessages().size(), 1u);
    char szWant[256];
    ASSERT_GT(HostLoadString(VmHostModule(), VM_ERR_DISK_FULL, szWant, sizeof szWant), 0);
    EXPECT_EQ(VmMessages()[0].sText, szWant);
}

// Every failable host call of a failing import, made to fail in turn: the
// import returns the injected status (mapped) unless the call is one whose
// status is not examined, and nothing is held afterwards.
TEST_F(FrameTest, EveryHostCallFailingInTurn)
{
    std::string sIn = WriteScratch("in.gif", kNotGif);
    std::string sOut = Path("out.rec");
    int32_t nW = 0, nH = 0;
    VmResetControl();
    ASSERT_EQ(ImportGIFExt(sOut.c_str(), IMPORT_NEW_FILE, VmHostModule(), 0, sIn.c_str(), &nW, &nH), ERR_GIF_NOT_GIF);
    const uint32_t nCalls = VmFailableCallCount();
    ASSERT_GT(nCalls, 5u);

    const Status nInjected = 0x1E77;  // no text: reported as #30:119
    for (uint32_t n = 1; n <= nCalls; ++n) {
        SCOPED_TRACE(n);
        VmResetControl();
        VmCaptureMessages();
        VmSetTrace(true);
        VmFailAnyCall(n, nInjected);
        Status st = ImportGIFExt(sOut.c_str(), IMPORT_NEW_FILE, VmHostModule(), 0, sIn.c_str(), &nW, &nH);
        std::vector<VmCall> trace = VmTrace();
        std::string sFailed;
        for (const VmCall& call : trace)
            if (call.fInjected)
                sFailed = VmOpName(call.nOp);
        SCOPED_TRACE(sFailed);
        if (sFailed == "HostFileClose" || sFailed == "HostFileDelete") {
            // Not examined after a failure: the clean-up's calls.
            EXPECT_EQ(st, ERR_GIF_NOT_GIF);
        } else {
            EXPECT_EQ(st, nInjected | STATUS_REPORTED);
            ASSERT_EQ(VmMessages().size(), 1u);
            EXPECT_EQ(VmMessages()[0].sText, "#30:119");
        }
        // A failed delete leaves the temporary file: the only thing allowed
        // to stay, and removed here so that the next run starts clean.
        if (sFailed == "HostFileDelete") {
            std::vector<std::string> live = VmLiveTempFiles();
            ASSERT_EQ(live.size(), 1u);
            (void)HostFileDelete(live[0].c_str());
        }
        EXPECT_TRUE(NothingHeld());
    }
}

}  // namespace
