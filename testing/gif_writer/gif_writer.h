// A GIF builder for the tests, the fuzzing seeds, the committed test files,
// the Windows test program and the benchmark pictures. Each call appends one
// piece of a GIF stream, in the order given, with nothing checked: any
// header, any packed byte, any extension label, codes of any width, raw
// bytes anywhere. Bytes() gives the file; Truncated(n) its first n bytes.
//
//   std::vector<uint8_t> gif = GifWriter()
//       .Header()                                  // "GIF89a"
//       .Screen(2, 1, 0x80)                        // global table, 2 colours
//       .ColorTable(2)                             // generated entries
//       .GraphicControl(0x01, 1)                   // colour 1 transparent
//       .Image(0, 0, 2, 1, 0x00)                   // descriptor
//       .ImageData({0, 1}, 2)                      // LZW, minimum code size 2
//       .Trailer()
//       .Bytes();
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "testing/gif_writer/lzw_encode.h"

// Splits data into sub-blocks: each a length byte and that many bytes.
// Lengths are taken from sizes in turn, cycling (each 1 to 255; the last
// sub-block takes what is left); the empty sub-block (a single 0) follows
// when fTerminator. Empty data give just the terminator.
std::vector<uint8_t> SubBlocks(const std::vector<uint8_t>& data, const std::vector<int>& sizes = {255},
                               bool fTerminator = true);

// Row numbers of an interlaced image in the order its rows stand in the
// file: every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd
// from 1.
std::vector<int> InterlacedRowOrder(int nHeight);

// A raster (nWidth x nHeight indices, rows from the top) rearranged into
// the interlaced order in which an interlaced image's data hold the rows.
std::vector<uint8_t> InterlaceRaster(const std::vector<uint8_t>& raster, int nWidth, int nHeight);

// The generated colour table of ColorTable(nColors): entry i is
// (i, 255 - i, i * 37 mod 256), so every entry differs from the others.
std::vector<uint8_t> MakePalette(int nColors);

// How ImageData writes its bytes.
struct ImageDataOptions {
    int nCodeSizeByte = -1;                  // the minimum code size byte; -1: the encoder's
    std::vector<int> subBlockSizes = {255};  // see SubBlocks
    bool fTerminator = true;                 // the empty sub-block after the data
};

class GifWriter {
public:
    // The 6-byte header; any text, written as given (not padded or cut).
    GifWriter& Header(const std::string& sHeader = "GIF89a");
    // Logical screen descriptor: width, height (little-endian), the packed
    // byte (bit 7 global table, bits 0-2 its size), background, aspect.
    GifWriter& Screen(uint16_t nWidth, uint16_t nHeight, uint8_t bPacked, uint8_t bBackground = 0, uint8_t bAspect = 0);
    // A colour table of nColors generated entries (MakePalette), or given
    // bytes.
    GifWriter& ColorTable(int nColors);
    GifWriter& ColorTable(const std::vector<uint8_t>& rgb);
    // 0x21, the label, each sub-block (length byte + data, each at most 255
    // bytes), and the empty sub-block when fTerminator.
    GifWriter& Extension(uint8_t bLabel, const std::vector<std::vector<uint8_t>>& subBlocks, bool fTerminator = true);
    // Graphic control extension: 0x21 0xF9 0x04, packed (bit 0 transparent
    // flag), delay (little-endian), transparent index, 0x00.
    GifWriter& GraphicControl(uint8_t bPacked, uint8_t bIndex, uint16_t nDelay = 0);
    GifWriter& Comment(const std::string& sText);
    // Image descriptor: 0x2C, left, top, width, height (little-endian), the
    // packed byte (bit 7 local table, bit 6 interlace, bits 0-2 its size).
    GifWriter& Image(uint16_t nLeft, uint16_t nTop, uint16_t nWidth, uint16_t nHeight, uint8_t bPacked);
    // Image data: the minimum code size byte, then the LZW codes of indices
    // in sub-blocks, then the terminator.
    GifWriter& ImageData(const std::vector<uint8_t>& indices, int nMinCodeSize, const LzwOptions& lzw = LzwOptions(),
                         const ImageDataOptions& data = ImageDataOptions());
    // Image data from codes given with their widths (for broken streams).
    GifWriter& ImageCodes(uint8_t bCodeSizeByte, const std::vector<GifCode>& codes,
                          const ImageDataOptions& data = ImageDataOptions());
    GifWriter& Byte(uint8_t b);
    GifWriter& Raw(const std::vector<uint8_t>& bytes);
    GifWriter& Trailer();  // 0x3B

    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    size_t Size() const { return m_bytes.size(); }
    // The first n bytes (all of them when n is larger).
    std::vector<uint8_t> Truncated(size_t n) const;

private:
    void Word(uint16_t n);
    std::vector<uint8_t> m_bytes;
};

// A small valid GIF89a: a 4-colour global table and one nWidth x nHeight
// image of the given indices (each below 4), LZW-encoded, then the trailer.
std::vector<uint8_t> SimpleGif(uint16_t nWidth, uint16_t nHeight, const std::vector<uint8_t>& indices);
