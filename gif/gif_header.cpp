// The 6-byte header, the 7-byte logical screen descriptor and the colour
// tables that follow it (and follow an image descriptor).
#include "gif/gif_header.h"

#include "giffilter/giffilter.h"

namespace {

// Named in the consistency report; a fixed name rather than __FILE__, which
// would carry the build machine's path into the library.
const char SOURCE_NAME[] = "gif/gif_header.cpp";

enum : uint32_t {
    GIF_SIGNATURE_OFFSET = 0,  // "GIF"
    GIF_VERSION_OFFSET = 3,    // "87a" or "89a"
    GIF_HEADER_SIZE = 6,
    GIF_SCREEN_SIZE = 7,
    GIF_MAX_COLORS = 256,
};

// A colour table flagged in a packed byte holds 2 << (bits 0-2) entries:
// 2 to 256.
int32_t ColorsOfSizeBits(uint8_t bPacked)
{
    return int32_t{2} << (bPacked & 0x07);
}

}  // namespace

Status CheckGifSignature(GifInput* pInput, uint32_t* pdwRefusedAt)
{
    uint8_t abHeader[GIF_HEADER_SIZE];
    Status st = GifRead(pInput, abHeader, GIF_HEADER_SIZE);
    if (st != 0)
        return st;
    // Exact bytes: "gif89a" or "GIF88a" are not GIF files to us.
    uint32_t dwRefusedAt = GIF_SIGNATURE_OFFSET;
    if (HostCompare(abHeader, "GIF", 3) == 0) {
        if (HostCompare(abHeader + GIF_VERSION_OFFSET, "87a", 3) == 0)
            return 0;
        if (HostCompare(abHeader + GIF_VERSION_OFFSET, "89a", 3) == 0)
            return 0;
        dwRefusedAt = GIF_VERSION_OFFSET;
    }
    if (pdwRefusedAt != nullptr)
        *pdwRefusedAt = dwRefusedAt;
    return ERR_GIF_NOT_GIF;
}

Status ReadScreenDescriptor(GifInput* pInput, GifScreenDescriptor* pScreen, int32_t* pfGlobalTable,
                            int32_t* pnColorsGCT)
{
    uint8_t ab[GIF_SCREEN_SIZE];
    Status st = GifRead(pInput, ab, GIF_SCREEN_SIZE);
    if (st != 0)
        return st;
    // Little-endian in the file, whatever the machine.
    pScreen->nWidth = static_cast<uint16_t>(ab[0] | (ab[1] << 8));
    pScreen->nHeight = static_cast<uint16_t>(ab[2] | (ab[3] << 8));
    pScreen->bPacked = ab[4];
    pScreen->bBackground = ab[5];
    pScreen->bAspectRatio = ab[6];

    *pfGlobalTable = pScreen->bPacked >> 7;
    // Without a global table the size bits mean nothing; 0 colours then.
    *pnColorsGCT = *pfGlobalTable ? ColorsOfSizeBits(pScreen->bPacked) : 0;
    if (!((*pnColorsGCT <= static_cast<int32_t>(GIF_MAX_COLORS)) && (*pnColorsGCT >= 0)))
        HostAssertFailed("(*pnColorsGCT <= 256) && (*pnColorsGCT >= 0)", SOURCE_NAME, __LINE__);
    return 0;
}

Status ReadColorTable(GifInput* pInput, int32_t nColors, MemHandle* phPalette)
{
    const uint32_t dwSize = static_cast<uint32_t>(nColors) * 3;
    MemHandle hPalette = 0;
    Status st = HostAlloc(TAG_PALETTE, dwSize, &hPalette);
    if (st != 0)
        return st;
    // The caller owns the block from here on, also when the read fails.
    *phPalette = hPalette;
    void* pTable = HostLock(hPalette);
    st = GifRead(pInput, pTable, dwSize);
    HostUnlock(hPalette);
    return st;
}
