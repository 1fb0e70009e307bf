// Hand-built LZW code streams for the decoder's tests, and a reference code
// reader that takes one bit at a time.
#pragma once

#include <stdint.h>

#include <vector>

#include "giffilter/host/host.h"
#include "testing/gif_writer/gif_writer.h"

// Packs codes least significant bit first, as GIF image data carry them.
// Code() follows the code width a decoder would use: it starts at the
// minimum code size + 1 after each Clear() and grows by one bit each time
// the next free entry reaches 2^width (up to 12), one entry per code after
// the first code that follows a clear. Raw() packs a code at a chosen width
// and changes nothing.
class CodeStream {
public:
    explicit CodeStream(int nMinCodeSize);

    int ClearCode() const { return 1 << m_nMinCodeSize; }
    int EndCode() const { return ClearCode() + 1; }
    int Width() const { return m_nWidth; }
    int NextEntry() const { return m_nNext; }

    CodeStream& Clear();
    CodeStream& End();  // at the current width; no state change
    CodeStream& Code(int nCode);
    CodeStream& Codes(const std::vector<int>& codes);
    // A code that the decoder refuses (no entry added, width unchanged).
    CodeStream& Refused(int nCode) { return Raw(nCode, m_nWidth); }
    CodeStream& Raw(int nCode, int nWidth);

    const std::vector<GifCode>& Codes() const { return m_codes; }
    // The packed bytes, the last byte padded with zero bits.
    std::vector<uint8_t> Bytes() const { return PackCodes(m_codes); }

private:
    int m_nMinCodeSize;
    int m_nWidth;
    int m_nNext;
    int m_nLimit;
    bool m_fFirst;  // the next code is the first after a clear
    std::vector<GifCode> m_codes;
};

// The image data as a decoder meets them: the minimum code size byte, then
// the codes in sub-blocks (see SubBlocks).
std::vector<uint8_t> ImageData(int nMinCodeSize, const std::vector<uint8_t>& data,
                               const std::vector<int>& sizes = {255}, bool fTerminator = true);

// The number of image data bytes (from the minimum code size byte on) that
// a decoder must read to take the last code the image needs, the code
// before the end code: the data end with the sub-block that holds its last
// bit. codes are those of LzwEncodeCodes with the end code last; sizes as
// for SubBlocks.
size_t NeededImageDataEnd(const std::vector<GifCode>& codes, const std::vector<int>& sizes);

// A code reader that assembles codes one bit at a time from the sub-blocks
// of an open host file, with the same host reads as the filter's reader: a
// sub-block's length byte and then its data, fetched when a bit is wanted
// and none is left. An empty sub-block or a failed read ends the codes.
class ReferenceCodeReader {
public:
    ReferenceCodeReader(FileHandle hInput, int nWidth) : m_hInput(hInput), m_nWidth(nWidth) {}
    void SetWidth(int nWidth) { m_nWidth = nWidth; }
    int ReadCode();  // -1 once the data have ended

private:
    int NextByte();
    FileHandle m_hInput;
    int m_nWidth;
    uint8_t m_abBlock[255] = {};
    int m_nBlockLen = 0;
    int m_nBlockPos = 0;
    int m_nCurByte = 0;
    int m_nBitMask = 0x80;
};
