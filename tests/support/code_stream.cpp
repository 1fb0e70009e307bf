/*
 * Builds code streams as a list of code and width pairs, and reads codes back from a host file.
 * Code() and Clear() advance the width state, while Raw() and End() only append, so the order of
 * calls decides each later width. Packing into bytes happens only when the finished list is asked
 * for.
 */
#include "tests/support/code_stream.h"

#include <algorithm>

CodeStream::CodeStream(int nMinCodeSize)
    : m_nMinCodeSize(nMinCodeSize),
      m_nWidth(nMinCodeSize + 1),
      m_nNext(ClearCode() + 2),
      m_nLimit(1 << (nMinCodeSize + 1)),
      m_fFirst(true)
{
}

CodeStream& CodeStream::Raw(int nCode, int nWidth)
{
    m_codes.push_back({static_cast<uint32_t>(nCode), nWidth});
    return *this;
}

CodeStream& CodeStream::Clear()
{
    // The clear code goes out at the old width, before the reset, because a decoder changes width
    // only after reading it.
    Raw(ClearCode(), m_nWidth);
    m_nWidth = m_nMinCodeSize + 1;
    m_nNext = ClearCode() + 2;
    m_nLimit = 1 << m_nWidth;
    m_fFirst = true;
    return *this;
}

CodeStream& CodeStream::End()
{
    return Raw(EndCode(), m_nWidth);
}

CodeStream& CodeStream::Code(int nCode)
{
    Raw(nCode, m_nWidth);
    if (m_fFirst) {
        m_fFirst = false;
        return *this;
    }
    // With a minimum code size of 2 the next entry starts at 6 and the limit is 8. The first code
    // adds nothing, the second makes it 7, the third makes it 8, so the fourth is written with 4
    // bits. At width 12 the count stops at 4096.
    if (m_nNext < m_nLimit)
        ++m_nNext;
    if (m_nNext >= m_nLimit && m_nWidth < 12) {
        ++m_nWidth;
        m_nLimit <<= 1;
    }
    return *this;
}

CodeStream& CodeStream::Codes(const std::vector<int>& codes)
{
    for (int nCode : codes)
        Code(nCode);
    return *this;
}

std::vector<uint8_t> ImageData(int nMinCodeSize, const std::vector<uint8_t>& data, const std::vector<int>& sizes,
                               bool fTerminator)
{
    std::vector<uint8_t> out = {static_cast<uint8_t>(nMinCodeSize)};
    std::vector<uint8_t> blocks = SubBlocks(data, sizes, fTerminator);
    out.insert(out.end(), blocks.begin(), blocks.end());
    return out;
}

// Needs at least one code before the end code, since nBits - 1 would wrap at zero, and a non-empty
// sizes. Three 3-bit codes plus the end code take 9 needed bits, so the last needed byte is 1;
// with sub-blocks of one byte the result is 1 + 2 + 2 = 5.
size_t NeededImageDataEnd(const std::vector<GifCode>& codes, const std::vector<int>& sizes)
{
    size_t nBits = 0;
    for (size_t n = 0; n + 1 < codes.size(); ++n)
        nBits += codes[n].nWidth;
    const size_t nLastByte = (nBits - 1) / 8;  // in the packed data
    const size_t nPacked = PackCodes(codes).size();
    size_t nAt = 1;  // the minimum code size byte
    size_t nData = 0;
    for (size_t nBlock = 0;; ++nBlock) {
        const size_t nLen = std::min(static_cast<size_t>(sizes[nBlock % sizes.size()]), nPacked - nData);
        nAt += 1 + nLen;
        nData += nLen;
        if (nData > nLastByte)
            return nAt;
    }
}

int ReferenceCodeReader::NextByte()
{
    if (m_nBlockPos >= m_nBlockLen) {
        uint8_t bLen = 0;
        if (HostFileRead(m_hInput, &bLen, 1) != 0 || bLen == 0)
            return -1;
        m_nBlockLen = bLen;
        if (HostFileRead(m_hInput, m_abBlock, bLen) != 0)
            return -1;
        m_nBlockPos = 0;
    }
    return m_abBlock[m_nBlockPos++];
}

int ReferenceCodeReader::ReadCode()
{
    // The end is sticky: once a byte fetch has failed, later calls return here without another
    // host read.
    if (m_nCurByte == -1)
        return -1;
    int nCode = 0;
    int nBitValue = 1;
    for (int n = 0; n < m_nWidth; ++n) {
        // The mask keeps its place between calls, so a code may straddle bytes. It starts at 0x80,
        // which makes the first bit fetch the first byte. A code cut short by the end of the data
        // is dropped.
        m_nBitMask <<= 1;
        if (m_nBitMask > 0x80) {
            m_nBitMask = 1;
            m_nCurByte = NextByte();
            if (m_nCurByte == -1)
                return -1;
        }
        if (m_nCurByte & m_nBitMask)
            nCode |= nBitValue;
        nBitValue <<= 1;
    }
    return nCode;
}
