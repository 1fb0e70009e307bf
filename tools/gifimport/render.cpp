// gifimport render: the picture an output file describes, as a PNG.
#include <png.h>
#include <setjmp.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "filter/giffilter.h"
#include "tools/gifimport/commands.h"
#include "tools/gifimport/common.h"
#include "tools/gifimport/record_file.h"
#include "velmora/velmora.h"

namespace gifimport {

namespace {

// What a PNG gets: 8-bit samples, rows from the top.
struct Picture {
    uint32_t nWidth = 0;
    uint32_t nHeight = 0;
    int nColorType = PNG_COLOR_TYPE_PALETTE;  // PALETTE, GRAY (indices, no table) or RGB
    std::vector<uint8_t> pixels;              // 1 or 3 bytes per pixel
    std::vector<png_color> palette;
    std::vector<uint8_t> trns;  // palette alpha, up to the transparent entry
    bool fRgbTrns = false;
    png_color_16 rgbTrns = {};
};

std::string Num(uint64_t n)
{
    return std::to_string(n);
}

uint8_t Expand5(unsigned n)
{
    return static_cast<uint8_t>((n << 3) | (n >> 2));
}

// Builds the picture from the bitmap records of [nFirst, nEnd).
bool BuildBitmap(const RecordFile& file, size_t nFirst, size_t nEnd, Picture* pPicture, std::string* psError,
                 std::string* psNote)
{
    const RecordItem* pHeader = nullptr;
    const RecordItem* pTransparency = nullptr;
    const RecordItem* pColors = nullptr;
    std::vector<const RecordItem*> bands;
    for (size_t i = nFirst; i < nEnd; ++i) {
        const RecordItem& item = file.items[i];
        switch (item.kind) {
            case RecordKind::BitmapHeader:
                pHeader = &item;
                break;
            case RecordKind::Transparency:
                pTransparency = &item;
                break;
            case RecordKind::ColorTable:
                pColors = &item;
                break;
            case RecordKind::BitmapBand:
                bands.push_back(&item);
                break;
            default:
                break;
        }
    }
    if (pHeader == nullptr) {
        *psError = "the picture has neither a BitmapHeaderRecord nor an ImageHeaderRecord";
        return false;
    }
    const uint8_t* pH = file.At(*pHeader);
    uint16_t nWidth = Get16(pH + 22);
    uint16_t nHeight = Get16(pH + 24);
    // The placeholder header is zero but for its signature and length; a
    // completed one has BitsPerPixel 8 or 16.
    if (bands.empty() && Get16(pH + 26) == 0) {
        *psError =
            "no image: the picture holds only the placeholder records (the GIF reached its trailer before any "
            "image, or the import failed)";
        return false;
    }
    if (nWidth == 0 || nHeight == 0) {
        *psError = "the image is " + Num(nWidth) + " x " + Num(nHeight) + ", which a PNG cannot hold";
        return false;
    }
    if (bands.empty()) {
        *psError =
            "the BitmapHeaderRecord says " + Num(nWidth) + " x " + Num(nHeight) + " but no BitmapBandRecord follows";
        return false;
    }
    uint16_t nForm = Get16(file.At(*bands[0]) + 6);
    uint32_t nNextRow = 0;
    size_t nPixelBytes = nForm == BAND_FORM_DIRECT ? 3 : 1;
    pPicture->pixels.assign(static_cast<size_t>(nWidth) * nHeight * nPixelBytes, 0);
    for (const RecordItem* pBand : bands) {
        const uint8_t* p = file.At(*pBand);
        uint16_t nBandForm = Get16(p + 6);
        uint16_t nBandWidth = Get16(p + 8);
        uint16_t nFirstRow = Get16(p + 10);
        uint16_t nRows = Get16(p + 12);
        std::string sAt = "BitmapBandRecord at offset " + Num(pBand->dwOffset);
        if (nBandForm != nForm) {
            *psError = sAt + " has Form " + Num(nBandForm) + ", the first band " + Num(nForm);
            return false;
        }
        if (nBandWidth != nWidth) {
            *psError = sAt + " has Width " + Num(nBandWidth) + ", the header " + Num(nWidth);
            return false;
        }
        if (nFirstRow != nNextRow || nFirstRow + static_cast<uint32_t>(nRows) > nHeight) {
            *psError = sAt + " covers rows " + Num(nFirstRow) + " to " + Num(nFirstRow + nRows) + ", but row " +
                       Num(nNextRow) + " of " + Num(nHeight) + " is due";
            return false;
        }
        const uint8_t* pData = p + BAND_HEADER_SIZE;
        size_t nPixels = static_cast<size_t>(nWidth) * nRows;
        uint8_t* pOut = pPicture->pixels.data() + static_cast<size_t>(nFirstRow) * nWidth * nPixelBytes;
        if (nForm == BAND_FORM_INDEXED) {
            std::copy(pData, pData + nPixels, pOut);
        } else {
            for (size_t i = 0; i < nPixels; ++i) {
                unsigned nWord = Get16(pData + 2 * i);
                pOut[3 * i] = Expand5((nWord >> 10) & 31);
                pOut[3 * i + 1] = Expand5((nWord >> 5) & 31);
                pOut[3 * i + 2] = Expand5(nWord & 31);
            }
        }
        nNextRow = nFirstRow + nRows;
    }
    if (nNextRow != nHeight) {
        *psError = "the bands cover " + Num(nNextRow) + " of " + Num(nHeight) + " rows";
        return false;
    }
    pPicture->nWidth = nWidth;
    pPicture->nHeight = nHeight;

    const uint8_t* pRgb = pTransparency != nullptr ? file.At(*pTransparency) + 10 : nullptr;
    if (nForm == BAND_FORM_DIRECT) {
        pPicture->nColorType = PNG_COLOR_TYPE_RGB;
        if (pRgb != nullptr) {
            // The conversion reduced every colour to 5 bits a sample; the
            // transparent colour goes the same way so that its pixels match.
            pPicture->fRgbTrns = true;
            pPicture->rgbTrns.red = Expand5(pRgb[0] >> 3);
            pPicture->rgbTrns.green = Expand5(pRgb[1] >> 3);
            pPicture->rgbTrns.blue = Expand5(pRgb[2] >> 3);
        }
        return true;
    }
    uint32_t nColors = pColors != nullptr ? (pColors->dwLength - 6) / 3 : 0;
    if (nColors == 0) {
        pPicture->nColorType = PNG_COLOR_TYPE_GRAY;
        *psNote = "the picture has no colour table: the PNG is greyscale and holds the colour indices";
        return true;
    }
    if (nColors > 256) {
        *psError = "the ColorTableRecord holds " + Num(nColors) + " colours, more than a PNG palette can";
        return false;
    }
    const uint8_t* pC = file.At(*pColors) + 6;
    for (uint32_t i = 0; i < nColors; ++i)
        pPicture->palette.push_back(png_color{pC[3 * i], pC[3 * i + 1], pC[3 * i + 2]});
    uint8_t nMax = 0;
    for (uint8_t n : pPicture->pixels)
        nMax = n > nMax ? n : nMax;
    if (nMax >= nColors)
        *psNote = "colour index " + Num(nMax) + " lies outside the " + Num(nColors) + "-colour table";
    if (pRgb != nullptr) {
        // The record carries the colour, not the index: the first entry of
        // that colour is taken as the transparent one.
        uint32_t nMatch = nColors;
        uint32_t nSame = 0;
        for (uint32_t i = 0; i < nColors; ++i) {
            if (pC[3 * i] == pRgb[0] && pC[3 * i + 1] == pRgb[1] && pC[3 * i + 2] == pRgb[2]) {
                if (nMatch == nColors)
                    nMatch = i;
                ++nSame;
            }
        }
        if (nMatch == nColors) {
            *psNote = "the transparent colour matches no palette entry; no entry is marked transparent";
        } else {
            pPicture->trns.assign(nMatch + 1, 255);
            pPicture->trns[nMatch] = 0;
            if (nSame > 1)
                *psNote = "the transparent colour occurs in " + Num(nSame) + " palette entries; entry " + Num(nMatch) +
                          ", the first, is marked transparent";
        }
    }
    return true;
}

bool WritePng(const std::string& sPath, const Picture& picture, std::string* psError)
{
    FILE* pFile = fopen(sPath.c_str(), "wb");
    if (pFile == nullptr) {
        *psError = sPath + ": cannot create";
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    volatile bool fOk = false;  // read after a longjmp from libpng
    if (png != nullptr && info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, pFile);
#if defined(PNG_CHECK_FOR_INVALID_INDEX_SUPPORTED)
        // Indices past the table are the GIF's and are kept as they are.
        png_set_check_for_invalid_index(png, 0);
#endif
        png_set_IHDR(png, info, picture.nWidth, picture.nHeight, 8, picture.nColorType, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (picture.nColorType == PNG_COLOR_TYPE_PALETTE)
            png_set_PLTE(png, info, picture.palette.data(), static_cast<int>(picture.palette.size()));
        if (!picture.trns.empty())
            png_set_tRNS(png, info, picture.trns.data(), static_cast<int>(picture.trns.size()), nullptr);
        if (picture.fRgbTrns)
            png_set_tRNS(png, info, nullptr, 0, &picture.rgbTrns);
        png_write_info(png, info);
        size_t nRowBytes = static_cast<size_t>(picture.nWidth) * (picture.nColorType == PNG_COLOR_TYPE_RGB ? 3 : 1);
        for (uint32_t y = 0; y < picture.nHeight; ++y)
            png_write_row(png, picture.pixels.data() + y * nRowBytes);
        png_write_end(png, nullptr);
        fOk = true;
    }
    png_destroy_write_struct(png != nullptr ? &png : nullptr, info != nullptr ? &info : nullptr);
    if (fclose(pFile) != 0)
        fOk = false;
    if (!fOk) {
        *psError = sPath + ": writing the PNG failed";
        (void)remove(sPath.c_str());
    }
    return fOk;
}

// The picture of an embedded file: its first image, decoded by a bitmap
// import of the GIF into a temporary records file.
bool BuildEmbedded(const std::vector<uint8_t>& gif, Picture* pPicture, std::string* psError, std::string* psNote)
{
    TempFile tempGif(".gif");
    TempFile tempRecords(".rec");
    if (!tempGif.Ok() || !tempRecords.Ok()) {
        *psError = "cannot create a temporary file";
        return false;
    }
    if (!WriteWholeFile(tempGif.Path(), gif.data(), gif.size(), psError))
        return false;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    Status nStatus = ImportGIFExt(tempRecords.Path().c_str(), IMPORT_NEW_FILE, VmHostModule(), 0,
                                  tempGif.Path().c_str(), &nWidth, &nHeight);
    if (nStatus != 0) {
        *psError = "the embedded GIF does not import: " + DescribeStatus(nStatus);
        return false;
    }
    RecordFile decoded;
    size_t nFirst = 0;
    size_t nEnd = 0;
    if (!LoadRecordFile(tempRecords.Path(), &decoded, psError) || !SelectPicture(decoded, 0, &nFirst, &nEnd, psError))
        return false;
    return BuildBitmap(decoded, nFirst, nEnd, pPicture, psError, psNote);
}

}  // namespace

int RunRender(const Args& args)
{
    if (WantsHelp(args)) {
        PrintHelp("render");
        return EXIT_OK;
    }
    std::string sRecords;
    std::string sOutput;
    uint32_t nIndex = 0;
    int nExit = ParsePictureArgs("render", args, &sRecords, &sOutput, &nIndex);
    if (nExit != EXIT_OK)
        return nExit;
    RecordFile file;
    std::string sError;
    std::string sNote;
    size_t nFirst = 0;
    size_t nEnd = 0;
    Picture picture;
    bool fOk = LoadRecordFile(sRecords, &file, &sError) && SelectPicture(file, nIndex, &nFirst, &nEnd, &sError);
    if (fOk) {
        bool fEmbedded = false;
        for (size_t i = nFirst; i < nEnd; ++i)
            fEmbedded = fEmbedded || file.items[i].kind == RecordKind::ImageHeader;
        if (fEmbedded) {
            std::vector<uint8_t> gif;
            fOk = JoinEmbeddedFile(file, nFirst, nEnd, &gif, &sError) && BuildEmbedded(gif, &picture, &sError, &sNote);
        } else {
            fOk = BuildBitmap(file, nFirst, nEnd, &picture, &sError, &sNote);
        }
    }
    if (fOk)
        fOk = WritePng(sOutput, picture, &sError);
    if (!sNote.empty())
        fprintf(stderr, "gifimport: render: note: %s\n", sNote.c_str());
    if (!fOk) {
        fprintf(stderr, "gifimport: render: %s\n", sError.c_str());
        return EXIT_FAILED;
    }
    printf("rendered picture %u (%u x %u) into %s\n", nIndex, picture.nWidth, picture.nHeight, sOutput.c_str());
    return EXIT_OK;
}

}  // namespace gifimport
