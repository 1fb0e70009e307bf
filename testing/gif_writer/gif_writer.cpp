/*
 * Assembles GIF byte streams, valid or broken, for tests. The GifWriter calls append to one byte
 * vector and return the writer, so a chain's call order is the file's order and nothing is patched
 * afterwards. Image data pass through the LZW encoder or PackCodes, then SubBlocks, and are
 * appended by Raw. Interlacing is separate: the caller reorders the raster with InterlaceRaster
 * before ImageData and sets the descriptor's interlace bit itself.
 */
#include "testing/gif_writer/gif_writer.h"

#include <assert.h>

#include <algorithm>

std::vector<uint8_t> SubBlocks(const std::vector<uint8_t>& data, const std::vector<int>& sizes, bool fTerminator)
{
    assert(!sizes.empty());
    std::vector<uint8_t> bytes;
    size_t nAt = 0;
    size_t nSize = 0;
    while (nAt < data.size()) {
        // Sizes {1, 3} over 6 bytes give blocks of 1, 3, 1 and 1. A size of 0 would write a
        // terminator and never advance nAt, hence the range check.
        const int nWant = sizes[nSize++ % sizes.size()];
        assert(nWant >= 1 && nWant <= 255);
        const size_t nLen = std::min(static_cast<size_t>(nWant), data.size() - nAt);
        bytes.push_back(static_cast<uint8_t>(nLen));
        bytes.insert(bytes.end(), data.begin() + nAt, data.begin() + nAt + nLen);
        nAt += nLen;
    }
    if (fTerminator)
        bytes.push_back(0);
    return bytes;
}

std::vector<int> InterlacedRowOrder(int nHeight)
{
    // Start and step of the four passes, which together visit each row once: height 5 gives 0, 4,
    // 2, 1, 3. A pass that starts beyond the last row adds nothing.
    static const int anStart[4] = {0, 4, 2, 1};
    static const int anStep[4] = {8, 8, 4, 2};
    std::vector<int> rows;
    for (int nPass = 0; nPass < 4; ++nPass)
        for (int nRow = anStart[nPass]; nRow < nHeight; nRow += anStep[nPass])
            rows.push_back(nRow);
    return rows;
}

std::vector<uint8_t> InterlaceRaster(const std::vector<uint8_t>& raster, int nWidth, int nHeight)
{
    assert(raster.size() == static_cast<size_t>(nWidth) * nHeight);
    std::vector<uint8_t> out;
    out.reserve(raster.size());
    for (int nRow : InterlacedRowOrder(nHeight))
        out.insert(out.end(), raster.begin() + static_cast<size_t>(nRow) * nWidth,
                   raster.begin() + static_cast<size_t>(nRow + 1) * nWidth);
    return out;
}

std::vector<uint8_t> MakePalette(int nColors)
{
    std::vector<uint8_t> rgb;
    for (int i = 0; i < nColors; ++i) {
        rgb.push_back(static_cast<uint8_t>(i));
        rgb.push_back(static_cast<uint8_t>(255 - i));
        // The cast keeps the low byte: entry 7 gets 259 - 256 = 3.
        rgb.push_back(static_cast<uint8_t>(i * 37));
    }
    return rgb;
}

GifWriter& GifWriter::Header(const std::string& sHeader)
{
    m_bytes.insert(m_bytes.end(), sHeader.begin(), sHeader.end());
    return *this;
}

GifWriter& GifWriter::Screen(uint16_t nWidth, uint16_t nHeight, uint8_t bPacked, uint8_t bBackground, uint8_t bAspect)
{
    Word(nWidth);
    Word(nHeight);
    m_bytes.push_back(bPacked);
    m_bytes.push_back(bBackground);
    m_bytes.push_back(bAspect);
    return *this;
}

GifWriter& GifWriter::ColorTable(int nColors)
{
    return ColorTable(MakePalette(nColors));
}

GifWriter& GifWriter::ColorTable(const std::vector<uint8_t>& rgb)
{
    return Raw(rgb);
}

// An empty block in subBlocks comes out as a lone 0, which a reader takes for the terminator.
GifWriter& GifWriter::Extension(uint8_t bLabel, const std::vector<std::vector<uint8_t>>& subBlocks, bool fTerminator)
{
    m_bytes.push_back(0x21);
    m_bytes.push_back(bLabel);
    for (const std::vector<uint8_t>& block : subBlocks) {
        assert(block.size() <= 255);
        m_bytes.push_back(static_cast<uint8_t>(block.size()));
        Raw(block);
    }
    if (fTerminator)
        m_bytes.push_back(0);
    return *this;
}

// The single 4-byte block makes Extension write the length byte 0x04; bIndex goes last although it
// precedes nDelay in the parameters.
GifWriter& GifWriter::GraphicControl(uint8_t bPacked, uint8_t bIndex, uint16_t nDelay)
{
    // Packed, delay low, delay high, transparent index.
    return Extension(0xF9, {{bPacked, static_cast<uint8_t>(nDelay), static_cast<uint8_t>(nDelay >> 8), bIndex}});
}

GifWriter& GifWriter::Comment(const std::string& sText)
{
    std::vector<std::vector<uint8_t>> blocks;
    // 600 characters become blocks of 255, 255 and 90; empty text leaves only the terminator.
    for (size_t nAt = 0; nAt < sText.size(); nAt += 255)
        blocks.emplace_back(sText.begin() + nAt, sText.begin() + std::min(sText.size(), nAt + 255));
    return Extension(0xFE, blocks);
}

GifWriter& GifWriter::Image(uint16_t nLeft, uint16_t nTop, uint16_t nWidth, uint16_t nHeight, uint8_t bPacked)
{
    m_bytes.push_back(0x2C);
    Word(nLeft);
    Word(nTop);
    Word(nWidth);
    Word(nHeight);
    m_bytes.push_back(bPacked);
    return *this;
}

GifWriter& GifWriter::ImageData(const std::vector<uint8_t>& indices, int nMinCodeSize, const LzwOptions& lzw,
                                const ImageDataOptions& data)
{
    // An override, 0 included, changes only the byte written; the encoder still works with
    // nMinCodeSize, so the two can disagree.
    const uint8_t bSize = static_cast<uint8_t>(data.nCodeSizeByte >= 0 ? data.nCodeSizeByte : nMinCodeSize);
    m_bytes.push_back(bSize);
    return Raw(SubBlocks(LzwEncodeBytes(indices.data(), indices.size(), nMinCodeSize, lzw), data.subBlockSizes,
                         data.fTerminator));
}

GifWriter& GifWriter::ImageCodes(uint8_t bCodeSizeByte, const std::vector<GifCode>& codes, const ImageDataOptions& data)
{
    m_bytes.push_back(bCodeSizeByte);
    return Raw(SubBlocks(PackCodes(codes), data.subBlockSizes, data.fTerminator));
}

GifWriter& GifWriter::Byte(uint8_t b)
{
    m_bytes.push_back(b);
    return *this;
}

GifWriter& GifWriter::Raw(const std::vector<uint8_t>& bytes)
{
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
}

GifWriter& GifWriter::Trailer()
{
    return Byte(0x3B);
}

std::vector<uint8_t> GifWriter::Truncated(size_t n) const
{
    return std::vector<uint8_t>(m_bytes.begin(), m_bytes.begin() + std::min(n, m_bytes.size()));
}

void GifWriter::Word(uint16_t n)
{
    m_bytes.push_back(static_cast<uint8_t>(n));
    m_bytes.push_back(static_cast<uint8_t>(n >> 8));
}

std::vector<uint8_t> SimpleGif(uint16_t nWidth, uint16_t nHeight, const std::vector<uint8_t>& indices)
{
    // 0x81 sets bit 7 and size bits of 1, so the table has 2 << 1 = 4 entries, matching
    // ColorTable(4) and the 2-bit indices. Returning by value copies Bytes() before the temporary
    // writer is destroyed.
    return GifWriter()
        .Header("GIF89a")
        .Screen(nWidth, nHeight, 0x81)  // global table of 4 colours
        .ColorTable(4)
        .Image(0, 0, nWidth, nHeight, 0x00)
        .ImageData(indices, 2)
        .Trailer()
        .Bytes();
}
