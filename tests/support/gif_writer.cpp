/*
 * Builds GIF files in memory for tests, with options that leave parts out or change them. Pixel
 * indices become codes with widths in LzwEncodeCodes, PackCodes turns these into bytes, SubBlocks
 * cuts the bytes into length-prefixed pieces, and GifWriter appends the result to m_bytes. The
 * chained calls append in the order they are made. Nothing checks that order or that flags and
 * sizes agree, so the caller must follow the GIF layout, as SimpleGif does.
 */
#include "tests/support/gif_writer.h"

#include <assert.h>

#include <algorithm>

#include <unordered_map>

namespace {

constexpr uint32_t LZW_TABLE_SIZE = 4096;  // codes 0 to 4095, 12 bits at most
constexpr int LZW_MAX_WIDTH = 12;

// Bits needed to write x.
int BitsFor(uint32_t x)
{
    int n = 0;
    while (n < 32 && (uint32_t{1} << n) <= x)
        ++n;
    return n;
}

// Encoder state, with a shadow of the decoder's, so that each code is
// written at the width the decoder will read it at. The decoder adds one
// table entry for every data code except the first after a clear, and
// widens its codes once its next free code reaches 1 << width; the encoder
// adds its entry one code earlier than the decoder does.
class LzwEncoder {
public:
    // A minimum code size of 2 gives clear code 4, end code 5 and first free code 6.
    LzwEncoder(int nMinCodeSize, const LzwOptions& options)
        : m_nMinCodeSize(nMinCodeSize), m_nClear(uint32_t{1} << nMinCodeSize), m_nEnd(m_nClear + 1), m_options(options)
    {
        Reset();
    }

    // Greedy matching: nPrefix is the code of the longest string matched so far, and it is sent
    // once the next index cannot extend it. With minimum code size 2, a leading clear and an end
    // code, indices 0 1 2 3 give 4 0 1 2 at 3 bits, then 3 5 at 4 bits.
    std::vector<GifCode> Encode(const std::vector<uint8_t>& indices)
    {
        if (m_options.fClearAtStart)
            EmitClear();
        if (!indices.empty()) {
            uint32_t nPrefix = Root(indices[0]);
            for (size_t i = 1; i < indices.size(); ++i) {
                const uint32_t nNext = Root(indices[i]);
                // The index is below m_nClear, which is at most 2048, so it fits in 12 bits and no
                // two pairs share a key.
                const uint32_t nKey = (nPrefix << 12) | nNext;
                if (!m_options.fLiteral) {
                    auto it = m_table.find(nKey);
                    if (it != m_table.end()) {
                        nPrefix = it->second;
                        continue;
                    }
                }
                EmitData(nPrefix);
                // The clear replaces the new table entry, whose prefix code the decoder has just
                // forgotten. nNext is a root, so it stays valid after the clear.
                if (m_options.nClearEvery > 0 && m_nSinceClear >= m_options.nClearEvery) {
                    EmitClear();
                } else if (!m_options.fLiteral) {
                    if (m_nEncNext < LZW_TABLE_SIZE)
                        m_table[nKey] = m_nEncNext++;
                    else if (!m_options.fDeferredClear)
                        EmitClear();  // full: the decoder takes entry 4095 from the code just sent
                }
                nPrefix = nNext;
            }
            EmitData(nPrefix);
        }
        if (m_options.fEndCode)
            m_codes.push_back({m_nEnd, Width()});
        return m_codes;
    }

private:
    uint32_t Root(uint8_t b) const
    {
        assert(b < m_nClear && "index not below the clear code");
        return b;
    }

    int Width() const
    {
        // With minimum code size 2, m_nDecNext is 6, 6, 7, 8 before the first four data codes, so
        // three take 3 bits and the fourth takes 4. At 4096 BitsFor gives 13, hence the cap.
        int nWidth = BitsFor(m_nDecNext);
        if (nWidth < m_nMinCodeSize + 1)
            nWidth = m_nMinCodeSize + 1;
        return nWidth > LZW_MAX_WIDTH ? LZW_MAX_WIDTH : nWidth;
    }

    void Reset()
    {
        m_table.clear();
        m_nEncNext = m_nEnd + 1;
        m_nDecNext = m_nEnd + 1;
        m_fFirst = true;
        m_nSinceClear = 0;
    }

    void EmitClear()
    {
        // The decoder reads the clear at the width in force before it, so it is pushed before
        // Reset.
        m_codes.push_back({m_nClear, Width()});
        Reset();
    }

    // In literal mode with minimum code size 2, the third data code after a clear finds m_nDecNext
    // at 7; 7 + 1 reaches 8, so a clear goes first and codes stay at 3 bits.
    void EmitData(uint32_t nCode)
    {
        // Literal mode: the code after this one would be a bit wider, so
        // start again first.
        if (m_options.fLiteral && !m_fFirst && m_nDecNext + 1 >= (uint32_t{1} << (m_nMinCodeSize + 1)))
            EmitClear();
        m_codes.push_back({nCode, Width()});
        // The first code after a clear has no predecessor, so the decoder cannot form an entry
        // from it; a full table stays at 4096.
        if (!m_fFirst && m_nDecNext < LZW_TABLE_SIZE)
            ++m_nDecNext;
        m_fFirst = false;
        ++m_nSinceClear;
    }

    const int m_nMinCodeSize;
    const uint32_t m_nClear;
    const uint32_t m_nEnd;
    const LzwOptions m_options;
    std::unordered_map<uint32_t, uint32_t> m_table;  // (prefix << 12 | index) -> code
    uint32_t m_nEncNext = 0;
    uint32_t m_nDecNext = 0;
    bool m_fFirst = true;
    int m_nSinceClear = 0;
    std::vector<GifCode> m_codes;
};

}  // namespace

std::vector<GifCode> LzwEncodeCodes(const std::vector<uint8_t>& indices, int nMinCodeSize, const LzwOptions& options)
{
    assert(nMinCodeSize >= 2 && nMinCodeSize <= 11);
    return LzwEncoder(nMinCodeSize, options).Encode(indices);
}

// Codes are packed from the low bit up. The codes 4 0 1 2 at 3 bits and 3 5 at 4 bits fill 20 bits
// and give 0x44 0x34 0x05, the last byte padded with zero bits.
std::vector<uint8_t> PackCodes(const std::vector<GifCode>& codes)
{
    std::vector<uint8_t> bytes;
    uint64_t qwBits = 0;
    int nBits = 0;
    for (const GifCode& code : codes) {
        assert(code.nWidth >= 1 && code.nWidth <= 16);
        // The mask keeps a value too big for its width from spilling into the next code.
        qwBits |= uint64_t{code.nValue & ((uint32_t{1} << code.nWidth) - 1)} << nBits;
        nBits += code.nWidth;
        while (nBits >= 8) {
            bytes.push_back(static_cast<uint8_t>(qwBits));
            qwBits >>= 8;
            nBits -= 8;
        }
    }
    if (nBits > 0)
        bytes.push_back(static_cast<uint8_t>(qwBits));
    return bytes;
}

std::vector<uint8_t> SubBlocks(const std::vector<uint8_t>& data, const std::vector<int>& sizes, bool fTerminator)
{
    assert(!sizes.empty());
    std::vector<uint8_t> bytes;
    size_t nAt = 0;
    size_t nSize = 0;
    while (nAt < data.size()) {
        // The sizes are used in turn and start over: 5 bytes with sizes 2, 1 become blocks of 2, 1
        // and 2.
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

// Ten rows come out as 0 8, 4, 2 6, 1 3 5 7 9. A pass that starts at or past nHeight adds nothing.
std::vector<int> InterlacedRowOrder(int nHeight)
{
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

GifWriter& GifWriter::Extension(uint8_t bLabel, const std::vector<std::vector<uint8_t>>& subBlocks, bool fTerminator)
{
    m_bytes.push_back(0x21);
    m_bytes.push_back(bLabel);
    for (const std::vector<uint8_t>& block : subBlocks) {
        // The length is a single byte. An empty block would write a 0, which a reader takes for
        // the terminator.
        assert(block.size() <= 255);
        m_bytes.push_back(static_cast<uint8_t>(block.size()));
        Raw(block);
    }
    if (fTerminator)
        m_bytes.push_back(0);
    return *this;
}

GifWriter& GifWriter::GraphicControl(uint8_t bPacked, uint8_t bIndex, uint16_t nDelay)
{
    // Packed, delay low, delay high, transparent index.
    return Extension(0xF9, {{bPacked, static_cast<uint8_t>(nDelay), static_cast<uint8_t>(nDelay >> 8), bIndex}});
}

GifWriter& GifWriter::Comment(const std::string& sText)
{
    std::vector<std::vector<uint8_t>> blocks;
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
    // A value of 0 or more replaces only the byte written; the codes are still made for
    // nMinCodeSize.
    const uint8_t bSize = static_cast<uint8_t>(data.nCodeSizeByte >= 0 ? data.nCodeSizeByte : nMinCodeSize);
    return ImageCodes(bSize, LzwEncodeCodes(indices, nMinCodeSize, lzw), data);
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
    // Low byte first: 300 is written as 0x2C 0x01.
    m_bytes.push_back(static_cast<uint8_t>(n));
    m_bytes.push_back(static_cast<uint8_t>(n >> 8));
}

// The 4 colours, 0x81 and code size 2 go together: indices 0 to 3 lie below clear code 4. The
// caller must pass nWidth * nHeight indices.
std::vector<uint8_t> SimpleGif(uint16_t nWidth, uint16_t nHeight, const std::vector<uint8_t>& indices)
{
    return GifWriter()
        .Header("GIF89a")
        .Screen(nWidth, nHeight, 0x81)  // global table of 4 colours
        .ColorTable(4)
        .Image(0, 0, nWidth, nHeight, 0x00)
        .ImageData(indices, 2)
        .Trailer()
        .Bytes();
}
