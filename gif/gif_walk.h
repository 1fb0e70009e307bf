// The walk of a GIF from its first byte to its first image: the header, the
// screen descriptor and global colour table, the extensions, the image
// descriptor and local colour table. One struct describes what it found and
// where it stopped; the bitmap import decodes from there, and gifimport info
// gives its verdict from it.
#pragma once

#include "gif/gif_blocks.h"
#include "gif/gif_header.h"
#include "gif/gif_input.h"
#include "giffilter/host/host.h"

// The pieces of a GIF up to its first image, in file order.
enum GifPiece : int32_t {
    GIF_PIECE_HEADER,        // 6 bytes at offset 0
    GIF_PIECE_SCREEN,        // the logical screen descriptor, 7 bytes at 6
    GIF_PIECE_GLOBAL_TABLE,  // at 13
    GIF_PIECE_INTRODUCER,    // 0x21, 0x2C or 0x3B
    GIF_PIECE_LABEL,         // the label after a 0x21
    GIF_PIECE_SUB_BLOCK,     // a sub-block of an extension: its length byte and data
    GIF_PIECE_DESCRIPTOR,    // the 9 bytes after a 0x2C
    GIF_PIECE_LOCAL_TABLE,   // after them
};

// The colour table whose colours the image uses.
enum GifTableInUse : int32_t {
    GIF_TABLE_NONE,
    GIF_TABLE_GLOBAL,
    GIF_TABLE_LOCAL,  // it replaced the global one
};

struct GifFirstImage {
    // Where the walk ended: in the piece nPiece, which starts at
    // dwPieceOffset. Every piece before it was read whole. With the status 0
    // it is the trailer's introducer, or the image's descriptor or local
    // table (fImage); otherwise the piece whose read failed or that was
    // refused.
    GifPiece nPiece;
    uint32_t dwPieceOffset;
    // The offset of what decided the end: the field refused by
    // ERR_GIF_NOT_GIF (0 the signature, 3 the version), the byte that opens
    // no block, the refused extension's 0x21, the trailer, the image's 0x2C;
    // where the piece whose read failed starts.
    uint32_t dwDecidedAt;
    int32_t fImage;        // 1: the image's data start at the input's position
    uint8_t bIntroducer;   // the last block introducer read
    uint32_t nExtensions;  // extensions read to their terminator

    GifScreenDescriptor screen;
    int32_t fGlobalTable;
    int32_t nGlobalColors;
    // The last extension met: the one the walk ended in when nPiece is
    // GIF_PIECE_LABEL or GIF_PIECE_SUB_BLOCK.
    GifExtension extension;
    int32_t nTransparent;  // from the last graphic control extension: -1 for none, else 0 to 255

    uint32_t dwImageOffset;  // of the image's 0x2C, when nPiece is GIF_PIECE_DESCRIPTOR or after
    GifImageDescriptor image;
    int32_t fLocalTable;
    int32_t nLocalColors;
    int32_t fInterlaced;

    // The table in use and its number of colours (0 for none); its block
    // is the one in *phPalette.
    GifTableInUse nTableInUse;
    int32_t nColorCount;
};

// Called for each extension read to its terminator, in file order.
struct GifWalkObserver {
    void (*pfnExtension)(void* pContext, const GifExtension* pExtension);
    void* pContext;
};

// Reads pInput from the start of a GIF (dwPosition 0) to its first image and
// describes it in *pImage. Returns 0 with fImage 1 when the image's
// descriptor and local table are read (the input stands at its LZW minimum
// code size byte), 0 with fImage 0 when the trailer comes first;
// ERR_GIF_NOT_GIF for another signature or version, ERR_GIF_BAD_DATA for a
// byte that opens no block or an extension label not accepted, or the
// status of a failed read or allocation. The colour table in use is read
// into a TAG_PALETTE block in *phPalette (0 on entry), set as soon as it is
// allocated, also when the walk then fails: the caller frees it. A local
// table's block replaces the global one's, which is freed first.
// pObserver may be null.
[[nodiscard]] Status WalkToFirstImage(GifInput* pInput, const GifWalkObserver* pObserver, GifFirstImage* pImage,
                                      MemHandle* phPalette);
