// GIF header, logical screen descriptor and colour tables.
#pragma once

#include "gif/gif_input.h"
#include "giffilter/host/host.h"

#pragma pack(push, 1)
struct GifScreenDescriptor {
    uint16_t nWidth;       // 0: logical screen width
    uint16_t nHeight;      // 2
    uint8_t bPacked;       // 4: bit 7 global table, bits 0-2 its size
    uint8_t bBackground;   // 5
    uint8_t bAspectRatio;  // 6
};
#pragma pack(pop)
static_assert(sizeof(GifScreenDescriptor) == 7, "screen descriptor layout");

// Reads the 6-byte header: 0 for GIF87a or GIF89a, ERR_GIF_NOT_GIF for any
// other signature or version, or the failed read's status. With
// ERR_GIF_NOT_GIF, *pdwRefusedAt (when not null) is the offset of the field
// refused: 0 for the signature, 3 for the version.
[[nodiscard]] Status CheckGifSignature(GifInput* pInput, uint32_t* pdwRefusedAt);

// Reads the 7-byte logical screen descriptor into *pScreen and derives the
// global table flag (0 or 1) and its number of colours (2 to 256 when the
// flag is 1). On a failed read nothing is written.
[[nodiscard]] Status ReadScreenDescriptor(GifInput* pInput, GifScreenDescriptor* pScreen, int32_t* pfGlobalTable,
                                          int32_t* pnColorsGCT);

// Allocates a TAG_PALETTE block of nColors x 3 bytes into *phPalette and
// reads the table into it. *phPalette is set as soon as the allocation
// succeeds, also when the read then fails; the caller frees it.
[[nodiscard]] Status ReadColorTable(GifInput* pInput, int32_t nColors, MemHandle* phPalette);
