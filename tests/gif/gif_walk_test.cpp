// Sweeps over the header and the walk: every truncation of a file, every
// host call failing in turn. After each run nothing may be held and no
// temporary file left.
#include <functional>

#include "tests/gif/gif_fixture.h"

namespace {

using GifWalk = GifTest;

// Ends at the trailer before any image: every byte matters to the walk.
GifWriter NoImageGif()
{
    GifWriter w;
    w.Header("GIF89a")
        .Screen(3, 2, 0x81)
        .ColorTable(4)
        .GraphicControl(0x01, 2)
        .Comment("a comment")
        .Extension(0xFF, {{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'}, {1, 0, 0}})
        .Extension(0x01, {})
        .Trailer();
    return w;
}

// An image with a local table replacing the global one. *pnDataStart is
// the offset of the LZW minimum code size byte.
GifWriter ImageGif(size_t* pnDataStart)
{
    GifWriter w;
    w.Header("GIF89a").Screen(3, 2, 0x80).ColorTable(2).GraphicControl(0x01, 1).Image(0, 0, 3, 2, 0x81).ColorTable(4);
    *pnDataStart = w.Size();
    w.ImageData({0, 1, 2, 3, 2, 1}, 2).Trailer();
    return w;
}

TEST_F(GifWalk, EveryTruncation)
{
    const std::vector<uint8_t> noImage = NoImageGif().Bytes();
    for (size_t n = 0; n <= noImage.size(); ++n) {
        SCOPED_TRACE(testing::Message() << "first " << n << " bytes, no image");
        ResetHost();
        EXPECT_EQ(Import(GifWriter().Raw(noImage).Truncated(n)), n < noImage.size() ? END_OF_FILE_RETURNED : 0);
        EXPECT_TRUE(NothingHeld());
    }

    size_t nDataStart = 0;
    const std::vector<uint8_t> image = ImageGif(&nDataStart).Bytes();
    for (size_t n = 0; n <= image.size(); ++n) {
        SCOPED_TRACE(testing::Message() << "first " << n << " bytes, image data from " << nDataStart);
        ResetHost();
        const Status st = Import(GifWriter().Raw(image).Truncated(n));
        if (n < nDataStart) {
            EXPECT_EQ(st, END_OF_FILE_RETURNED);
        } else {
            // From here the decoding decides.
            EXPECT_TRUE(st == 0 || st == ERR_GIF_BAD_DATA || st == END_OF_FILE_RETURNED) << st;
        }
        EXPECT_TRUE(NothingHeld());
        EXPECT_TRUE(VmLiveTempFiles().empty());
    }
}

// Fails each failable host call of a run in turn. Within the first
// nStrict failable calls (the header and the walk), a failed read or
// allocation ends the import with its status and no read follows it; any
// other failed call (files opened, placeholders written, clean-up) ends it
// with its status or is one the import does not examine, which leaves the
// clean run's status.
void SweepFaults(uint32_t nStrict, uint32_t nCalls, Status stClean, const std::function<Status()>& run)
{
    const Status INJECTED = 0x2A07;  // a package whose text is never shown
    for (uint32_t n = 1; n <= nCalls; ++n) {
        SCOPED_TRACE(testing::Message() << "failable call " << n << " of " << nCalls);
        VmResetControl();
        VmCaptureMessages();
        VmSetTrace(true);
        VmFailAnyCall(n, INJECTED);
        const Status st = run();
        const std::vector<VmCall> trace = VmTrace();
        size_t nAt = 0;
        while (nAt < trace.size() && !trace[nAt].fInjected)
            ++nAt;
        ASSERT_LT(nAt, trace.size()) << "no call was failed";
        const VmOp nOp = trace[nAt].nOp;
        SCOPED_TRACE(VmOpName(nOp));
        if (n <= nStrict && (nOp == VM_OP_HostFileRead || nOp == VM_OP_HostAlloc)) {
            EXPECT_EQ(st, INJECTED);
            for (size_t i = nAt + 1; i < trace.size(); ++i)
                EXPECT_NE(trace[i].nOp, VM_OP_HostFileRead) << "a read after the failed one, call " << i;
        } else if (n <= nStrict) {
            EXPECT_TRUE(st == INJECTED || st == stClean) << st;
        }
        if (nOp == VM_OP_HostFileDelete) {
            // The host kept the temporary file; nothing is retried, so it is
            // the one thing left. Remove it for the next run.
            const std::vector<std::string> temps = VmLiveTempFiles();
            ASSERT_EQ(temps.size(), 1u);
            (void)HostFileDelete(temps[0].c_str());  // checked just below
        }
        EXPECT_TRUE(NothingHeld());
        EXPECT_TRUE(VmLiveTempFiles().empty());
    }
}

TEST_F(GifWalk, EveryHostCallFailing)
{
    const std::string sOut = Path("out.rec");
    for (int nFile = 0; nFile < 2; ++nFile) {
        size_t nDataStart = 0;
        const std::vector<uint8_t> gif = nFile == 0 ? NoImageGif().Bytes() : ImageGif(&nDataStart).Bytes();
        SCOPED_TRACE(nFile == 0 ? "no image" : "image with a local table");
        const std::string sIn = Input(gif);
        auto run = [&] {
            int32_t nWidth = 0;
            int32_t nHeight = 0;
            return ImportGIFExt(sOut.c_str(), IMPORT_NEW_FILE, 0, 0, sIn.c_str(), &nWidth, &nHeight);
        };

        // A clean run: how many failable calls there are, and where the
        // walk ends: at the trailer, or at the read of the local table (the
        // first failable call after the second palette allocation).
        ResetHost();
        VmSetTrace(true);
        const Status stClean = run();
        const uint32_t nCalls = VmFailableCallCount();
        uint32_t nStrict = nCalls;
        if (nFile == 1) {
            uint32_t nFailable = 0;
            int nAllocs = 0;
            for (const VmCall& call : VmTrace()) {
                if (!VmOpCanFail(call.nOp))
                    continue;
                ++nFailable;
                if (nAllocs == 2) {
                    nStrict = nFailable;
                    break;
                }
                if (call.nOp == VM_OP_HostAlloc)
                    ++nAllocs;
            }
            ASSERT_EQ(nAllocs, 2);
        } else {
            ASSERT_EQ(stClean, 0);
        }
        SweepFaults(nStrict, nCalls, stClean, run);
    }
}

}  // namespace
