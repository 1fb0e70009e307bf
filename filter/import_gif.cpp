// The exported routines and the frame of a bitmap import.
#include "filter/giffilter.h"
#include "filter/graphic_record.h"
#include "filter/import_frame.h"
#include "filter/output_file.h"
#include "filter/report_status.h"
#include "lzw/decode_driver.h"
#include "records/bitmap_output.h"
#include "records/embed_gif.h"

namespace {

// HostTempFileCreate: the name buffer's size as passed (one byte is kept
// back from the 256-byte buffer).
constexpr int32_t TEMP_NAME_SIZE_ARG = TEMP_NAME_BUFFER_SIZE - 1;

// Steps 7 to 9: the header, the global colour table and the walk to the
// first image. *pfImage is 1 when an image descriptor was reached, 0 when
// the trailer came first (status 0).
Status ReadToFirstImage(ImportFrame* pFrame, int32_t* pfImage)
{
    *pfImage = 0;
    pFrame->header.ColorCount = 0;
    Status st = CheckGifSignature(pFrame->hInput);
    if (st != 0)
        return st;
    st = ReadScreenDescriptor(pFrame->hInput, &pFrame->screen, &pFrame->fGlobalTable, &pFrame->nColorsGCT);
    if (st != 0)
        return st;
    if (pFrame->fGlobalTable) {
        st = ReadColorTable(pFrame->hInput, pFrame->nColorsGCT, &pFrame->hPalette);
        if (st != 0)
            return st;
        pFrame->header.ColorCount = static_cast<uint16_t>(pFrame->nColorsGCT);
    }

    for (;;) {
        uint8_t bIntroducer = 0;
        st = HostFileRead(pFrame->hInput, &bIntroducer, 1);
        if (st != 0)
            return st;
        if (bIntroducer == GIF_TRAILER)
            return 0;
        if (bIntroducer == GIF_IMAGE_SEPARATOR)
            break;
        if (bIntroducer != GIF_EXTENSION_INTRODUCER)
            return ERR_GIF_BAD_DATA;
        st = SkipExtension(pFrame->hInput, &pFrame->nTransparent);
        if (st != 0)
            return st;
    }

    pFrame->image.bSeparator = GIF_IMAGE_SEPARATOR;
    st = ReadImageDescriptor(pFrame->hInput, &pFrame->image, &pFrame->fLocalTable, &pFrame->nLocalColors,
                             &pFrame->fInterlaced);
    if (st != 0)
        return st;
    if (pFrame->fLocalTable) {
        if (pFrame->hPalette != 0) {
            HostFree(pFrame->hPalette);
            pFrame->hPalette = 0;
        }
        st = ReadColorTable(pFrame->hInput, pFrame->nLocalColors, &pFrame->hPalette);
        if (st != 0)
            return st;
        pFrame->header.ColorCount = static_cast<uint16_t>(pFrame->nLocalColors);
    }
    *pfImage = 1;
    return 0;
}

// Steps 2 to 11 of a bitmap import; returns at the first failure. What it
// acquires goes into the frame, which the caller releases.
Status RunBitmapImport(ImportFrame* pFrame, const char* pszOutputFile, uint32_t dwFlags, const char* pszInputFile,
                       int32_t* pnWidth, int32_t* pnHeight)
{
    Status st = HostFileOpenRead(pszInputFile, &pFrame->hInput);
    if (st != 0)
        return st;
    st = OpenOutputFile(pszOutputFile, (dwFlags & IMPORT_NEW_FILE) ? 1 : 0, &pFrame->hOutput);
    if (st != 0)
        return st;

    st = GetOutputPosition(pFrame->hOutput, &pFrame->dwGraphicPos);
    if (st != 0)
        return st;
    InitGraphicRecord(&pFrame->graphic);
    st = HostWriteTyped(pFrame->hOutput, TYPE_GRAPHIC, &pFrame->graphic, 1);
    if (st != 0)
        return st;

    st = WriteBitmapHeaderPlaceholder(pFrame->hOutput, &pFrame->header, &pFrame->dwHeaderPos);
    if (st != 0)
        return st;

    st = HostTempFileCreate(0, "~gif", 0, pFrame->szTempName, TEMP_NAME_SIZE_ARG, &pFrame->hTemp);
    if (st != 0)
        return st;

    int32_t fImage = 0;
    st = ReadToFirstImage(pFrame, &fImage);
    if (st != 0 || !fImage)
        return st;

    const uint16_t nWidth = pFrame->image.nWidth;
    const uint16_t nHeight = pFrame->image.nHeight;
    st = DecodeImageToFile(pFrame->hInput, pFrame->hTemp, nWidth, nHeight, pFrame->fInterlaced);
    if (st != 0)
        return st;

    WriteTransparencyRecord(pFrame->hOutput, pFrame->hPalette, pFrame->header.ColorCount, pFrame->nTransparent);
    st = ConvertPixelFile(pFrame->hTemp, pFrame->hOutput, nWidth, nHeight, &pFrame->header, &pFrame->hPalette,
                          &pFrame->hPattern);
    if (st != 0)
        return st;
    return CompleteBitmapRecords(pFrame->hOutput, &pFrame->header, pFrame->dwHeaderPos, &pFrame->graphic,
                                 pFrame->dwGraphicPos, pnWidth, pnHeight, nWidth, nHeight, pFrame->hPalette,
                                 pFrame->hPattern);
}

}  // namespace

void InitFrame(ImportFrame* pFrame)
{
    // Plain zeroing, not a host call: the import's first host call is the
    // opening of its input.
    *pFrame = ImportFrame{};
    pFrame->nTransparent = -1;
}

Status ReleaseFrame(ImportFrame* pFrame)
{
    Status stOutputClose = 0;
    if (pFrame->hPalette != 0) {
        HostFree(pFrame->hPalette);
        pFrame->hPalette = 0;
    }
    if (pFrame->hPattern != 0) {
        HostFree(pFrame->hPattern);
        pFrame->hPattern = 0;
    }
    if (pFrame->hInput != 0) {
        (void)HostFileClose(pFrame->hInput);
        pFrame->hInput = 0;
    }
    if (pFrame->hOutput != 0) {
        // The close writes back what the host still buffers: its status
        // says whether the file is whole.
        stOutputClose = HostFileClose(pFrame->hOutput);
        pFrame->hOutput = 0;
    }
    if (pFrame->hTemp != 0) {
        (void)HostFileClose(pFrame->hTemp);
        pFrame->hTemp = 0;
        (void)HostFileDelete(pFrame->szTempName);
    }
    return stOutputClose;
}

extern "C" Status GIFFILTER_CALL ImportGIFExt(const char* pszOutputFile, uint32_t dwFlags, uint32_t hModule,
                                              uint32_t dwReserved, const char* pszInputFile, int32_t* pnWidth,
                                              int32_t* pnHeight)
{
    (void)dwReserved;  // reserved for the host; never read
    ImportFrame frame;
    InitFrame(&frame);
    // The import negotiates on copies: the caller's integers change only
    // when the whole import, the output's close included, succeeds.
    int32_t nWidth = *pnWidth;
    int32_t nHeight = *pnHeight;
    Status st = RunBitmapImport(&frame, pszOutputFile, dwFlags, pszInputFile, &nWidth, &nHeight);
    const Status stOutputClose = ReleaseFrame(&frame);
    if (st == 0)
        st = stOutputClose;
    if (st == 0) {
        *pnWidth = nWidth;
        *pnHeight = nHeight;
    }
    return ReportImportStatus(st, hModule);
}

extern "C" Status GIFFILTER_CALL ImportGIF(const char* pszOutputFile, uint32_t dwFlags, uint32_t hModule,
                                           uint32_t dwReserved, const char* pszInputFile)
{
    // ImportGIF never requests a display size; what the import reports
    // back is discarded.
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    if (dwFlags & IMPORT_EMBED_GIF)
        return EmbedGifImage(pszOutputFile, dwFlags, hModule, dwReserved, pszInputFile, &nWidth, &nHeight);
    return ImportGIFExt(pszOutputFile, dwFlags, hModule, dwReserved, pszInputFile, &nWidth, &nHeight);
}
