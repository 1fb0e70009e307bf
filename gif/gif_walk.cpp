// The walk up to the first image: the routines of gif_header.cpp and
// gif_blocks.cpp in file order, and the loop over the block introducers.
#include "gif/gif_walk.h"

#include "giffilter/giffilter.h"

namespace {

// The walk goes on with the piece nPiece, which starts at the input's
// position.
void Begin(GifFirstImage* pImage, GifPiece nPiece, const GifInput* pInput)
{
    pImage->nPiece = nPiece;
    pImage->dwPieceOffset = pInput->dwPosition;
    // A read that fails later needs no bookkeeping, as the deciding offset already names the start
    // of its piece.
    pImage->dwDecidedAt = pInput->dwPosition;
}

}  // namespace

Status WalkToFirstImage(GifInput* pInput, const GifWalkObserver* pObserver, GifFirstImage* pImage, MemHandle* phPalette)
{
    GifFirstImage& gif = *pImage;
    gif = GifFirstImage{};
    // Zero would be a real value in both fields: an empty first sub-block here, colour index 0 as
    // transparent below.
    gif.extension.nFirstLength = -1;
    gif.nTransparent = -1;

    Begin(&gif, GIF_PIECE_HEADER, pInput);
    // Overwritten only when a field is refused, with 0 or 3; a failed read leaves the offset set
    // by Begin.
    Status st = CheckGifSignature(pInput, &gif.dwDecidedAt);
    if (st != 0)
        return st;
    Begin(&gif, GIF_PIECE_SCREEN, pInput);
    st = ReadScreenDescriptor(pInput, &gif.screen, &gif.fGlobalTable, &gif.nGlobalColors);
    if (st != 0)
        return st;
    if (gif.fGlobalTable) {
        Begin(&gif, GIF_PIECE_GLOBAL_TABLE, pInput);
        st = ReadColorTable(pInput, gif.nGlobalColors, phPalette);
        if (st != 0)
            return st;
        gif.nTableInUse = GIF_TABLE_GLOBAL;
        gif.nColorCount = gif.nGlobalColors;
    }

    for (;;) {
        Begin(&gif, GIF_PIECE_INTRODUCER, pInput);
        st = GifRead(pInput, &gif.bIntroducer, 1);
        if (st != 0)
            return st;
        // fImage is still 0, which tells the caller that success came without an image.
        if (gif.bIntroducer == GIF_TRAILER)
            return 0;
        if (gif.bIntroducer == GIF_IMAGE_SEPARATOR)
            break;
        if (gif.bIntroducer != GIF_EXTENSION_INTRODUCER)
            return ERR_GIF_BAD_DATA;
        Begin(&gif, GIF_PIECE_LABEL, pInput);
        st = SkipExtension(pInput, &gif.extension, &gif.nTransparent);
        if (st == ERR_GIF_BAD_DATA) {
            gif.dwDecidedAt = gif.extension.dwOffset;  // the label refused
            return st;
        }
        if (st != 0) {
            // A read failed: the label's, or once it was accepted, a
            // sub-block's.
            if (gif.extension.fAccepted) {
                // Begin would not do here: when a sub-block's data fail to read, its length byte
                // is already counted, so the input stands one past the sub-block's start.
                gif.nPiece = GIF_PIECE_SUB_BLOCK;
                gif.dwPieceOffset = gif.extension.dwSubBlockOffset;
                gif.dwDecidedAt = gif.extension.dwSubBlockOffset;
            }
            return st;
        }
        ++gif.nExtensions;
        if (pObserver != nullptr)
            pObserver->pfnExtension(pObserver->pContext, &gif.extension);
    }

    // Must come before Begin, while the piece is still the introducer. With a 4-colour global
    // table and no extensions, the 0x2C is at 13 + 12 = 25 and the descriptor piece starts at 26.
    gif.dwImageOffset = gif.dwPieceOffset;
    Begin(&gif, GIF_PIECE_DESCRIPTOR, pInput);
    gif.image.bSeparator = GIF_IMAGE_SEPARATOR;
    st = ReadImageDescriptor(pInput, &gif.image, &gif.fLocalTable, &gif.nLocalColors, &gif.fInterlaced);
    if (st != 0)
        return st;
    if (gif.fLocalTable) {
        if (*phPalette != 0) {
            // The handle is zeroed with the free because a failed allocation in ReadColorTable
            // leaves it untouched, and the caller would then free the old block again.
            HostFree(*phPalette);
            *phPalette = 0;
        }
        Begin(&gif, GIF_PIECE_LOCAL_TABLE, pInput);
        st = ReadColorTable(pInput, gif.nLocalColors, phPalette);
        if (st != 0)
            return st;
        gif.nTableInUse = GIF_TABLE_LOCAL;
        gif.nColorCount = gif.nLocalColors;
    }
    // Begin moved this on to the descriptor or local table; a found image is reported at its
    // separator.
    gif.dwDecidedAt = gif.dwImageOffset;
    gif.fImage = 1;
    return 0;
}
