// Extensions, data sub-blocks and the image descriptor. Every read is one
// read of the input (for the filter, one HostFileRead): one per introducer,
// label or length byte, one per sub-block's data, one per descriptor.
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

// The first sub-block's bytes an extension keeps.
constexpr int32_t FIRST_BYTES_KEPT = static_cast<int32_t>(sizeof(GifExtension::abFirst));

}  // namespace

Status SkipExtension(GifInput* pInput, GifExtension* pExtension, int32_t* pnTransparent)
{
    GifExtension& ext = *pExtension;
    ext = GifExtension{};
    ext.dwOffset = pInput->dwPosition - 1;  // the 0x21 was read through pInput
    ext.nFirstLength = -1;
    uint8_t bLabel = 0;
    Status st = GifRead(pInput, &bLabel, 1);
    if (st != 0)
        return st;
    ext.bLabel = bLabel;
    switch (bLabel) {
        case GIF_LABEL_PLAIN_TEXT:
        case GIF_LABEL_COMMENT:
        case GIF_LABEL_APPLICATION:
        case GIF_LABEL_GRAPHIC_CONTROL:
            break;
        default:
            return ERR_GIF_BAD_DATA;  // its sub-blocks are not read
    }
    ext.fAccepted = 1;

    // The sub-blocks up to and including the terminator; of their data only
    // the first sub-block's first bytes are looked at.
    uint8_t abBuffer[GIF_SUB_BLOCK_BUFFER_SIZE];
    int32_t nLength = 0;
    do {
        ext.dwSubBlockOffset = pInput->dwPosition;
        st = ReadSubBlock(pInput, abBuffer, &nLength);
        if (st != 0)
            return st;
        if (ext.nFirstLength < 0) {
            ext.nFirstLength = nLength;
            for (int32_t i = 0; i < nLength && i < FIRST_BYTES_KEPT; ++i)
                ext.abFirst[i] = abBuffer[i];
            // Each graphic control extension overwrites the index. Only
            // bytes the sub-block held are looked at: one shorter than 4
            // bytes names no index, so none is transparent; an empty one is
            // the terminator and ends the extension.
            if (bLabel == GIF_LABEL_GRAPHIC_CONTROL) {
                if (nLength >= GCE_MIN_LENGTH && (abBuffer[GCE_PACKED] & 0x01))
                    *pnTransparent = abBuffer[GCE_INDEX];
                else
                    *pnTransparent = -1;
            }
        }
        if (nLength != 0) {
            ++ext.nSubBlocks;
            ext.dwDataBytes += static_cast<uint32_t>(nLength);
        }
    } while (nLength != 0);
    ext.fComplete = 1;
    return 0;
}

Status ReadSubBlock(GifInput* pInput, uint8_t* pBuffer, int32_t* pnLength)
{
    *pnLength = 0;
    uint8_t bLength = 0;
    Status st = GifRead(pInput, &bLength, 1);
    if (st != 0)
        return st;
    if (bLength != 0) {
        st = GifRead(pInput, pBuffer, bLength);
        if (st != 0)
            return st;
    }
    *pnLength = bLength;
    return 0;
}

Status ReadImageDescriptor(GifInput* pInput, GifImageDescriptor* pDescriptor, int32_t* pfLocalTable,
                           int32_t* pnLocalColors, int32_t* pfInterlaced)
{
    uint8_t ab[GIF_DESCRIPTOR_READ_SIZE];
    Status st = GifRead(pInput, ab, GIF_DESCRIPTOR_READ_SIZE);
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
