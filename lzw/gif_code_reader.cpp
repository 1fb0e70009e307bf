#include "lzw/gif_code_reader.h"

GifCodeReader::GifCodeReader(FileHandle hInputFile, int32_t nInitialWidth)
    : hInput(hInputFile),
      nBlockLen(0),
      nBlockPos(0),
      nCodeWidth(nInitialWidth),
      nCurByte(0),
      dwBitBuffer(0),
      nBitCount(0),
      nCode(0)
{
}

GifCodeReader::~GifCodeReader() {}

int32_t GifCodeReader::NextByte()
{
    if (nBlockPos >= nBlockLen) {
        uint8_t bLength = 0;
        if (HostFileRead(hInput, &bLength, 1) != 0)
            return -1;
        nBlockLen = bLength;
        // The empty sub-block terminates the image data: the codes end
        // here. Reading on would take the byte after the terminator (a
        // block introducer) as the length of a further sub-block.
        if (nBlockLen == 0)
            return -1;
        if (HostFileRead(hInput, abBlock, static_cast<uint32_t>(nBlockLen)) != 0) {
            nBlockLen = 0;  // no stale byte of the previous sub-block goes out
            return -1;
        }
        nBlockPos = 0;
    }
    return abBlock[nBlockPos++];
}

bool GifCodeReader::Refill()
{
    if (nCurByte < 0)
        return false;
    while (nBitCount < nCodeWidth) {
        const int32_t nByte = NextByte();
        if (nByte < 0) {
            // The bits gathered for this code are dropped.
            nCurByte = -1;
            dwBitBuffer = 0;
            nBitCount = 0;
            return false;
        }
        dwBitBuffer |= static_cast<uint32_t>(nByte) << nBitCount;
        nBitCount += 8;
    }
    return true;
}
