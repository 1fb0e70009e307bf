// GIF blocks between the screen descriptor and the first image.
#pragma once

#include "gif/gif_input.h"
#include "giffilter/host/host.h"

enum : uint8_t {
    GIF_EXTENSION_INTRODUCER = 0x21,
    GIF_IMAGE_SEPARATOR = 0x2C,
    GIF_TRAILER = 0x3B,
};

enum : uint8_t {
    GIF_LABEL_PLAIN_TEXT = 0x01,
    GIF_LABEL_GRAPHIC_CONTROL = 0xF9,
    GIF_LABEL_COMMENT = 0xFE,
    GIF_LABEL_APPLICATION = 0xFF,
};

enum : uint32_t { GIF_SUB_BLOCK_BUFFER_SIZE = 256 };

#pragma pack(push, 1)
struct GifImageDescriptor {
    uint8_t bSeparator;  // 0: 0x2C, stored by the caller
    uint16_t nLeft;      // 1
    uint16_t nTop;       // 3
    uint16_t nWidth;     // 5
    uint16_t nHeight;    // 7
    uint8_t bPacked;     // 9: bit 7 local table, bit 6 interlace, bits 0-2 size
};
#pragma pack(pop)
static_assert(sizeof(GifImageDescriptor) == 10, "image descriptor layout");

// What the walk learns of one extension. Sub-blocks are counted as they are
// read whole; the terminator is not counted.
struct GifExtension {
    uint32_t dwOffset;          // of its 0x21
    uint8_t bLabel;             // valid once the label is read
    int32_t fAccepted;          // 1 for the labels 0x01, 0xF9, 0xFE and 0xFF
    uint32_t nSubBlocks;        // data sub-blocks read whole
    uint32_t dwDataBytes;       // their bytes
    uint32_t dwSubBlockOffset;  // the sub-block read last, or being read when a read failed
    int32_t nFirstLength;       // of the first sub-block, 0 when it was the terminator; -1 until it is read
    uint8_t abFirst[4];         // the first sub-block's first bytes, 0 past its length
    int32_t fComplete;          // 1 once its terminator is read
};

// Called just after a 0x21 byte, read through pInput. Reads the label and
// skips the extension's sub-blocks through its terminator, describing it in
// *pExtension; a graphic control extension sets *pnTransparent (-1 for none,
// else 0 to 255). A label other than 0x01, 0xF9, 0xFE and 0xFF gives
// ERR_GIF_BAD_DATA without reading further.
[[nodiscard]] Status SkipExtension(GifInput* pInput, GifExtension* pExtension, int32_t* pnTransparent);

// Reads one data sub-block into pBuffer (at least 255 bytes). *pnLength is
// its length, 0 for the terminator; it stays 0 on a failed read.
[[nodiscard]] Status ReadSubBlock(GifInput* pInput, uint8_t* pBuffer, int32_t* pnLength);

// Called just after a 0x2C byte, with pDescriptor->bSeparator set. Reads the
// 9 descriptor bytes and derives the local table flag, its number of colours
// and the interlace flag. On a failed read nothing is written.
[[nodiscard]] Status ReadImageDescriptor(GifInput* pInput, GifImageDescriptor* pDescriptor, int32_t* pfLocalTable,
                                         int32_t* pnLocalColors, int32_t* pfInterlaced);
