// gifimport render: the picture an output file describes, as a PNG.
//
// The records are walked once to find the picture's header, colour table
// and bands and to check that the bands cover the picture; only then is the
// PNG written, row by row as the bands are read, so that memory stays one
// row whatever size the header declares.
#include <errno.h>
#include <png.h>
#include <setjmp.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "giffilter/giffilter.h"
#include "giffilter/velmora/velmora.h"
#include "tools/gifimport/commands.h"
#include "tools/gifimport/common.h"
#include "tools/gifimport/input.h"
#include "tools/gifimport/messages.h"
#include "tools/gifimport/output.h"
#include "tools/gifimport/pictures.h"
#include "tools/record_file/record_file.h"

namespace gifimport {

namespace {

std::string Num(uint64_t n)
{
    return std::to_string(n);
}

uint8_t Expand5(unsigned n)
{
    return static_cast<uint8_t>((n << 3) | (n >> 2));
}

// A bitmap picture found in the records, checked, before any pixel is read.
struct Bitmap {
    uint16_t nWidth = 0;
    uint16_t nHeight = 0;
    uint16_t nForm = 0;
    std::vector<RecordItem> bands;            // in row order, covering every row once
    int nColorType = PNG_COLOR_TYPE_PALETTE;  // PALETTE, GRAY (indices, no table) or RGB
    std::vector<png_color> palette;
    std::vector<uint8_t> trns;  // palette alpha, up to the transparent entry
    bool fRgbTrns = false;
    png_color_16 rgbTrns = {};
};

// What the walk over one picture finds.
struct Found {
    bool fEmbedded = false;
    bool fHeader = false;
    RecordItem header;
    bool fTransparency = false;
    RecordItem transparency;
    bool fColors = false;
    RecordItem colors;
    std::vector<RecordItem> bands;
    uint32_t nNextRow = 0;
    std::string sError;
};

bool Visit(const RecordItem& item, Found* pFound)
{
    switch (item.kind) {
        case RecordKind::ImageHeader:
            pFound->fEmbedded = true;
            return true;
        case RecordKind::BitmapHeader:
            pFound->fHeader = true;
            pFound->header = item;
            return true;
        case RecordKind::Transparency:
            pFound->fTransparency = true;
            pFound->transparency = item;
            return true;
        case RecordKind::ColorTable:
            pFound->fColors = true;
            pFound->colors = item;
            return true;
        case RecordKind::BitmapBand:
            break;
        default:
            return true;
    }
    std::string sAt = "BitmapBandRecord at offset " + Num(item.dwOffset);
    if (!pFound->fHeader) {
        pFound->sError = sAt + " comes before any BitmapHeaderRecord";
        return false;
    }
    uint16_t nWidth = Get16(pFound->header.abHead + 22);
    uint16_t nHeight = Get16(pFound->header.abHead + 24);
    uint16_t nForm = Get16(item.abHead + 6);
    uint16_t nBandWidth = Get16(item.abHead + 8);
    uint16_t nFirstRow = Get16(item.abHead + 10);
    uint16_t nRows = Get16(item.abHead + 12);
    if (!pFound->bands.empty() && nForm != Get16(pFound->bands[0].abHead + 6)) {
        pFound->sError =
            sAt + " has Form " + Num(nForm) + ", the first band " + Num(Get16(pFound->bands[0].abHead + 6));
        return false;
    }
    if (nBandWidth != nWidth) {
        pFound->sError = sAt + " has Width " + Num(nBandWidth) + ", the header " + Num(nWidth);
        return false;
    }
    // Every band starts where the last ended and covers at least one row,
    // so there are never more bands kept than rows.
    if (nFirstRow != pFound->nNextRow || nRows == 0 || nFirstRow + static_cast<uint32_t>(nRows) > nHeight) {
        pFound->sError = sAt + " covers rows " + Num(nFirstRow) + " to " + Num(nFirstRow + nRows) + ", but row " +
                         Num(pFound->nNextRow) + " of " + Num(nHeight) + " is due";
        return false;
    }
    pFound->nNextRow = nFirstRow + nRows;
    pFound->bands.push_back(item);
    return true;
}

// Checks what was found and sets up the PNG's colours.
bool PrepareBitmap(const RecordReader& reader, const Found& found, Bitmap* pBitmap, std::string* psError)
{
    if (!found.fHeader) {
        *psError = "the picture has neither a BitmapHeaderRecord nor an ImageHeaderRecord";
        return false;
    }
    const uint8_t* pH = found.header.abHead;
    uint16_t nWidth = Get16(pH + 22);
    uint16_t nHeight = Get16(pH + 24);
    // The placeholder header is zero but for its signature and length; a
    // completed one has BitsPerPixel 8 or 16.
    if (found.bands.empty() && Get16(pH + 26) == 0) {
        *psError =
            "no image: the picture holds only the placeholder records (the GIF reached its trailer before any "
            "image, or the import failed)";
        return false;
    }
    if (nWidth == 0 || nHeight == 0) {
        *psError = "the image is " + Num(nWidth) + " x " + Num(nHeight) + ", which a PNG cannot hold";
        return false;
    }
    if (found.bands.empty()) {
        *psError =
            "the BitmapHeaderRecord says " + Num(nWidth) + " x " + Num(nHeight) + " but no BitmapBandRecord follows";
        return false;
    }
    if (found.nNextRow != nHeight) {
        *psError = "the bands cover " + Num(found.nNextRow) + " of " + Num(nHeight) + " rows";
        return false;
    }
    pBitmap->nWidth = nWidth;
    pBitmap->nHeight = nHeight;
    pBitmap->nForm = Get16(found.bands[0].abHead + 6);
    pBitmap->bands = found.bands;
    const uint8_t* pRgb = found.fTransparency ? found.transparency.abHead + 10 : nullptr;
    if (pBitmap->nForm == BAND_FORM_DIRECT) {
        pBitmap->nColorType = PNG_COLOR_TYPE_RGB;
        if (pRgb != nullptr) {
            // The conversion reduced every colour to 5 bits a sample; the
            // transparent colour goes the same way so that its pixels match.
            pBitmap->fRgbTrns = true;
            pBitmap->rgbTrns.red = Expand5(pRgb[0] >> 3);
            pBitmap->rgbTrns.green = Expand5(pRgb[1] >> 3);
            pBitmap->rgbTrns.blue = Expand5(pRgb[2] >> 3);
        }
        return true;
    }
    uint32_t nColors = found.fColors ? (found.colors.dwLength - 6) / 3 : 0;
    if (nColors == 0) {
        pBitmap->nColorType = PNG_COLOR_TYPE_GRAY;
        return true;
    }
    if (nColors > 256) {
        *psError = "the ColorTableRecord holds " + Num(nColors) + " colours, more than a PNG palette can";
        return false;
    }
    std::vector<uint8_t> table(nColors * 3);
    if (!reader.ReadAt(found.colors.dwOffset + 6ull, table.data(), table.size(), psError))
        return false;
    const uint8_t* pC = table.data();
    for (uint32_t i = 0; i < nColors; ++i)
        pBitmap->palette.push_back(png_color{pC[3 * i], pC[3 * i + 1], pC[3 * i + 2]});
    if (pRgb != nullptr) {
        // The record carries the colour, not the index: every entry of that
        // colour is marked transparent, since any of them may be the one.
        for (uint32_t i = 0; i < nColors; ++i) {
            if (pC[3 * i] != pRgb[0] || pC[3 * i + 1] != pRgb[1] || pC[3 * i + 2] != pRgb[2])
                continue;
            pBitmap->trns.resize(i + 1, 255);
            pBitmap->trns[i] = 0;
        }
    }
    return true;
}

// The pixels of each colour index of an indexed picture.
typedef std::vector<uint64_t> IndexCounts;

// Notes about the colours, printed after the PNG is written.
std::string ColorNotes(const Bitmap& bitmap, const Found& found, const IndexCounts& counts)
{
    if (bitmap.nColorType == PNG_COLOR_TYPE_RGB)
        return "";
    if (bitmap.nColorType == PNG_COLOR_TYPE_GRAY)
        return "the picture has no colour table: the PNG is greyscale and holds the colour indices";
    std::string sNote;
    size_t nColors = bitmap.palette.size();
    size_t nMaxIndex = 0;
    for (size_t i = 0; i < counts.size(); ++i)
        nMaxIndex = counts[i] != 0 ? i : nMaxIndex;
    if (nMaxIndex >= nColors)
        sNote = "colour index " + Num(nMaxIndex) + " lies outside the " + Num(nColors) + "-colour table";
    if (found.fTransparency) {
        std::string sEntries;
        size_t nMarked = 0;
        for (size_t i = 0; i < bitmap.trns.size(); ++i) {
            if (bitmap.trns[i] != 0)
                continue;
            sEntries +=
                (nMarked++ == 0 ? "" : ", ") + std::string("entry ") + Num(i) + " (" + Num(counts[i]) + " pixel(s))";
        }
        if (nMarked == 0)
            sNote = "the transparent colour matches no palette entry; no entry is marked transparent";
        else if (nMarked > 1)
            sNote = "the transparent colour occurs in " + Num(nMarked) +
                    " palette entries, and the record names a colour, not an entry: all are marked transparent, " +
                    sEntries;
    }
    return sNote;
}

// Writes the PNG, reading the bands' rows one at a time.
bool WritePng(const RecordReader& reader, const Bitmap& bitmap, FILE* pFile, IndexCounts* pCounts, std::string* psError)
{
    size_t nPixelBytes = bitmap.nForm == BAND_FORM_DIRECT ? 2 : 1;
    std::vector<uint8_t> in(static_cast<size_t>(bitmap.nWidth) * nPixelBytes);
    std::vector<uint8_t> out(static_cast<size_t>(bitmap.nWidth) * (bitmap.nForm == BAND_FORM_DIRECT ? 3 : 1));
    std::string sReadError;
    pCounts->assign(256, 0);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    volatile bool fOk = false;  // read after a longjmp from libpng
    if (png != nullptr && info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, pFile);
#if defined(PNG_CHECK_FOR_INVALID_INDEX_SUPPORTED)
        // Indices past the table are the GIF's and are kept as they are.
        png_set_check_for_invalid_index(png, 0);
#endif
        png_set_IHDR(png, info, bitmap.nWidth, bitmap.nHeight, 8, bitmap.nColorType, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (bitmap.nColorType == PNG_COLOR_TYPE_PALETTE)
            png_set_PLTE(png, info, bitmap.palette.data(), static_cast<int>(bitmap.palette.size()));
        if (!bitmap.trns.empty())
            png_set_tRNS(png, info, bitmap.trns.data(), static_cast<int>(bitmap.trns.size()), nullptr);
        if (bitmap.fRgbTrns)
            png_set_tRNS(png, info, nullptr, 0, &bitmap.rgbTrns);
        png_write_info(png, info);
        bool fRead = true;
        for (size_t b = 0; fRead && b < bitmap.bands.size(); ++b) {
            const RecordItem& band = bitmap.bands[b];
            uint16_t nRows = Get16(band.abHead + 12);
            for (uint32_t y = 0; fRead && y < nRows; ++y) {
                uint64_t qwAt = band.dwOffset + uint64_t{BAND_HEADER_SIZE} + static_cast<uint64_t>(y) * in.size();
                fRead = reader.ReadAt(qwAt, in.data(), in.size(), &sReadError);
                if (!fRead)
                    break;
                if (bitmap.nForm == BAND_FORM_INDEXED) {
                    for (uint8_t n : in)
                        ++(*pCounts)[n];
                    png_write_row(png, in.data());
                } else {
                    for (size_t i = 0; i < bitmap.nWidth; ++i) {
                        unsigned nWord = Get16(in.data() + 2 * i);
                        out[3 * i] = Expand5((nWord >> 10) & 31);
                        out[3 * i + 1] = Expand5((nWord >> 5) & 31);
                        out[3 * i + 2] = Expand5(nWord & 31);
                    }
                    png_write_row(png, out.data());
                }
            }
        }
        if (fRead) {
            png_write_end(png, nullptr);
            fOk = true;
        }
    }
    png_destroy_write_struct(png != nullptr ? &png : nullptr, info != nullptr ? &info : nullptr);
    if (!fOk)
        *psError = !sReadError.empty() ? sReadError : "writing the PNG failed";
    return fOk;
}

int RenderReader(RecordReader* pReader, const PictureOptions& options, uint32_t nWalkIndex);

// An embedded file's first image: the GIF is written to a temporary file and
// imported through the filter into a temporary records file, which is then
// rendered.
int RenderEmbedded(RecordReader* pReader, const PictureOptions& options)
{
    std::string sError;
    EmbeddedFile embedded;
    if (!CheckEmbedded(pReader, options.nIndex, &embedded, &sError))
        return Fail("cannot render records file", options.sRecords, sError, 0);
    TempFile tempGif(".gif");
    TempFile tempRecords(".rec");
    if (!tempGif.Ok() || !tempRecords.Ok())
        return FailErrno("cannot create a temporary file in the temporary folder", TempFolder(),
                         tempGif.Ok() ? tempRecords.Errno() : tempGif.Errno(), true);
    FILE* pGif = fopen(tempGif.Path().c_str(), "wb");
    if (pGif == nullptr)
        return FailErrno("cannot write a temporary file in the temporary folder", TempFolder(), errno, true);
    bool fCopied = CopyEmbedded(pReader, options.nIndex, pGif, &sError);
    if (fclose(pGif) != 0 && fCopied) {
        fCopied = false;
        sError = "write failed";
    }
    if (!fCopied)
        return Fail("cannot copy the embedded GIF of", options.sRecords, sError, 0);
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    Status nStatus = ImportGIFExt(tempRecords.Path().c_str(), IMPORT_NEW_FILE, VmHostModule(), 0,
                                  tempGif.Path().c_str(), &nWidth, &nHeight);
    std::string sMessages = TakeHostMessages();
    if (nStatus != 0) {
        if (!sMessages.empty())
            Verbose("host message: " + sMessages);
        return Fail("cannot render records file", options.sRecords,
                    "the embedded GIF does not import: " + StatusText(nStatus), nStatus);
    }
    RecordReader decoded;
    int nErrno = 0;
    if (!decoded.Open(tempRecords.Path(), &nErrno))
        return FailErrno("cannot open a temporary file in the temporary folder", TempFolder(), nErrno, false);
    return RenderReader(&decoded, options, 0);
}

// Renders picture nWalkIndex of the reader's file (options.nIndex of the
// user's file, or 0 of an embedded file's import).
int RenderReader(RecordReader* pReader, const PictureOptions& options, uint32_t nWalkIndex)
{
    const std::string& sRecordsName = options.sRecords;
    Found found;
    std::string sError;
    bool fOk = WalkToPicture(
        pReader, nWalkIndex, [&](const RecordItem& item) { return Visit(item, &found); }, &sError);
    if (!found.sError.empty())
        sError = found.sError;
    if (!fOk)
        return Fail("cannot render records file", sRecordsName, sError, 0);
    if (found.fEmbedded)
        return RenderEmbedded(pReader, options);
    Bitmap bitmap;
    if (!PrepareBitmap(*pReader, found, &bitmap, &sError))
        return Fail("cannot render records file", sRecordsName, sError, 0);
    Output output;
    output.Writes(FileKind::Png);
    if (!output.Prepare(options.sOutput, false, true))
        return EXIT_FAILED;
    FILE* pOut = output.Open();
    if (pOut == nullptr)
        return EXIT_FAILED;
    IndexCounts counts;
    if (!WritePng(*pReader, bitmap, pOut, &counts, &sError)) {
        output.Abandon();
        return Fail("cannot write output", options.sOutput, sError, 0);
    }
    if (!output.Close() || !output.Commit()) {
        output.Abandon();
        return EXIT_FAILED;
    }
    std::string sNote = ColorNotes(bitmap, found, counts);
    if (!sNote.empty())
        fprintf(stderr, "gifimport: render: note: %s\n", sNote.c_str());
    if (!g_common.fQuiet && options.sOutput != "-")
        PutLine(stdout, "rendered picture " + std::to_string(options.nIndex) + " (" + std::to_string(bitmap.nWidth) +
                            " x " + std::to_string(bitmap.nHeight) + ") into " + options.sOutput);
    return EXIT_OK;
}

}  // namespace

int RunRender(const PictureOptions& options)
{
    TempFile spool(".rec", false);
    RecordReader reader;
    if (!OpenRecords(options.sRecords, &spool, &reader) || !CheckOutputIsNotInput(options.sRecords, options.sOutput))
        return EXIT_FAILED;
    return RenderReader(&reader, options, options.nIndex);
}

}  // namespace gifimport
