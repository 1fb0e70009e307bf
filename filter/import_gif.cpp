// The exported routines and the run of a bitmap import through its frame
// (filter/import_frame.h); an embedding import goes to filter/embed_import.
#include "filter/embed_import.h"
#include "filter/import_frame.h"
#include "filter/report_status.h"
#include "gif/gif_walk.h"
#include "giffilter/giffilter.h"
#include "lzw/decode_driver.h"
#include "records/bitmap_output.h"
#include "records/graphic_record.h"
#include "records/output_file.h"

namespace {

// HostTempFileCreate: the name buffer's size as passed (one byte is kept
// back from the 256-byte buffer).
constexpr int32_t TEMP_NAME_SIZE_ARG = TEMP_NAME_BUFFER_SIZE - 1;

// A bitmap import from the opening of its files to the completed records:
// the input, the output, the two placeholders, the pixel file, the walk of
// the GIF up to its first image (gif/gif_walk.h), the decoding, the
// transparency record, the conversion and the rewrites and tables after it.
// Returns at the first failure; what it acquires goes into the frame, which
// the caller releases.
Status RunBitmapImport(ImportFrame* pFrame, const char* pszOutputFile, uint32_t dwFlags, const char* pszInputFile,
                       int32_t* pnWidth, int32_t* pnHeight)
{
    Status st = HostFileOpenRead(pszInputFile, &pFrame->hInput);
    if (st != 0)
        return st;
    st = OpenOutputFile(pszOutputFile, (dwFlags & IMPORT_NEW_FILE) ? 1 : 0, &pFrame->hOutput);
    if (st != 0)
        return st;

    st = WriteGraphicPlaceholder(pFrame->hOutput, &pFrame->graphic, &pFrame->dwGraphicPos);
    if (st != 0)
        return st;

    st = WriteBitmapHeaderPlaceholder(pFrame->hOutput, &pFrame->header, &pFrame->dwHeaderPos);
    if (st != 0)
        return st;

    st = HostTempFileCreate(0, "~gif", 0, pFrame->szTempName, TEMP_NAME_SIZE_ARG, &pFrame->hTemp);
    if (st != 0)
        return st;

    GifInput input = HostGifInput(&pFrame->hInput);
    GifFirstImage gif;
    st = WalkToFirstImage(&input, nullptr, &gif, &pFrame->hPalette);
    if (st != 0 || !gif.fImage)
        return st;
    pFrame->header.ColorCount = static_cast<uint16_t>(gif.nColorCount);

    const uint16_t nWidth = gif.image.nWidth;
    const uint16_t nHeight = gif.image.nHeight;
    st = DecodeImageToFile(pFrame->hInput, pFrame->hTemp, nWidth, nHeight, gif.fInterlaced);
    if (st != 0)
        return st;

    st = WriteTransparencyRecord(pFrame->hOutput, pFrame->hPalette, pFrame->header.ColorCount, gif.nTransparent);
    if (st != 0)
        return st;
    st = ConvertPixelFile(pFrame->hTemp, pFrame->hOutput, nWidth, nHeight, &pFrame->header, &pFrame->hPalette,
                          &pFrame->hPattern);
    if (st != 0) {
        ReportConversionFailure();
        return st;
    }
    return CompleteBitmapRecords(pFrame->hOutput, &pFrame->header, pFrame->dwHeaderPos, &pFrame->graphic,
                                 pFrame->dwGraphicPos, pnWidth, pnHeight, nWidth, nHeight, pFrame->hPalette,
                                 pFrame->hPattern);
}

}  // namespace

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
