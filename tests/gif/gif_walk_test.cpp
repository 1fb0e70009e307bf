// Sweeps over the header and the walk: every truncation of a file, every
// host call failing in turn. After each run nothing may be held and no
// temporary file left. And what the walk (gif/gif_walk.h) says of where it
// ended, which gifimport info gives as its verdict.
#include "gif/gif_walk.h"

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

// Every prefix of a GIF: the walk ends in the piece the cut falls in, at
// that piece's start, and the observer has seen the extensions read to
// their terminator before it, once each and in file order, as the walk
// describes them.
TEST_F(GifWalk, EveryPrefixEndsInThePieceItCuts)
{
    struct Piece {
        GifPiece nPiece;
        size_t nStart;
    };
    std::vector<Piece> pieces;
    GifWriter w;
    auto Add = [&](GifPiece nPiece) { pieces.push_back({nPiece, w.Size()}); };
    Add(GIF_PIECE_HEADER);
    w.Header("GIF89a");
    Add(GIF_PIECE_SCREEN);
    w.Screen(3, 2, 0x80);
    Add(GIF_PIECE_GLOBAL_TABLE);
    w.ColorTable(2);
    // A graphic control, then a comment of two sub-blocks: the introducer,
    // the label, each sub-block (its length byte and data), the terminator.
    Add(GIF_PIECE_INTRODUCER);
    w.Raw({0x21});
    Add(GIF_PIECE_LABEL);
    w.Raw({0xF9});
    Add(GIF_PIECE_SUB_BLOCK);
    w.Raw({4, 0x01, 0, 0, 1});
    Add(GIF_PIECE_SUB_BLOCK);
    w.Raw({0});
    Add(GIF_PIECE_INTRODUCER);
    w.Raw({0x21});
    Add(GIF_PIECE_LABEL);
    w.Raw({0xFE});
    Add(GIF_PIECE_SUB_BLOCK);
    w.Raw({2, 'a', 'b'});
    Add(GIF_PIECE_SUB_BLOCK);
    w.Raw({1, 'c'});
    Add(GIF_PIECE_SUB_BLOCK);
    w.Raw({0});
    Add(GIF_PIECE_INTRODUCER);
    const size_t nImageAt = w.Size();
    w.Raw({0x2C});
    Add(GIF_PIECE_DESCRIPTOR);
    w.Raw({0, 0, 0, 0, 3, 0, 2, 0, 0x81});
    Add(GIF_PIECE_LOCAL_TABLE);
    w.ColorTable(4);
    const size_t nDataAt = w.Size();
    const std::vector<uint8_t> gif = w.ImageData({0, 1, 2, 3, 2, 1}, 2).Trailer().Bytes();
    const size_t nGraphicControlEnd = 27;  // the terminators' ends
    const size_t nCommentEnd = 35;
    ASSERT_EQ(nImageAt, nCommentEnd);

    struct Seen {
        std::vector<GifExtension> extensions;
        static void Add(void* pContext, const GifExtension* pExtension)
        {
            static_cast<Seen*>(pContext)->extensions.push_back(*pExtension);
        }
    };
    for (size_t n = 0; n <= gif.size(); ++n) {
        SCOPED_TRACE(testing::Message() << "first " << n << " bytes");
        ResetHost();
        HostInput in(Input(GifWriter().Raw(gif).Truncated(n)));
        Seen seen;
        const GifWalkObserver observer = {Seen::Add, &seen};
        GifFirstImage image;
        MemHandle hPalette = 0;
        const Status st = WalkToFirstImage(in.Gif(), &observer, &image, &hPalette);
        if (hPalette != 0)
            HostFree(hPalette);
        EXPECT_EQ(VmGetHeld().nBlocks, 0u) << "a block besides the one palette";

        const size_t nSeen = n >= nCommentEnd ? 2 : n >= nGraphicControlEnd ? 1 : 0;
        ASSERT_EQ(seen.extensions.size(), nSeen);
        EXPECT_EQ(image.nExtensions, nSeen);
        if (nSeen >= 1) {
            const GifExtension& gce = seen.extensions[0];
            EXPECT_EQ(gce.dwOffset, 19u);
            EXPECT_EQ(+gce.bLabel, 0xF9);
            EXPECT_EQ(gce.nSubBlocks, 1u);
            EXPECT_EQ(gce.dwDataBytes, 4u);
            EXPECT_EQ(gce.nFirstLength, 4);
            EXPECT_TRUE(BytesEqual({gce.abFirst[0], gce.abFirst[1], gce.abFirst[2], gce.abFirst[3]}, {1, 0, 0, 1}));
            EXPECT_EQ(gce.fComplete, 1);
        }
        if (nSeen == 2) {
            const GifExtension& comment = seen.extensions[1];
            EXPECT_EQ(comment.dwOffset, 27u);
            EXPECT_EQ(comment.nSubBlocks, 2u);
            EXPECT_EQ(comment.dwDataBytes, 3u);
            EXPECT_EQ(comment.nFirstLength, 2);
            EXPECT_TRUE(BytesEqual({comment.abFirst[0], comment.abFirst[1], comment.abFirst[2]}, {'a', 'b', 0}));
            EXPECT_EQ(comment.dwSubBlockOffset, 34u);  // the terminator
        }

        if (n >= nDataAt) {
            // The image is reached; the input stands at its data.
            EXPECT_EQ(st, 0);
            EXPECT_EQ(image.fImage, 1);
            EXPECT_EQ(in.Gif()->dwPosition, nDataAt);
            EXPECT_EQ(image.nPiece, GIF_PIECE_LOCAL_TABLE);
            EXPECT_EQ(image.dwDecidedAt, nImageAt);
            EXPECT_EQ(image.dwImageOffset, nImageAt);
            EXPECT_EQ(+image.image.nWidth, 3);
            EXPECT_EQ(image.nTableInUse, GIF_TABLE_LOCAL);
            EXPECT_EQ(image.nColorCount, 4);
            EXPECT_EQ(image.nTransparent, 1);
            continue;
        }
        size_t i = 0;
        while (i + 1 < pieces.size() && pieces[i + 1].nStart <= n)
            ++i;
        EXPECT_EQ(st, VM_ERR_END_OF_FILE);
        EXPECT_EQ(image.fImage, 0);
        EXPECT_EQ(image.nPiece, pieces[i].nPiece);
        EXPECT_EQ(image.dwPieceOffset, pieces[i].nStart);
        EXPECT_EQ(image.dwDecidedAt, pieces[i].nStart);
        EXPECT_EQ(image.nTableInUse, n >= 19 ? GIF_TABLE_GLOBAL : GIF_TABLE_NONE);
        EXPECT_EQ(image.nColorCount, n >= 19 ? 2 : 0);
        if (image.nPiece == GIF_PIECE_SUB_BLOCK) {
            EXPECT_EQ(image.extension.dwOffset, pieces[i].nStart < nGraphicControlEnd ? 19u : 27u);
        }
    }
}

}  // namespace
