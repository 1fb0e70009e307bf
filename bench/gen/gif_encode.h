// The benchmark pictures as GIF files: one image per file, written with the
// test GIF writer and its LZW encoder in the form a typical encoder gives
// (a clear code first, the code width growing with the table, a clear code
// and a fresh table whenever 4096 codes are in use, 255-byte sub-blocks).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

// What the file declares about its one image: size, colours, table, row
// order.
struct GifImageShape {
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
EncodedGif EncodeGif(const GifImageShape& shape, const std::vector<uint8_t>& indices);
