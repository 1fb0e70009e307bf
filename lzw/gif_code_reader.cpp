#include "lzw/gif_code_reader.h"

GifCodeReader::GifCodeReader(FileHandle hInputFile, int32_t nInitialWidth)
    : hInput(hInputFile), bits{abBlock, abBlock, 0, 0, nInitialWidth}, fExhausted(0), fReadFailed(0), nCode(0)
{
}

GifCodeReader::~GifCodeReader() {}

int32_t GifCodeReader::NextByte()
{
    if (bits.pIn >= bits.pInEnd) {
        // Whatever ends the data leaves no byte of the current sub-block to
        // give out.
        uint8_t bLength = 0;
        const Status st = HostFileRead(hInput, &bLength, 1);
        bits.pIn = abBlock;
        bits.pInEnd = abBlock;
        if (st != 0) {
            fReadFailed = 1;
            return -1;
        }
        // The empty sub-block terminates the image data: the codes end
        // here. Reading on would take the byte after the terminator (a
        // block introducer) as the length of a further sub-block.
        if (bLength == 0)
            return -1;
        if (HostFileRead(hInput, abBlock, bLength) != 0) {
            fReadFailed = 1;
            return -1;
        }
        bits.pInEnd = abBlock + bLength;
    }
    return *bits.pIn++;
}

bool GifCodeReader::Refill()
{
    if (fExhausted)
        return false;
    while (bits.nBits < bits.nWidth) {
        const int32_t nByte = NextByte();
        if (nByte < 0) {
            // The bits gathered for this code are dropped.
            fExhausted = 1;
            bits.qwBits = 0;
            bits.nBits = 0;
            return false;
        }
        bits.qwBits |= static_cast<uint64_t>(nByte) << bits.nBits;
        bits.nBits += 8;
    }
    return true;
}
