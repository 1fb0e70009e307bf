// Extensions, data sub-blocks and the image descriptor. Every read goes
// straight to the host: one read per introducer, label or length byte, one
// per sub-block's data, one per descriptor.
#include "gif/gif_blocks.h"

#include "giffilter/giffilter.h"

namespace {

enum : uint32_t { GIF_DESCRIPTOR_READ_SIZE = 9 };  // the descriptor after its 0x2C

// Graphic control data: packed byte (bit 0: transparent colour flag), delay
// (2 bytes), transparent index.
enum : int32_t {
    GCE_PACKED = 0,
    GCE_INDEX = 3,
    GCE_MIN_LENGTH = 4,
};

// Reads sub-blocks up to and including the terminator; their data are not
// looked at.
Status SkipSubBlocks(FileHandle hInput, uint8_t* pBuffer)
{
    int32_t nLength = 0;
    do {
        Status st = ReadSubBlock(hInput, pBuffer, &nLength);
        if (st != 0)
            return st;
    } while (nLength != 0);
    return 0;
}

}  // namespace

Status SkipExtension(FileHandle hInput, int32_t* pnTransparent)
{
    uint8_t bLabel = 0;
    Status st = HostFileRead(hInput, &bLabel, 1);
    if (st != 0)
        return st;
    switch (bLabel) {
        case GIF_LABEL_PLAIN_TEXT:
        case GIF_LABEL_COMMENT:
        case GIF_LABEL_APPLICATION:
        case GIF_LABEL_GRAPHIC_CONTROL:
            break;
        default:
            return ERR_GIF_BAD_DATA;  // its sub-blocks are not read
    }

    uint8_t abBuffer[GIF_SUB_BLOCK_BUFFER_SIZE];
    if (bLabel == GIF_LABEL_GRAPHIC_CONTROL) {
        int32_t nLength = 0;
        st = ReadSubBlock(hInput, abBuffer, &nLength);
        if (st != 0)
            return st;
        // Each graphic control extension overwrites the index. Only bytes
        // the sub-block held are looked at: one shorter than 4 bytes names
        // no index, so none is transparent; an empty one is the terminator
        // and ends the extension.
        if (nLength >= GCE_MIN_LENGTH && (abBuffer[GCE_PACKED] & 0x01))
            *pnTransparent = abBuffer[GCE_INDEX];
        else
            *pnTransparent = -1;
        if (nLength == 0)
            return 0;
    }
    return SkipSubBlocks(hInput, abBuffer);
}

Status ReadSubBlock(FileHandle hInput, uint8_t* pBuffer, int32_t* pnLength)
{
    *pnLength = 0;
    uint8_t bLength = 0;
    Status st = HostFileRead(hInput, &bLength, 1);
    if (st != 0)
        return st;
    if (bLength != 0) {
        st = HostFileRead(hInput, pBuffer, bLength);
        if (st != 0)
            return st;
    }
    *pnLength = bLength;
    return 0;
}

Status ReadImageDescriptor(FileHandle hInput, GifImageDescriptor* pDescriptor, int32_t* pfLocalTable,
                           int32_t* pnLocalColors, int32_t* pfInterlaced)
{
    uint8_t ab[GIF_DESCRIPTOR_READ_SIZE];
    Status st = HostFileRead(hInput, ab, GIF_DESCRIPTOR_READ_SIZE);
    if (st != 0)
        return st;
    // Little-endian in the file, whatever the machine.
    pDescriptor->nLeft = static_cast<uint16_t>(ab[0] | (ab[1] << 8));
    pDescriptor->nTop = static_cast<uint16_t>(ab[2] | (ab[3] << 8));
    pDescriptor->nWidth = static_cast<uint16_t>(ab[4] | (ab[5] << 8));
    pDescriptor->nHeight = static_cast<uint16_t>(ab[6] | (ab[7] << 8));
    pDescriptor->bPacked = ab[8];

    *pfLocalTable = pDescriptor->bPacked >> 7;
    // Without a local table the size bits mean nothing; 0 colours then.
    *pnLocalColors = *pfLocalTable ? int32_t{2} << (pDescriptor->bPacked & 0x07) : 0;
    *pfInterlaced = (pDescriptor->bPacked >> 6) & 0x01;
    return 0;
}
