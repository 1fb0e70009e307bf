// Decoding as the whole bitmap import sees it: ImportGIFExt over encoded
// images, image data cut anywhere, and the decoder's blocks not obtained.
// (The pixel file is not visible here; the driver tests check indices.)
#include <gtest/gtest.h>

#include "giffilter/giffilter.h"
#include "giffilter/velmora/velmora_status.h"
#include "testing/gif_writer/gif_writer.h"
#include "tests/support/byte_compare.h"
#include "tests/support/code_stream.h"
#include "tests/support/host_fixture.h"

namespace {

typedef std::vector<uint8_t> Bytes;

class ImportDecodeTest : public HostTest {
protected:
    Status Import(const Bytes& gif)
    {
        const std::string sIn = WriteScratch("in.gif", gif);
        const std::string sOut = Path("out.rec");
        int32_t nWidth = 0;
        int32_t nHeight = 0;
        return ImportGIFExt(sOut.c_str(), IMPORT_NEW_FILE, 0, 0, sIn.c_str(), &nWidth, &nHeight);
    }
};

struct TestGif {
    Bytes gif;
    size_t nDataStart = 0;  // offset of the minimum code size byte
    size_t nNeeded = 0;     // image data bytes the decoding needs
};

// A GIF of one image with a global table of 2^nBits colours.
TestGif MakeGif(int nWidth, int nHeight, int nBits, bool fInterlaced, const LzwOptions& lzw = LzwOptions(),
                const std::vector<int>& sizes = {255})
{
    Bytes raster(static_cast<size_t>(nWidth) * nHeight);
    for (size_t n = 0; n < raster.size(); ++n)
        raster[n] = static_cast<uint8_t>((n * 7 + n / 13) % (1u << nBits));
    const Bytes ordered = fInterlaced ? InterlaceRaster(raster, nWidth, nHeight) : raster;
    const int nMin = nBits < 2 ? 2 : nBits;
    TestGif t;
    GifWriter w;
    w.Header("GIF89a")
        .Screen(static_cast<uint16_t>(nWidth), static_cast<uint16_t>(nHeight), static_cast<uint8_t>(0x80 | (nBits - 1)))
        .ColorTable(1 << nBits)
        .Image(0, 0, static_cast<uint16_t>(nWidth), static_cast<uint16_t>(nHeight), fInterlaced ? 0x40 : 0x00);
    t.nDataStart = w.Size();
    ImageDataOptions data;
    data.subBlockSizes = sizes;
    w.ImageData(ordered, nMin, lzw, data).Trailer();
    t.gif = w.Bytes();
    t.nNeeded = NeededImageDataEnd(LzwEncodeCodes(ordered, nMin, lzw), sizes);
    return t;
}

TEST_F(ImportDecodeTest, EncodedImagesImport)
{
    LzwOptions deferred;
    deferred.fDeferredClear = true;
    LzwOptions clearEvery;
    clearEvery.nClearEvery = 50;
    struct Row {
        const char* pszName;
        int nWidth, nHeight, nBits;
        bool fInterlaced;
        LzwOptions lzw;
    };
    const Row rows[] = {
        {"1 bit", 33, 17, 1, false, {}},
        {"4 bits interlaced", 64, 41, 4, true, clearEvery},
        {"8 bits deferred clear", 400, 300, 8, false, deferred},
        {"8 bits interlaced deferred clear", 300, 200, 8, true, deferred},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        EXPECT_EQ(Import(MakeGif(row.nWidth, row.nHeight, row.nBits, row.fInterlaced, row.lzw).gif), 0);
        EXPECT_TRUE(NothingHeld());
        EXPECT_TRUE(VmLiveTempFiles().empty());
    }
}

TEST_F(ImportDecodeTest, ImageDataCutAnywhere)
{
    // Cut inside the image data before the sub-block that completes the
    // last code the image needs: bad data. From there on (the end code, the
    // terminator, the trailer) nothing the decoding needs is missing.
    const TestGif t = MakeGif(30, 20, 4, true, LzwOptions(), {10, 7});
    ASSERT_LT(t.nDataStart + t.nNeeded, t.gif.size());
    for (size_t nCut = t.nDataStart + 1; nCut <= t.gif.size(); ++nCut) {
        SCOPED_TRACE(nCut);
        VmResetControl();
        VmCaptureMessages();
        const Status st = Import(Bytes(t.gif.begin(), t.gif.begin() + nCut));
        EXPECT_EQ(st, nCut < t.nDataStart + t.nNeeded ? ERR_GIF_BAD_DATA : 0);
        ASSERT_TRUE(NothingHeld());
        ASSERT_TRUE(VmLiveTempFiles().empty());
    }
}

TEST_F(ImportDecodeTest, FailedSeekOfAnInterlacedRowFailsTheImport)
{
    // A row written after a failed seek lands wherever the pixel file
    // stands, so the picture would be wrong: the import fails with the
    // seek's status, converts nothing and leaves what an import whose
    // image data end early leaves (the two placeholders).
    const int nHeight = 20;
    const TestGif t = MakeGif(30, nHeight, 4, true);
    const std::string sOut = Path("out.rec");
    ASSERT_EQ(Import(Bytes(t.gif.begin(), t.gif.begin() + static_cast<std::ptrdiff_t>(t.nDataStart + 3))),
              ERR_GIF_BAD_DATA);
    const Bytes placeholders = ReadFileBytes(sOut);

    // The import's first seeks are the pixel file's, one a row: the output
    // is new and only seeks after the conversion.
    VmResetControl();
    VmSetTrace(true);
    ASSERT_EQ(Import(t.gif), 0);
    ASSERT_GT(ReadFileBytes(sOut).size(), placeholders.size());
    std::string sPixels;  // "file=0x..." of the file whose size is set
    std::vector<std::string> seeks;
    for (const VmCall& call : VmTrace()) {
        if (call.nOp == VM_OP_HostFileSetSize)
            sPixels = call.sArgs.substr(0, call.sArgs.find(' '));
        else if (call.nOp == VM_OP_HostFileSeek)
            seeks.push_back(call.sArgs.substr(0, call.sArgs.find(' ')));
    }
    ASSERT_GE(seeks.size(), static_cast<size_t>(nHeight));
    for (int n = 0; n < nHeight; ++n)
        ASSERT_EQ(seeks[static_cast<size_t>(n)], sPixels) << n;

    struct Row {
        const char* pszName;
        uint32_t nSeek;
        Status nInjected, nWant;
    };
    const Row rows[] = {
        {"row 0 (raster row 0)", 1, VM_ERR_IO, VM_ERR_IO | STATUS_REPORTED},
        {"row 1 (raster row 8)", 2, VM_ERR_IO, VM_ERR_IO | STATUS_REPORTED},
        {"row 1, a status outside the host's packages", 2, 0x2B07, 0x2B07},
        {"the last row", nHeight, VM_ERR_DISK_FULL, VM_ERR_DISK_FULL | STATUS_REPORTED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        VmResetControl();
        VmCaptureMessages();
        VmFailCall(VM_OP_HostFileSeek, row.nSeek, row.nInjected);
        EXPECT_EQ(Import(t.gif), row.nWant);
        EXPECT_EQ(VmCallCount(VM_OP_HostConvertBitmap), 0u);
        EXPECT_EQ(VmMessages().size(), (row.nWant & STATUS_REPORTED) ? 1u : 0u);
        EXPECT_TRUE(BytesEqual(ReadFileBytes(sOut), placeholders));
        EXPECT_TRUE(NothingHeld());
        EXPECT_TRUE(VmLiveTempFiles().empty());
    }
}

TEST_F(ImportDecodeTest, DecoderBlocksNotObtainedGiveStatusEight)
{
    const Bytes gif = MakeGif(20, 10, 3, false).gif;
    // Which HostAlloc calls of an import are the decoder's: those after the
    // driver's row buffer, the first TAG_ROW_BUFFER block.
    VmSetTrace(true);
    ASSERT_EQ(Import(gif), 0);
    std::vector<std::string> allocs;
    for (const VmCall& call : VmTrace())
        if (call.nOp == VM_OP_HostAlloc)
            allocs.push_back(call.sArgs);
    size_t nRowBuffer = 0;
    while (nRowBuffer < allocs.size() && allocs[nRowBuffer].rfind("tag=0x1d02", 0) != 0)
        ++nRowBuffer;
    ASSERT_LT(nRowBuffer + 4, allocs.size());
    for (uint32_t n = 1; n <= 4; ++n) {
        SCOPED_TRACE(allocs[nRowBuffer + n]);
        VmResetControl();
        VmCaptureMessages();
        VmFailCall(VM_OP_HostAlloc, static_cast<uint32_t>(nRowBuffer + 1 + n), VM_ERR_NO_MEMORY);
        EXPECT_EQ(Import(gif), 8) << "LZW_NO_MEMORY, returned as it is";
        EXPECT_TRUE(VmMessages().empty());
        EXPECT_TRUE(NothingHeld());
        EXPECT_TRUE(VmLiveTempFiles().empty());
    }
    // The driver's own row buffer fails with the host's status.
    VmResetControl();
    VmCaptureMessages();
    VmFailCall(VM_OP_HostAlloc, static_cast<uint32_t>(nRowBuffer + 1), VM_ERR_NO_MEMORY);
    EXPECT_EQ(Import(gif), VM_ERR_NO_MEMORY | STATUS_REPORTED);
}

}  // namespace
