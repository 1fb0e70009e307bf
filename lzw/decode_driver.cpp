#include "lzw/decode_driver.h"

#include "giffilter/giffilter.h"
#include "lzw/gif_lzw_decoder.h"

namespace {

struct InterlacePass {
    int32_t nFirstRow;
    int32_t nStep;
};

// The four passes of GIF interlacing.
constexpr InterlacePass INTERLACE_PASSES[4] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};

// The one place where decoder values become statuses. LZW_BAD_CODE (a code
// above the next free entry, or a refused first code) lets the row
// through: the decoder has left it as far as it got. LZW_NO_MEMORY is
// returned as the status 8. LZW_READ_ERROR means the image data ran out:
// bad data.
Status TranslateDecoderStatus(LzwResult nLzw)
{
    switch (nLzw) {
        case LzwResult::LZW_OK:
        case LzwResult::LZW_BAD_CODE:
            return 0;
        case LzwResult::LZW_NO_MEMORY:
            return static_cast<Status>(LzwResult::LZW_NO_MEMORY);
        case LzwResult::LZW_READ_ERROR:
            break;
    }
    return ERR_GIF_BAD_DATA;
}

// Runs the decoder over the rows. The decoder lives only inside this call,
// so its blocks are released before the caller lets the row buffer go.
Status DecodeRows(FileHandle hInput, FileHandle hPixels, int32_t nMinCodeSize, uint8_t* pRowBytes, int32_t nWidth,
                  int32_t nHeight, int32_t fInterlaced)
{
    GifLzwDecoder decoder(hInput, nMinCodeSize, nWidth);
    Status st = TranslateDecoderStatus(decoder.Start());
    if (st != 0)
        return st;
    InterlaceState state = {0, 0};
    for (int32_t nRow = 0; nRow < nHeight; ++nRow) {
        st = TranslateDecoderStatus(decoder.DecodeRow(pRowBytes, nWidth));
        if (st != 0)
            return st;
        st = WriteRasterRow(hPixels, pRowBytes, nWidth, nHeight, fInterlaced, nRow, &state);
        if (st != 0)
            return st;
    }
    // Start read the first code even for a picture of no pixels, whose
    // rows never read on to report a failed read: it is bad data all the
    // same. Any other failed read has ended a row already.
    return decoder.ReadFailed() ? ERR_GIF_BAD_DATA : 0;
}

}  // namespace

Status DecodeImageToFile(FileHandle hInput, FileHandle hPixels, int32_t nWidth, int32_t nHeight, int32_t fInterlaced)
{
    uint8_t bMinCodeSize = 0;
    Status st = HostFileRead(hInput, &bMinCodeSize, 1);
    if (st != 0)
        return st;
    // Sizes above 11 cannot be decoded with 4096-entry tables and are
    // refused here, before anything is allocated. Among them is 0x3B, the
    // trailer standing where image data were due (the GIF format fixes the
    // byte; the block walker knows it as GIF_TRAILER).
    constexpr int32_t GIF_TRAILER_BYTE = 0x3B;
    static_assert(GIF_TRAILER_BYTE > LZW_MAX_MIN_CODE_SIZE, "the trailer byte is refused with the sizes");
    if (bMinCodeSize > LZW_MAX_MIN_CODE_SIZE)
        return ERR_GIF_BAD_DATA;

    MemHandle hRowBuffer = 0;
    st = HostAlloc(TAG_ROW_BUFFER, static_cast<uint32_t>(nWidth), &hRowBuffer);
    if (st != 0)
        return st;
    uint8_t* pRowBytes = static_cast<uint8_t*>(HostLock(hRowBuffer));
    st = DecodeRows(hInput, hPixels, bMinCodeSize, pRowBytes, nWidth, nHeight, fInterlaced);
    HostUnlock(hRowBuffer);
    HostFree(hRowBuffer);
    return st;
}

Status WriteRasterRow(FileHandle hPixels, const uint8_t* pRowBytes, int32_t nWidth, int32_t nHeight,
                      int32_t fInterlaced, int32_t nRowIndex, InterlaceState* pState)
{
    const uint32_t dwWidth = static_cast<uint32_t>(nWidth);
    if (fInterlaced) {
        if (nRowIndex == 0) {
            const Status st = HostFileSetSize(hPixels, dwWidth * static_cast<uint32_t>(nHeight));
            if (st != 0)
                return st;
        }
        const int32_t nRaster = NextInterlacedRow(nHeight, nRowIndex == 0 ? 1 : 0, pState);
        // After a failed seek the write would still succeed, wherever the
        // file stands: the row would land on another row's place and the
        // conversion would take a wrong picture for a good one.
        const Status st = HostFileSeek(hPixels, static_cast<uint32_t>(nRaster) * dwWidth);
        if (st != 0)
            return st;
    }
    return HostFileWrite(hPixels, pRowBytes, dwWidth);
}

int32_t NextInterlacedRow(int32_t nHeight, int32_t fFirst, InterlaceState* pState)
{
    if (fFirst) {
        pState->nRow = -8;
        pState->nPass = 0;
    }
    pState->nRow += INTERLACE_PASSES[pState->nPass].nStep;
    while (pState->nRow >= nHeight) {
        // Called more often than the image has rows: stay on the last row
        // rather than step past the last pass.
        if (pState->nPass >= 3) {
            pState->nRow = nHeight > 0 ? nHeight - 1 : 0;
            break;
        }
        ++pState->nPass;
        pState->nRow = INTERLACE_PASSES[pState->nPass].nFirstRow;
    }
    return pState->nRow;
}
