// Writes the fuzzer's generated seeds into a folder: small GIFs built with
// the project's test GIF writer, each reaching a different part of the
// import (tables, extensions, interlace, code widths up to 12 bits, the
// deferred clear, broken code streams, early ends).
//
//   fuzz_seeds <folder> [--faults]
//
// With --faults each seed is written several times, behind the three-byte
// prefix of fuzz_import_faults that fails one host call: the 1st, 2nd, 4th,
// 8th, ... failable call, with a memory, read or write status and a display
// size request in turn.
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "testing/gif_writer/gif_writer.h"

namespace {

// A raster of nWidth x nHeight indices below nColors, in a pattern that
// gives LZW both runs and new strings.
std::vector<uint8_t> Pattern(int nWidth, int nHeight, int nColors)
{
    // Widening to size_t before multiplying keeps the byte count out of int arithmetic.
    std::vector<uint8_t> pixels(static_cast<size_t>(nWidth) * nHeight);
    // Row 0 is x / 3, so it has runs of three; later rows mix in y * 7 and x * y, which break the
    // runs up. For 4 x 3 with 4 colours the first rows are 0 0 0 1 and 3 2 1 1. The modulo keeps
    // each index inside the colour table, so nColors must not be 0.
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
            pixels[static_cast<size_t>(y) * nWidth + x] = static_cast<uint8_t>(((x / 3) ^ (y * 7) ^ (x * y)) % nColors);
    return pixels;
}

// nColors as a table size field (colours = 2 << field).
uint8_t SizeField(int nColors)
{
    uint8_t b = 0;
    // Stops at the smallest field whose table holds nColors: 2 gives 0, 5 gives 2 (8 entries), 256
    // gives 7. More than 256 colours would give 8, which no longer fits the three size bits.
    while ((2 << b) < nColors)
        ++b;
    return b;
}

// One named recipe. pszName becomes the stem of the file name, so two entries sharing a name would
// overwrite each other in the folder.
struct Seed {
    const char* pszName;
    // Called by main after Seeds has returned, so a recipe must own whatever it uses.
    std::function<std::vector<uint8_t>()> make;
};

// Builds a one-image GIF that has only a global table. bImagePacked may carry the interlace bit,
// but bit 7 must stay clear: no local table is written, and a reader would take image data for
// colours.
std::vector<uint8_t> Image(int nWidth, int nHeight, int nColors, uint8_t bImagePacked, const LzwOptions& lzw,
                           const std::string& sHeader = "GIF89a")
{
    // The minimum code size is the number of bits in an index, but GIF allows no less than 2: 2
    // colours give 1, raised to 2; 16 give 4; 256 give 8.
    int nMin = std::max<int>(2, SizeField(nColors) + 1);
    std::vector<uint8_t> pixels = Pattern(nWidth, nHeight, nColors);
    // With bit 6 set the rows must be stored in pass order to match the flag. For 19 rows,
    // NextInterlacedRow places the first five stored rows at 0, 8, 16, 4 and 12.
    if (bImagePacked & 0x40)
        pixels = InterlaceRaster(pixels, nWidth, nHeight);
    // The packed byte and the table length come from the same size field, because a reader works
    // out the length from the byte: 16 colours give 0x83 and 16 entries. If they differed, the
    // image separator would not be where it is looked for.
    return GifWriter()
        .Header(sHeader)
        .Screen(static_cast<uint16_t>(nWidth), static_cast<uint16_t>(nHeight),
                static_cast<uint8_t>(0x80 | SizeField(nColors)))
        .ColorTable(2 << SizeField(nColors))
        .Image(0, 0, static_cast<uint16_t>(nWidth), static_cast<uint16_t>(nHeight), bImagePacked)
        .ImageData(pixels, nMin, lzw)
        .Trailer()
        .Bytes();
}

std::vector<Seed> Seeds()
{
    LzwOptions plain;
    LzwOptions literal;
    literal.fLiteral = true;
    LzwOptions deferred;
    deferred.fDeferredClear = true;
    LzwOptions noEnd;
    noEnd.fEndCode = false;
    noEnd.fClearAtStart = false;
    LzwOptions clearOften;
    clearOften.nClearEvery = 5;

    // The lambdas that use the option sets above capture them by value; captured by reference,
    // they would dangle once this function returns.
    return {
        {"simple-2x2",
         [] {
             return SimpleGif(2, 2, {0, 1, 2, 3});
         }},
        {"gif87a-16x8", [=] { return Image(16, 8, 16, 0x00, plain, "GIF87a"); }},
        {"interlaced-13x19", [=] { return Image(13, 19, 4, 0x40, plain); }},
        {"literal-codes-40x10", [=] { return Image(40, 10, 8, 0x00, literal); }},
        {"clear-every-5", [=] { return Image(20, 6, 4, 0x00, clearOften); }},
        {"no-clear-no-end", [=] { return Image(9, 9, 4, 0x00, noEnd); }},
        {"256-colours-64x64", [=] { return Image(64, 64, 256, 0x00, plain); }},
        {"deferred-clear-12bit-200x120", [=] { return Image(200, 120, 256, 0x00, deferred); }},
        {"full-table-with-clear-200x120", [=] { return Image(200, 120, 256, 0x00, plain); }},
        {"local-table-transparent",
         [] {
             // Screen byte 0x00 announces no global table and image byte 0x81 a local one of 4
             // colours, hence the table after the descriptor.
             return GifWriter()
                 .Header()
                 .Screen(4, 3, 0x00)
                 .GraphicControl(0x01, 2, 10)
                 .Image(0, 0, 4, 3, 0x81)
                 .ColorTable(4)
                 .ImageData(Pattern(4, 3, 4), 2)
                 .Trailer()
                 .Bytes();
         }},
        {"extensions-before-image",
         [] {
             // Covers all four labels SkipExtension accepts. Of the two graphic controls the first
             // has the transparency flag clear and the second has it set, so the later one must
             // win.
             return GifWriter()
                 .Header()
                 .Screen(3, 3, 0x80)
                 .ColorTable(2)
                 .Comment("a comment")
                 .Extension(0xFF, {{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'}, {1, 0, 0}})
                 .Extension(0x01, {{12, 0, 0, 0, 0, 0, 0, 0, 8, 8, 0, 1}, {'t', 'e', 'x', 't'}})
                 .GraphicControl(0x00, 0)
                 .GraphicControl(0x01, 1)
                 .Image(0, 0, 3, 3, 0x00)
                 .ImageData(Pattern(3, 3, 2), 2)
                 .Trailer()
                 .Bytes();
         }},
        {"two-images",
         [] {
             return GifWriter()
                 .Header()
                 .Screen(4, 4, 0x81)
                 .ColorTable(4)
                 .Image(0, 0, 4, 4, 0x00)
                 .ImageData(Pattern(4, 4, 4), 2)
                 .Image(1, 1, 2, 2, 0x00)
                 .ImageData({3, 2, 1, 0}, 2)
                 .Trailer()
                 .Bytes();
         }},
        {"image-offset-in-screen",
         [] {
             // The image is 5 wide on a screen 10 wide, so mistaking one width for the other
             // shows.
             return GifWriter()
                 .Header()
                 .Screen(10, 10, 0x81)
                 .ColorTable(4)
                 .Image(3, 4, 5, 2, 0x00)
                 .ImageData(Pattern(5, 2, 4), 2)
                 .Trailer()
                 .Bytes();
         }},
        {"one-byte-sub-blocks",
         [] {
             ImageDataOptions data;
             // With one data byte per sub-block, codes straddle sub-blocks: at 3 bits each, the
             // third code already takes bits 6 to 8.
             data.subBlockSizes = {1};
             return GifWriter()
                 .Header()
                 .Screen(8, 8, 0x81)
                 .ColorTable(4)
                 .Image(0, 0, 8, 8, 0x00)
                 .ImageData(Pattern(8, 8, 4), 2, LzwOptions(), data)
                 .Trailer()
                 .Bytes();
         }},
        {"no-global-table",
         [] {
             // Neither packed byte flags a table, so the indices have no colours to refer to.
             return GifWriter()
                 .Header()
                 .Screen(2, 2, 0x00)
                 .Image(0, 0, 2, 2, 0x00)
                 .ImageData({0, 1, 1, 0}, 2)
                 .Trailer()
                 .Bytes();
         }},
        {"trailer-before-image",
         [] { return GifWriter().Header().Screen(1, 1, 0x80).ColorTable(2).Trailer().Bytes(); }},
        {"code-above-next-free",
         [] {
             // Clear, 0, then 7 while the next free entry is 6: the row ends.
             return GifWriter()
                 .Header()
                 .Screen(4, 2, 0x81)
                 .ColorTable(4)
                 .Image(0, 0, 4, 2, 0x00)
                 .ImageCodes(2, {{4, 3}, {0, 3}, {7, 3}, {1, 3}, {5, 3}})
                 .Trailer()
                 .Bytes();
         }},
        {"code-size-byte-12",
         [] {
             ImageDataOptions data;
             // One above the largest size DecodeImageToFile accepts, so it is refused before the
             // row buffer is allocated.
             data.nCodeSizeByte = 12;
             return GifWriter()
                 .Header()
                 .Screen(2, 2, 0x81)
                 .ColorTable(4)
                 .Image(0, 0, 2, 2, 0x00)
                 .ImageData({0, 1, 2, 3}, 2, LzwOptions(), data)
                 .Trailer()
                 .Bytes();
         }},
        {"data-end-inside-image",
         [] {
             ImageDataOptions data;
             data.fTerminator = false;
             GifWriter gif;
             gif.Header()
                 .Screen(16, 16, 0x81)
                 .ColorTable(4)
                 .Image(0, 0, 16, 16, 0x00)
                 .ImageData(Pattern(16, 16, 4), 2, LzwOptions(), data);
             // The terminator and trailer were never written, so the five bytes cut off come from
             // the image data itself.
             return gif.Truncated(gif.Size() - 5);
         }},
        {"zero-width-image",
         [] {
             // The height stays 2, so this is a picture with rows of no pixels, not one without
             // rows.
             return GifWriter()
                 .Header()
                 .Screen(2, 2, 0x80)
                 .ColorTable(2)
                 .Image(0, 0, 0, 2, 0x00)
                 .ImageData({}, 2)
                 .Trailer()
                 .Bytes();
         }},
        {"unknown-extension-label",
         [] {
             // SkipExtension refuses label 0x77 without reading its sub-blocks, although a valid
             // image follows.
             return GifWriter()
                 .Header()
                 .Screen(1, 1, 0x80)
                 .ColorTable(2)
                 .Extension(0x77, {{1, 2, 3}})
                 .Image(0, 0, 1, 1, 0x00)
                 .ImageData({1}, 2)
                 .Trailer()
                 .Bytes();
         }},
        {"not-a-gif", [] { return GifWriter().Header("GIF90a").Screen(1, 1, 0x00).Trailer().Bytes(); }},
    };
}

bool WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    FILE* pFile = fopen(path.c_str(), "wb");
    if (pFile == nullptr)
        return false;
    bool fOk = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), pFile) == bytes.size();
    // fclose comes first so that the file is closed even after a short write; it also flushes, so
    // a full disk may only show here.
    return fclose(pFile) == 0 && fOk;
}

}  // namespace

int main(int argc, char** argv)
{
    bool fFaults = argc == 3 && std::string(argv[2]) == "--faults";
    if (argc != 2 && !fFaults) {
        fprintf(stderr, "usage: fuzz_seeds <folder> [--faults]\n");
        return 2;
    }
    std::filesystem::path dir(argv[1]);
    std::error_code ec;
    // The error_code overload does not throw on a file system error; a folder that could not be
    // made shows up as the first failed WriteFile.
    std::filesystem::create_directories(dir, ec);
    int nWritten = 0;
    for (const Seed& seed : Seeds()) {
        std::vector<uint8_t> gif = seed.make();
        std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
        if (!fFaults) {
            files.emplace_back(std::string(seed.pszName) + ".gif", gif);
        } else {
            // Status indices 0, 3, 4: no memory, read failed, write failed;
            // with display size requests 0 to 3 in turn (bits 4 and 5).
            const uint8_t abStatus[] = {0x00, 0x13, 0x24, 0x30};
            int nKind = 0;
            // Seven files per seed, for calls 1 to 64. nKind advances with each and wraps over the
            // four status bytes: call 4 has nKind 2 and gets 0x24, call 16 starts again at 0x00.
            for (uint32_t nNth = 1; nNth <= 64; nNth *= 2, ++nKind) {
                // The call number goes low byte first: 64 is stored as 0x40, 0x00.
                std::vector<uint8_t> bytes = {static_cast<uint8_t>(nNth), static_cast<uint8_t>(nNth >> 8),
                                              abStatus[nKind % 4]};
                bytes.insert(bytes.end(), gif.begin(), gif.end());
                files.emplace_back(std::string(seed.pszName) + "-fail-" + std::to_string(nNth) + ".bin", bytes);
            }
        }
        for (const auto& file : files) {
            std::filesystem::path path = dir / file.first;
            if (!WriteFile(path, file.second)) {
                fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
                return 1;
            }
            // Counts files, not recipes: with --faults each recipe adds seven.
            ++nWritten;
        }
    }
    printf("fuzz_seeds: %d seed(s) in %s\n", nWritten, dir.c_str());
    return 0;
}
