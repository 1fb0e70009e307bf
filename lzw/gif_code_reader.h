// Least-significant-bit-first code reader over the data sub-blocks of a GIF
// image.
#pragma once

#include <stdint.h>
#include <string.h>

#include "giffilter/host/host.h"

// Reads the image data sub-blocks straight from the input and gives out one
// variable-width code at a time. Constructed with the input standing on the
// length byte of the first data sub-block (the minimum code size byte has
// been read). The reader allocates nothing and never closes the input.
//
// Codes are assembled from whole bytes in a small bit buffer; the codes and
// the host reads are those of a reader that takes one bit at a time: a new
// sub-block is fetched only when the code being read needs a bit that the
// data read so far does not hold, each sub-block with one 1-byte read of
// its length and one read of all its data.
// The reader's place in the data: the bytes of the current sub-block not
// yet taken, the bits taken and not yet given out, and the width of the
// next code. The reader owns it; the decoder's row loop copies it into
// registers and back, taking bits with the same primitives as ReadCode.
struct GifBitCursor {
    const uint8_t* pIn;     // next byte of the sub-block not yet in qwBits
    const uint8_t* pInEnd;  // end of the sub-block's bytes
    uint64_t qwBits;        // bits taken and not yet given out, next bit lowest; zeros above nBits
    int32_t nBits;          // number of bits in qwBits, 0 to 63
    int32_t nWidth;         // width of the next code, 1 to 12; the decoder sets it
};

// Adds the bytes of the sub-block from pIn, one at a time, until qwBits
// holds nWidth bits or the sub-block has no more.
inline void TakeBytes(uint64_t& qwBits, int32_t& nBits, const uint8_t*& pIn, const uint8_t* pInEnd, int32_t nWidth)
{
    while (nBits < nWidth && pIn < pInEnd) {
        qwBits |= static_cast<uint64_t>(*pIn++) << nBits;
        nBits += 8;
    }
}

// Adds a word of the sub-block from pIn to qwBits (any count below 64; the
// bits above the count are zeros or copies of the bytes from pIn on, which
// the word's bytes match); only the word's whole bytes that fit count, the
// bits above them being copies of the bytes still to come. qwBits then
// holds 56 bits at least. The sub-block must hold eight bytes from pIn.
inline void TakeWord(uint64_t& qwBits, int32_t& nBits, const uint8_t*& pIn)
{
    uint64_t qwWord = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (int n = 7; n >= 0; --n)
        qwWord = qwWord << 8 | pIn[n];
#else
    memcpy(&qwWord, pIn, sizeof qwWord);
#endif
    qwBits |= qwWord << nBits;
    pIn += static_cast<uint32_t>(63 - nBits) >> 3;
    // 56 to 63 bits: the bits of the last byte that fits, the count's low
    // three bits kept.
    nBits |= 56;
}

// Gives out the code of nWidth bits (nMask = 2^nWidth - 1) that qwBits
// holds.
template <typename Code>
inline Code TakeCode(uint64_t& qwBits, int32_t& nBits, int32_t nWidth, Code nMask)
{
    const Code nCode = static_cast<Code>(qwBits) & nMask;
    qwBits >>= nWidth;
    nBits -= nWidth;
    return nCode;
}

class GifCodeReader {
public:
    GifCodeReader(FileHandle hInputFile, int32_t nInitialWidth);
    virtual ~GifCodeReader();

    // Object memory comes from the host: a reader deleted through its
    // virtual destructor is returned with HostFreePtr. Nothing in the
    // library creates one on the heap.
    static void operator delete(void* p) { HostFreePtr(p); }

    // The next data byte, 0 to 255, or -1 when the input fails or ends (a
    // failed read, or the empty sub-block that terminates the image data).
    // Only the reader itself calls it, when a code needs a bit that the
    // bytes taken so far do not hold.
    [[nodiscard]] int32_t NextByte();

    // The next code of bits.nWidth bits (1 to 12), 0 to 2^nWidth - 1, or
    // -1 when the data end inside it; the bits gathered for it are then
    // dropped and every later call returns -1 without reading. nCode holds
    // the code just read until the next call.
    [[nodiscard]] inline int32_t ReadCode();

    // Makes bits.qwBits hold the next code's bits, taking bytes of the
    // current sub-block and fetching the next as needed, as ReadCode does
    // before it takes the code. False when the data end first, with the
    // effect of ReadCode returning -1.
    [[nodiscard]] inline bool FillCode();

    // For a reader used on its own: the width of the following codes, and
    // the code read last. The decoder uses the fields directly.
    void SetCodeWidth(int32_t nWidth) { bits.nWidth = nWidth; }
    [[nodiscard]] int32_t LastCode() const { return nCode; }

    // True once a host read of the data has failed (the terminator is not a
    // failure). The decode driver asks it after the last row: a picture of
    // no pixels decodes no row that would report the read of its first
    // code.
    [[nodiscard]] bool ReadFailed() const { return fReadFailed != 0; }

    GifCodeReader(const GifCodeReader&) = delete;
    GifCodeReader& operator=(const GifCodeReader&) = delete;

protected:
    // Takes bytes one at a time, fetching sub-blocks as needed, until
    // bits.qwBits holds bits.nWidth bits. False when the data ran out: the
    // reader is then exhausted.
    [[nodiscard]] bool Refill();

    FileHandle hInput;     // borrowed
    uint8_t abBlock[255];  // data bytes of the current sub-block
    GifBitCursor bits;     // into abBlock
    int32_t fExhausted;    // a fetch found no more data: every later read fails at once
    int32_t fReadFailed;   // a host read of the data failed (not the terminator)
    int32_t nCode;         // the code ReadCode read last
};

inline bool GifCodeReader::FillCode()
{
    if (bits.nBits < bits.nWidth) {
        // The bytes of the current sub-block first; the slow path fetches
        // the next sub-block.
        TakeBytes(bits.qwBits, bits.nBits, bits.pIn, bits.pInEnd, bits.nWidth);
        if (bits.nBits < bits.nWidth)
            return Refill();
    }
    return true;
}

inline int32_t GifCodeReader::ReadCode()
{
    if (!FillCode())
        return -1;
    nCode = TakeCode(bits.qwBits, bits.nBits, bits.nWidth, static_cast<int32_t>((1u << bits.nWidth) - 1u));
    return nCode;
}
