// A small GIF encoder for the benchmark images: one image per file, LZW as a
// typical encoder writes it (a clear code first, the code width growing with
// the table, a clear code and a fresh table whenever 4096 codes are in use),
// 255-byte sub-blocks. Fast enough to write tens of megapixels in a second.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

struct GifImageSpec {
    int nWidth = 0;
    int nHeight = 0;
    std::vector<uint8_t> palette;  // RGB triples, 2 to 256 entries
    bool fLocalTable = false;      // the palette as a local table (no global one)
    bool fInterlaced = false;      // rows stored in interlaced order
};

struct EncodedGif {
    std::vector<uint8_t> bytes;
    size_t nDataOffset = 0;  // offset of the LZW minimum code size byte
};

// Encodes indices (nWidth x nHeight, rows from the top; each below the
// palette's size) as a GIF89a file.
EncodedGif EncodeGif(const GifImageSpec& spec, const std::vector<uint8_t>& indices);

// LZW image data for indices in the order given: the minimum code size byte,
// the sub-blocks and the terminator, appended to out.
void AppendLzwImageData(const uint8_t* pIndices, size_t nCount, int nMinCodeSize, std::vector<uint8_t>& out);

// Rows 0, 8, 16, ..., 4, 12, ..., 2, 6, ..., 1, 3, ...: the order in which
// an interlaced image stores its rows.
std::vector<int> InterlacedRows(int nHeight);
