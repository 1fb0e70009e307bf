#include "tests/data/test_files.h"

#include "testing/gif_writer/gif_writer.h"

namespace {

constexpr uint16_t kWidth = 200;
constexpr uint16_t kHeight = 120;

// 200 x 120 indices of 256 colours with enough new strings to fill the
// 12-bit table twice.
std::vector<uint8_t> Noise()
{
    std::vector<uint8_t> pixels(size_t{kWidth} * kHeight);
    uint32_t n = 12345;
    for (uint8_t& b : pixels) {
        n = n * 1103515245u + 12345u;
        b = static_cast<uint8_t>(n >> 16);
    }
    return pixels;
}

std::vector<uint8_t> Picture256(const LzwOptions& lzw)
{
    return GifWriter()
        .Header()
        .Screen(kWidth, kHeight, 0xF7)
        .ColorTable(256)
        .Image(0, 0, kWidth, kHeight, 0x00)
        .ImageData(Noise(), 8, lzw)
        .Trailer()
        .Bytes();
}

// Codes after the table has filled go on at 12 bits against the full table
// until a clear code: valid GIF that real encoders write.
std::vector<uint8_t> DeferredClear()
{
    LzwOptions lzw;
    lzw.fDeferredClear = true;
    lzw.nClearEvery = 6000;  // one clear code, 6000 codes in: past the full table
    return Picture256(lzw);
}

// An 8 x 4 picture of 4 colours, encoded the usual way; with fRefused a
// code 6 right after the first clear code: an entry no string fills yet,
// which the decoder drops, taking the next code instead.
std::vector<uint8_t> FourColours(bool fRefused)
{
    std::vector<uint8_t> pixels(32);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>((i * 3 + i / 8) % 4);
    std::vector<GifCode> codes = LzwEncodeCodes(pixels, 2);
    if (fRefused)
        codes.insert(codes.begin() + 1, GifCode{6, 3});
    return GifWriter()
        .Header()
        .Screen(8, 4, 0x81)
        .ColorTable(4)
        .Image(0, 0, 8, 4, 0x00)
        .ImageCodes(2, codes)
        .Trailer()
        .Bytes();
}

// The image data end (the empty sub-block) right after the clear code: the
// decoder's read fails where it wants the first code.
std::vector<uint8_t> DataEndAfterClear()
{
    return GifWriter()
        .Header()
        .Screen(8, 4, 0x81)
        .ColorTable(4)
        .Image(0, 0, 8, 4, 0x00)
        .ImageCodes(2, {{4, 3}})
        .Trailer()
        .Bytes();
}

// A minimum code size byte of 12: codes would start at 13 bits, past GIF's
// 12; refused before anything is allocated.
std::vector<uint8_t> MinimumCodeSize12()
{
    return GifWriter()
        .Header()
        .Screen(8, 4, 0x81)
        .ColorTable(4)
        .Image(0, 0, 8, 4, 0x00)
        .ImageCodes(12, {{1u << 12, 13}, {0, 13}, {(1u << 12) + 1, 13}})
        .Trailer()
        .Bytes();
}

// The input that made a fuzzing run time out and fill the memory file
// system it wrote to: a 65535 x 65535 image at minimum code size 1 whose
// data are 2-bit end codes, each ending one row of 65535 pixels. The
// original had 20 KB of them (4 GiB of rows, refused at the host's file
// size limit after 10 seconds and more); 1024 codes show the same in a
// 64 MiB temporary file.
std::vector<uint8_t> EndCodesAtCodeSize1()
{
    return GifWriter()
        .Header()
        .Screen(65535, 65535, 0x80)
        .ColorTable(2)
        .Image(0, 0, 65535, 65535, 0x00)
        .ImageCodes(1, std::vector<GifCode>(1024, GifCode{3, 2}))
        .Trailer()
        .Bytes();
}

// The same input for fuzz_import_faults (fuzz/import_fuzzer.cpp): behind
// the three-byte prefix that fails the 532nd failable host call, little-
// endian, halfway through the 1019 writes of pixel rows (calls 23 to
// 1041), with VM_ERR_DISK_FULL (status index 5), once or, with bit 7, and
// every call after it: the disk that the original input filled, filling.
std::vector<uint8_t> EndCodesAtCodeSize1DiskFull(bool fFromThenOn)
{
    std::vector<uint8_t> bytes = {532 & 0xFF, 532 >> 8, static_cast<uint8_t>(fFromThenOn ? 0x85 : 0x05)};
    const std::vector<uint8_t> gif = EndCodesAtCodeSize1();
    bytes.insert(bytes.end(), gif.begin(), gif.end());
    return bytes;
}

}  // namespace

const std::vector<TestFile>& CommittedTestFiles()
{
    static const std::vector<TestFile> files = {
        {"fuzz/regressions/code-size-1-end-codes-each-end-a-65535-pixel-row.gif", EndCodesAtCodeSize1},
        {"fuzz/regressions/faults/code-size-1-end-codes-disk-full-halfway-through-the-pixel-rows.bin",
         [] { return EndCodesAtCodeSize1DiskFull(false); }},
        {"fuzz/regressions/faults/code-size-1-end-codes-every-call-failing-from-halfway-through-the-pixel-rows.bin",
         [] { return EndCodesAtCodeSize1DiskFull(true); }},
        {"tests/data/data-end-right-after-the-clear-code.gif", DataEndAfterClear},
        {"tests/data/deferred-clear-256-colours.gif", DeferredClear},
        {"tests/data/first-code-not-a-root.gif", [] { return FourColours(true); }},
        {"tests/data/minimum-code-size-12.gif", MinimumCodeSize12},
    };
    return files;
}

std::vector<uint8_t> UsualClearGif()
{
    return Picture256(LzwOptions());
}

std::vector<uint8_t> WithoutRefusedCodeGif()
{
    return FourColours(false);
}
