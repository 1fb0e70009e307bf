#include "bench/gen/gif_encode.h"

#include "testing/gif_writer/gif_writer.h"

namespace {

// Table size bits (entries = 2 << bits) for nColors.
int TableBits(size_t nColors)
{
    int nBits = 0;
    while ((2u << nBits) < nColors)
        ++nBits;
    return nBits;
}

// The palette padded with black entries to the table's 2 << nBits.
std::vector<uint8_t> PaddedTable(const std::vector<uint8_t>& palette, int nBits)
{
    std::vector<uint8_t> table = palette;
    table.resize((2u << nBits) * 3, 0);
    return table;
}

}  // namespace

EncodedGif EncodeGif(const GifImageShape& shape, const std::vector<uint8_t>& indices)
{
    const int nBits = TableBits(shape.palette.size() / 3);
    const uint16_t nWidth = static_cast<uint16_t>(shape.nWidth);
    const uint16_t nHeight = static_cast<uint16_t>(shape.nHeight);
    // Colour resolution 8 bits; the table's flag and size on the screen or
    // on the image.
    GifWriter writer;
    writer.Header("GIF89a").Screen(nWidth, nHeight, shape.fLocalTable ? 0x70 : static_cast<uint8_t>(0xF0 | nBits));
    if (!shape.fLocalTable)
        writer.ColorTable(PaddedTable(shape.palette, nBits));
    uint8_t bPacked = shape.fInterlaced ? 0x40 : 0x00;
    if (shape.fLocalTable)
        bPacked |= static_cast<uint8_t>(0x80 | nBits);
    writer.Image(0, 0, nWidth, nHeight, bPacked);
    if (shape.fLocalTable)
        writer.ColorTable(PaddedTable(shape.palette, nBits));

    // Minimum code size: the table's bits, at least 2 as GIF requires.
    const int nMinCodeSize = nBits + 1 < 2 ? 2 : nBits + 1;
    EncodedGif gif;
    gif.nDataOffset = writer.Size();
    writer.ImageData(shape.fInterlaced ? InterlaceRaster(indices, shape.nWidth, shape.nHeight) : indices, nMinCodeSize)
        .Trailer();
    gif.bytes = writer.Bytes();
    return gif;
}
