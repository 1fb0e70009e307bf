// Least-significant-bit-first code reader over the data sub-blocks of a GIF
// image.
#pragma once

#include <stdint.h>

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

    // The next code of nCodeWidth bits (1 to 12), 0 to 2^nCodeWidth - 1, or
    // -1 when the data end inside it; the bits gathered for it are then
    // dropped and every later call returns -1 without reading. nCode holds
    // the code just read until the next call.
    [[nodiscard]] inline int32_t ReadCode();

    // For a reader used on its own: the width of the following codes, and
    // the code read last. The decoder uses the fields directly.
    void SetCodeWidth(int32_t nWidth) { nCodeWidth = nWidth; }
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
    // qwBitBuffer holds nCodeWidth bits. False when the data ran out: the
    // reader is then exhausted.
    [[nodiscard]] bool Refill();

    FileHandle hInput;     // borrowed
    uint8_t abBlock[255];  // data bytes of the current sub-block
    int32_t nBlockLen;     // bytes in abBlock, 0 to 255
    int32_t nBlockPos;     // index of the next byte to give out
    int32_t nCodeWidth;    // width of the next code; the decoder sets it
    int32_t fExhausted;    // a fetch found no more data: every later read fails at once
    int32_t fReadFailed;   // a host read of the data failed (not the terminator)
    uint64_t qwBitBuffer;  // bits fetched and not yet given out, next bit lowest
    int32_t nBitCount;     // number of bits in qwBitBuffer, 0 to 63
    int32_t nCode;         // the code ReadCode read last
};

inline int32_t GifCodeReader::ReadCode()
{
    if (nBitCount < nCodeWidth) {
        // Two bytes of the current sub-block at once when it has them; the
        // slow path takes single bytes and fetches the next sub-block.
        if (nBlockPos + 2 <= nBlockLen) {
            qwBitBuffer |=
                (static_cast<uint64_t>(abBlock[nBlockPos]) | static_cast<uint64_t>(abBlock[nBlockPos + 1]) << 8)
                << nBitCount;
            nBlockPos += 2;
            nBitCount += 16;
        } else if (!Refill()) {
            return -1;
        }
    }
    nCode = static_cast<int32_t>(qwBitBuffer & ((uint64_t{1} << nCodeWidth) - 1u));
    qwBitBuffer >>= nCodeWidth;
    nBitCount -= nCodeWidth;
    return nCode;
}
