// The decode driver: what the pixel file holds for sequential and
// interlaced images, round trips through the test GIF writer's encoder,
// truncation, faults of every host call, and images far larger than their
// data.
#include "lzw/decode_driver.h"

#include <algorithm>
#include <chrono>
#include <random>

#include <gtest/gtest.h>

#include "giffilter/giffilter.h"
#include "testing/gif_writer/gif_writer.h"
#include "tests/support/byte_compare.h"
#include "tests/support/code_stream.h"
#include "tests/support/host_fixture.h"

namespace {

typedef std::vector<uint8_t> Bytes;

constexpr Status INJECTED = 0x1D07;

struct DriverRun {
    Status st = 0;
    Bytes pixels;
};

class DecodeDriverTest : public HostTest {
protected:
    // Runs DecodeImageToFile over imageData (from the minimum code size
    // byte on) into a fresh pixel file, and returns the status and what the
    // file holds. When fSweep, the nthFailure-th failable host call made by
    // the decoding fails.
    DriverRun Run(const Bytes& imageData, int nWidth, int nHeight, int fInterlaced, uint32_t nthFailure = 0,
                  bool fReadBack = true)
    {
        DriverRun run;
        FileHandle hInput = 0;
        FileHandle hPixels = 0;
        const std::string sPixels = Path("pixels" + std::to_string(m_nRuns));
        EXPECT_EQ(HostFileOpenRead(WriteScratch("in" + std::to_string(m_nRuns++), imageData).c_str(), &hInput), 0);
        EXPECT_EQ(HostFileCreate(sPixels.c_str(), 1, &hPixels), 0);
        if (nthFailure != 0)
            VmFailAnyCall(VmFailableCallCount() + nthFailure, INJECTED);
        run.st = DecodeImageToFile(hInput, hPixels, nWidth, nHeight, fInterlaced);
        VmResetControl();
        (void)HostFileClose(hInput);   // test clean-up
        (void)HostFileClose(hPixels);  // test clean-up
        if (fReadBack)
            run.pixels = ReadFileBytes(sPixels);
        return run;
    }
    int m_nRuns = 0;
};

// Indices of nBits bits per pixel: random, or in runs and gradients that
// make long strings.
Bytes MakeIndices(int nWidth, int nHeight, int nBits, bool fRandom, uint32_t nSeed)
{
    std::mt19937 rng(nSeed);
    const int nColors = 1 << nBits;
    Bytes indices(static_cast<size_t>(nWidth) * nHeight);
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
            indices[static_cast<size_t>(y) * nWidth + x] =
                static_cast<uint8_t>(fRandom ? rng() % nColors : ((x / 7) ^ (y / 3)) % nColors);
    return indices;
}

int MinCodeSize(int nBits)
{
    return nBits < 2 ? 2 : nBits;
}

TEST(InterlaceOrder, RowsInPassOrder)
{
    const std::vector<std::pair<int, std::vector<int>>> rows = {
        {1, {0}},
        {2, {0, 1}},
        {3, {0, 2, 1}},
        {4, {0, 2, 1, 3}},
        {5, {0, 4, 2, 1, 3}},
        {8, {0, 4, 2, 6, 1, 3, 5, 7}},
        {9, {0, 8, 4, 2, 6, 1, 3, 5, 7}},
        {11, {0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        InterlaceState state = {123, 3};
        std::vector<int> have;
        for (int n = 0; n < row.first; ++n)
            have.push_back(NextInterlacedRow(row.first, n == 0, &state));
        EXPECT_EQ(have, row.second);
    }
    // Every height up to a few thousand: each row exactly once, in the
    // writer's interlaced order.
    for (int nHeight = 1; nHeight <= 3000; nHeight += (nHeight < 40 ? 1 : 97)) {
        InterlaceState state = {0, 0};
        std::vector<int> have;
        for (int n = 0; n < nHeight; ++n)
            have.push_back(NextInterlacedRow(nHeight, n == 0, &state));
        ASSERT_EQ(have, InterlacedRowOrder(nHeight)) << nHeight;
        ASSERT_LE(state.nPass, 3);
    }
}

TEST_F(DecodeDriverTest, RoundTrips)
{
    struct Row {
        const char* pszName;
        int nWidth;
        int nHeight;
        int nBits;
        bool fRandom;
        int fInterlaced;
        LzwOptions lzw;
        std::vector<int> sizes;
    };
    LzwOptions clearEvery;
    clearEvery.nClearEvery = 100;
    LzwOptions deferred;
    deferred.fDeferredClear = true;
    LzwOptions literal;
    literal.fLiteral = true;
    LzwOptions noEnd;
    noEnd.fEndCode = false;
    LzwOptions noFirstClear;
    noFirstClear.fClearAtStart = false;
    const Row rows[] = {
        {"1x1", 1, 1, 1, true, 0, {}, {255}},
        {"1 bit random", 97, 61, 1, true, 0, {}, {255}},
        {"2 bits interlaced", 64, 37, 2, true, 1, {}, {255}},
        {"3 bits structured", 200, 50, 3, false, 0, {}, {7, 255, 1}},
        {"4 bits clear every 100 codes", 123, 45, 4, true, 1, clearEvery, {255}},
        {"5 bits structured interlaced", 300, 9, 5, false, 1, {}, {255}},
        {"6 bits literal codes", 80, 80, 6, true, 0, literal, {255}},
        {"7 bits deferred clear", 320, 200, 7, true, 0, deferred, {200}},
        {"8 bits random, deferred clear interlaced", 256, 256, 8, true, 1, deferred, {255}},
        {"8 bits structured deferred clear", 640, 480, 8, false, 0, deferred, {255}},
        {"8 bits photo-like clear every 100", 500, 300, 8, false, 1, clearEvery, {100, 255}},
        {"wide", 3000, 3, 8, true, 0, {}, {255}},
        {"tall, row width 1", 1, 3000, 4, false, 1, {}, {255}},
        {"tall, row width 1 random", 1, 2000, 8, true, 0, {}, {1}},
        // Short strings that straddle every position of a narrow row.
        {"row width 2", 2, 700, 2, true, 0, {}, {255}},
        {"row width 3", 3, 500, 3, false, 1, {}, {255}},
        {"row width 5", 5, 400, 1, true, 0, {}, {255}},
        {"no end code", 50, 20, 4, true, 0, noEnd, {255}},
        {"no clear code at the start", 50, 20, 4, true, 0, noFirstClear, {255}},
    };
    uint32_t nSeed = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        const Bytes raster = MakeIndices(row.nWidth, row.nHeight, row.nBits, row.fRandom, nSeed++);
        const Bytes ordered = row.fInterlaced ? InterlaceRaster(raster, row.nWidth, row.nHeight) : raster;
        ImageDataOptions data;
        data.subBlockSizes = row.sizes;
        const Bytes imageData = GifWriter().ImageData(ordered, MinCodeSize(row.nBits), row.lzw, data).Bytes();
        DriverRun run = Run(imageData, row.nWidth, row.nHeight, row.fInterlaced);
        EXPECT_EQ(run.st, 0);
        EXPECT_TRUE(BytesEqual(run.pixels, raster));
    }
}

// Runs of one colour of random lengths, 1 to 20: strings of one chunk and
// of two chunks and more mixed, so that every kind of string lands at
// every place of a group of codes and at every distance from the row's
// end (a longer string that leaves the group too little room for the rest
// included), for rows just wide enough for a group (32 bytes) and wider.
TEST_F(DecodeDriverTest, LongAndShortStringsAtEveryPlaceNearTheRowEnd)
{
    std::mt19937 rng(7);
    for (int nBits : {2, 8}) {
        for (int nWidth : {31, 32, 33, 37, 40, 47, 48, 49, 64, 1000}) {
            SCOPED_TRACE(std::to_string(nBits) + " bits, width " + std::to_string(nWidth));
            const int nHeight = 60;
            Bytes raster;
            while (raster.size() < static_cast<size_t>(nWidth) * nHeight)
                raster.insert(raster.end(), 1 + rng() % 20, static_cast<uint8_t>(rng() % (1u << nBits)));
            raster.resize(static_cast<size_t>(nWidth) * nHeight);
            const Bytes imageData = GifWriter().ImageData(raster, MinCodeSize(nBits), LzwOptions(), {}).Bytes();
            DriverRun run = Run(imageData, nWidth, nHeight, 0);
            EXPECT_EQ(run.st, 0);
            EXPECT_TRUE(BytesEqual(run.pixels, raster));
        }
    }
}

TEST_F(DecodeDriverTest, BrokenStreamsThatStillDecode)
{
    struct Row {
        const char* pszName;
        CodeStream codes;
        Bytes want;  // 3 x 2 pixels
    };
    std::vector<Row> rows;
    // A bad code ends its row, which keeps the previous row's bytes; the
    // next row reads on.
    rows.push_back({"bad code", CodeStream(2), {1, 2, 3, 0, 2, 3}});
    rows.back().codes.Clear().Codes({1, 2, 3, 0}).Refused(10).Codes({1, 9});
    // The end code ends only its row; the first row keeps the cleared
    // content of the row block.
    rows.push_back({"end code before the last pixel", CodeStream(2), {1, 2, 0, 3, 0, 1}});
    rows.back().codes.Clear().Codes({1, 2}).End().Codes({3, 0, 1});
    // A first code naming no entry is dropped: not a failure of the
    // import (nor the decoder's own value as a status).
    rows.push_back({"refused first code", CodeStream(2), {3, 2, 1, 0, 1, 2}});
    rows.back().codes.Clear().Refused(6).Refused(7).Codes({3, 2, 1, 0, 1, 2});
    for (Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        row.codes.End();
        DriverRun run = Run(ImageData(2, row.codes.Bytes()), 3, 2, 0);
        EXPECT_EQ(run.st, 0);
        EXPECT_TRUE(BytesEqual(run.pixels, row.want));
    }
}

TEST_F(DecodeDriverTest, MinimumCodeSizeByte)
{
    // Every size from 0 to 11 decodes: two pixels of index 0 and the end
    // code, at the widths that size gives.
    for (int nMin = 0; nMin <= 11; ++nMin) {
        SCOPED_TRACE(nMin);
        CodeStream codes(nMin);
        codes.Clear().Codes({0, 0}).End();
        DriverRun run = Run(ImageData(nMin, codes.Bytes()), 2, 1, 0);
        EXPECT_EQ(run.st, 0);
        EXPECT_TRUE(BytesEqual(run.pixels, {0, 0}));
    }
    // The trailer where the data were due, and sizes the tables cannot
    // hold: bad data, before anything is allocated.
    for (int nByte : {0x3B, 12, 13, 0x80, 0xFF}) {
        SCOPED_TRACE(nByte);
        VmSetTrace(true);
        DriverRun run = Run({static_cast<uint8_t>(nByte), 2, 0x4C, 0x01, 0}, 2, 1, 0);
        EXPECT_EQ(run.st, ERR_GIF_BAD_DATA);
        EXPECT_TRUE(run.pixels.empty());
        for (const VmCall& call : VmTrace())
            EXPECT_NE(call.nOp, VM_OP_HostAlloc);
    }
}

TEST_F(DecodeDriverTest, EmptyImagesWriteNothing)
{
    CodeStream codes(2);
    codes.Clear().Code(1).End();
    for (int fInterlaced : {0, 1}) {
        SCOPED_TRACE(fInterlaced);
        VmSetTrace(true);
        DriverRun run = Run(ImageData(2, codes.Bytes()), 5, 0, fInterlaced);
        EXPECT_EQ(run.st, 0);
        EXPECT_TRUE(run.pixels.empty());
        for (const VmCall& call : VmTrace()) {
            EXPECT_NE(call.nOp, VM_OP_HostFileSetSize);
            EXPECT_NE(call.nOp, VM_OP_HostFileWrite);
        }
    }
    // Width 0: rows of no bytes; no code is read beyond the first.
    for (int fInterlaced : {0, 1}) {
        SCOPED_TRACE(fInterlaced);
        DriverRun run = Run(ImageData(2, codes.Bytes()), 0, 7, fInterlaced);
        EXPECT_EQ(run.st, 0);
        EXPECT_TRUE(run.pixels.empty());
        EXPECT_TRUE(NothingHeld());
    }
}

TEST_F(DecodeDriverTest, EmptyImageWhoseDataCannotBeReadFails)
{
    // A picture of no pixels still has its first code read: a failed read
    // of the sub-block's length or of its data is bad data, never success.
    // Data that hold only the terminator lack nothing such a picture needs.
    CodeStream codes(2);
    codes.Clear().Code(1).End();
    const Bytes imageData = ImageData(2, codes.Bytes());
    const std::pair<int, int> sizes[] = {{0, 0}, {5, 0}, {0, 7}};
    for (const auto& size : sizes) {
        for (int fInterlaced : {0, 1}) {
            SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second) + " interlaced " +
                         std::to_string(fInterlaced));
            // The reads: the minimum code size, the sub-block's length, its data.
            for (uint32_t nRead : {2u, 3u}) {
                SCOPED_TRACE(nRead);
                FileHandle hInput = 0;
                FileHandle hPixels = 0;
                ASSERT_EQ(HostFileOpenRead(WriteScratch("in", imageData).c_str(), &hInput), 0);
                ASSERT_EQ(HostFileCreate(Path("pixels").c_str(), 1, &hPixels), 0);
                VmFailCall(VM_OP_HostFileRead, VmCallCount(VM_OP_HostFileRead) + nRead, INJECTED);
                const Status st = DecodeImageToFile(hInput, hPixels, size.first, size.second, fInterlaced);
                VmResetControl();
                (void)HostFileClose(hInput);   // test clean-up
                (void)HostFileClose(hPixels);  // test clean-up
                EXPECT_EQ(st, ERR_GIF_BAD_DATA);
                EXPECT_TRUE(ReadFileBytes(Path("pixels")).empty());
                ASSERT_TRUE(NothingHeld());
            }
            DriverRun run = Run({2, 0}, size.first, size.second, fInterlaced);
            EXPECT_EQ(run.st, 0);
            EXPECT_TRUE(run.pixels.empty());
            ASSERT_TRUE(NothingHeld());
        }
    }
}

TEST_F(DecodeDriverTest, TruncationSweep)
{
    // Every prefix of the image data: cut before the sub-block that
    // completes the last code the image needs, bad data; from there on
    // (the end code, the terminator) the image decodes whole.
    for (int fInterlaced : {0, 1}) {
        SCOPED_TRACE(fInterlaced);
        const int nWidth = 23;
        const int nHeight = 11;
        const Bytes raster = MakeIndices(nWidth, nHeight, 4, true, 77);
        const Bytes ordered = fInterlaced ? InterlaceRaster(raster, nWidth, nHeight) : raster;
        const std::vector<int> sizes = {40, 3, 255};
        const std::vector<GifCode> codes = LzwEncodeCodes(ordered, 4);
        ImageDataOptions data;
        data.subBlockSizes = sizes;
        const Bytes imageData = GifWriter().ImageData(ordered, 4, LzwOptions(), data).Bytes();
        const size_t nNeeded = NeededImageDataEnd(codes, sizes);
        ASSERT_LT(nNeeded, imageData.size());
        for (size_t nCut = 0; nCut <= imageData.size(); ++nCut) {
            SCOPED_TRACE(nCut);
            DriverRun run = Run(Bytes(imageData.begin(), imageData.begin() + nCut), nWidth, nHeight, fInterlaced);
            ASSERT_TRUE(NothingHeld());
            if (nCut == 0) {
                EXPECT_NE(run.st, 0) << "the minimum code size byte cannot be read";
                EXPECT_NE(run.st, ERR_GIF_BAD_DATA);
            } else if (nCut < nNeeded) {
                EXPECT_EQ(run.st, ERR_GIF_BAD_DATA);
            } else {
                EXPECT_EQ(run.st, 0);
                EXPECT_TRUE(BytesEqual(run.pixels, raster));
            }
        }
    }
}

TEST_F(DecodeDriverTest, FaultSweep)
{
    // Every failable host call of the decoding fails in turn, for a
    // sequential and an interlaced image whose data span several
    // sub-blocks. Expected by the call that failed: the minimum code size
    // read, the row buffer, the size setting, the seeks to the interlaced
    // rows' places and the writes give their status, and no row is written
    // after it; the decoder's four blocks give LZW_NO_MEMORY (8); the reads
    // of the image data give bad data.
    for (int fInterlaced : {0, 1}) {
        SCOPED_TRACE(fInterlaced);
        const int nWidth = 17;
        const int nHeight = 9;
        const Bytes raster = MakeIndices(nWidth, nHeight, 3, true, 5);
        const Bytes ordered = fInterlaced ? InterlaceRaster(raster, nWidth, nHeight) : raster;
        ImageDataOptions data;
        data.subBlockSizes = {20};
        const Bytes imageData = GifWriter().ImageData(ordered, 3, LzwOptions(), data).Bytes();
        bool fSawAlloc[6] = {};
        for (uint32_t nFail = 1;; ++nFail) {
            SCOPED_TRACE(nFail);
            VmSetTrace(true);
            FileHandle hInput = 0;
            FileHandle hPixels = 0;
            ASSERT_EQ(HostFileOpenRead(WriteScratch("in", imageData).c_str(), &hInput), 0);
            ASSERT_EQ(HostFileCreate(Path("pixels").c_str(), 1, &hPixels), 0);
            const uint32_t nBase = VmFailableCallCount();
            const size_t nTraceBase = VmTrace().size();
            VmFailAnyCall(nBase + nFail, INJECTED);
            const Status st = DecodeImageToFile(hInput, hPixels, nWidth, nHeight, fInterlaced);
            std::vector<VmCall> trace = VmTrace();
            VmResetControl();
            (void)HostFileClose(hInput);   // test clean-up
            (void)HostFileClose(hPixels);  // test clean-up
            ASSERT_TRUE(NothingHeld());

            const VmCall* pFailed = nullptr;
            int nAllocs = 0;
            int nReads = 0;
            for (size_t n = nTraceBase; n < trace.size(); ++n) {
                nAllocs += trace[n].nOp == VM_OP_HostAlloc;
                nReads += trace[n].nOp == VM_OP_HostFileRead;
                if (trace[n].fInjected) {
                    pFailed = &trace[n];
                    break;
                }
            }
            if (pFailed == nullptr) {
                EXPECT_EQ(st, 0);
                EXPECT_TRUE(BytesEqual(ReadFileBytes(Path("pixels")), raster));
                EXPECT_GT(nFail, 10u);
                break;
            }
            SCOPED_TRACE(VmOpName(pFailed->nOp));
            switch (pFailed->nOp) {
                case VM_OP_HostFileRead:
                    EXPECT_EQ(st, nReads == 1 ? INJECTED : ERR_GIF_BAD_DATA);
                    break;
                case VM_OP_HostAlloc:
                    fSawAlloc[nAllocs] = true;
                    EXPECT_EQ(st, nAllocs == 1 ? INJECTED : 8);
                    break;
                default:
                    EXPECT_EQ(st, INJECTED);
                    break;
            }
            if (pFailed->nOp == VM_OP_HostFileSeek) {
                for (const VmCall* pCall = pFailed + 1; pCall != trace.data() + trace.size(); ++pCall)
                    EXPECT_NE(pCall->nOp, VM_OP_HostFileWrite) << "no row written after the failed seek";
            }
        }
        for (int n = 1; n <= 5; ++n)
            EXPECT_TRUE(fSawAlloc[n]) << "allocation " << n;
    }
}

TEST_F(DecodeDriverTest, ArbitraryDataNeverFaults)
{
    // Random bytes, and valid streams with bits flipped, for every minimum
    // code size: the decoding ends with 0 or bad data, holds nothing after,
    // and (under the sanitizers) touches nothing outside its blocks.
    std::mt19937 rng(4242);
    for (int nRun = 0; nRun < 600; ++nRun) {
        SCOPED_TRACE(nRun);
        const int nMin = nRun % 12;
        const int nWidth = 1 + static_cast<int>(rng() % 40);
        const int nHeight = static_cast<int>(rng() % 30);
        Bytes data;
        if (nRun % 2 == 0 || nMin < 2) {
            data.resize(rng() % 600);
            for (uint8_t& b : data)
                b = static_cast<uint8_t>(rng());
        } else {
            const Bytes raster = MakeIndices(nWidth, nHeight, std::min(nMin, 8), true, static_cast<uint32_t>(nRun));
            data = PackCodes(LzwEncodeCodes(raster, nMin));
            for (int nFlip = 0; nFlip < 3 && !data.empty(); ++nFlip)
                data[rng() % data.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        }
        std::vector<int> sizes = {1 + static_cast<int>(rng() % 255)};
        DriverRun run = Run(ImageData(nMin, data, sizes, rng() % 4 != 0), nWidth, nHeight, static_cast<int>(rng() % 2));
        EXPECT_TRUE(run.st == 0 || run.st == ERR_GIF_BAD_DATA) << run.st;
        if (run.st == 0) {
            EXPECT_EQ(run.pixels.size(), static_cast<size_t>(nWidth) * nHeight);
        }
        ASSERT_TRUE(NothingHeld());
    }
}

TEST_F(DecodeDriverTest, HugeImageThatEndsEarlyEndsPromptly)
{
    // 65535 x 65535 with data for a few pixels: the data run out in the
    // first row.
    CodeStream codes(8);
    codes.Clear().Codes({1, 2, 3}).End();
    for (int fInterlaced : {0, 1}) {
        SCOPED_TRACE(fInterlaced);
        const auto start = std::chrono::steady_clock::now();
        DriverRun run = Run(ImageData(8, codes.Bytes()), 65535, 65535, fInterlaced, 0, false);
        const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(run.st, ERR_GIF_BAD_DATA);
        EXPECT_LT(dSeconds, 2.0);
    }
}

}  // namespace
