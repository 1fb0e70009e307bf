#include "tools/gifimport/info_decode.h"

#include <vector>

#include "giffilter/host/host.h"
#include "lzw/decode_driver.h"
#include "lzw/gif_lzw_decoder.h"
#include "tools/gifimport/info_text.h"

namespace gifimport {

namespace {

// The raster row of the row nIndex in data order.
uint32_t RasterRow(const Frame& frame, uint32_t nIndex)
{
    if (!frame.fInterlaced)
        return nIndex;
    InterlaceState state = {0, 0};
    int32_t nRow = 0;
    for (uint32_t i = 0; i <= nIndex; ++i)
        nRow = NextInterlacedRow(static_cast<int32_t>(frame.nHeight), i == 0 ? 1 : 0, &state);
    return static_cast<uint32_t>(nRow);
}

void Fail(const Frame& frame, uint64_t qwFileSize, uint32_t nRow, LzwResult nLzw, FrameDecode* pDecode)
{
    pDecode->fFailed = true;
    pDecode->nFailRow = nRow;
    pDecode->nFailRasterRow = RasterRow(frame, nRow);
    if (nLzw == LzwResult::LZW_NO_MEMORY) {
        pDecode->qwFailOffset = frame.dwCodeSizeOffset;
        pDecode->sReason = "LZW_NO_MEMORY";
        pDecode->sMessage = "the decoder's blocks could not be obtained";
        return;
    }
    // The code reader stops only at the empty sub-block that ends the
    // data, or where a read fails: at the end of the file.
    pDecode->sReason = "LZW_READ_ERROR";
    const std::string sRow =
        "row " + Num(nRow) + (frame.fInterlaced ? " (raster row " + Num(pDecode->nFailRasterRow) + ")" : "");
    if (frame.fTerminator) {
        pDecode->qwFailOffset = frame.dwTerminatorOffset;
        pDecode->sMessage = "the image data end at the terminator at offset " + Num(frame.dwTerminatorOffset) +
                            " before " + sRow + " is full";
    } else {
        pDecode->qwFailOffset = qwFileSize;
        pDecode->sMessage = "the file ends at offset " + Num(qwFileSize) + " inside the image data, in " + sRow;
    }
}

// The read of a picture of no pixels failed: its data hold no code, and
// end at the end of the file, not at a terminator.
void FailAfterLastRow(const Frame& frame, uint64_t qwFileSize, FrameDecode* pDecode)
{
    pDecode->fFailed = true;
    pDecode->nFailRow = frame.nHeight;
    pDecode->nFailRasterRow = frame.nHeight;
    pDecode->qwFailOffset = qwFileSize;
    pDecode->sReason = "LZW_READ_ERROR";
    pDecode->sMessage = "the file ends at offset " + Num(qwFileSize) +
                        " inside the image data of a picture of no pixels (" + Num(frame.nWidth) + " x " +
                        Num(frame.nHeight) + "): the read after its last row fails, as the filter finds";
}

// Runs the decoder as the decode driver does: Start once, then one
// DecodeRow a row; only LZW_READ_ERROR and LZW_NO_MEMORY end it, and a
// failed read after the last row.
void DecodeRows(FileHandle hInput, uint64_t qwFileSize, const Frame& frame, FrameDecode* pDecode)
{
    const int32_t nWidth = static_cast<int32_t>(frame.nWidth);
    GifLzwDecoder decoder(hInput, static_cast<int32_t>(frame.nMinCodeSize), nWidth);
    LzwResult nLzw = decoder.GetStatus();
    if (nLzw == LzwResult::LZW_NO_MEMORY)
        return Fail(frame, qwFileSize, 0, nLzw, pDecode);
    nLzw = decoder.Start();
    const bool fBadStart = nLzw == LzwResult::LZW_BAD_CODE;
    std::vector<uint8_t> row(frame.nWidth + 1u);
    for (uint32_t nRow = 0; nRow < frame.nHeight; ++nRow) {
        nLzw = decoder.DecodeRow(row.data(), nWidth);
        if (nLzw == LzwResult::LZW_BAD_CODE || (nRow == 0 && fBadStart)) {
            if (pDecode->nBadCodeRows++ == 0)
                pDecode->nFirstBadCodeRow = static_cast<int32_t>(nRow);
        }
        if (nLzw != LzwResult::LZW_OK && nLzw != LzwResult::LZW_BAD_CODE)
            return Fail(frame, qwFileSize, nRow, nLzw, pDecode);
        ++pDecode->nRows;
    }
    // A picture of no pixels decodes no code in its rows, so the read of
    // its first code, which Start made, fails nowhere else: the driver asks
    // after the last row, and fails the import with ERR_GIF_BAD_DATA.
    if (decoder.ReadFailed())
        FailAfterLastRow(frame, qwFileSize, pDecode);
}

}  // namespace

bool DecodeFrame(const std::string& sPath, uint64_t qwFileSize, const Frame& frame, FrameDecode* pDecode)
{
    FileHandle hInput = 0;
    if (HostFileOpenRead(sPath.c_str(), &hInput) != 0)
        return false;
    FrameDecode decode;
    if (frame.nMinCodeSize > LZW_MAX_MIN_CODE_SIZE) {
        // Refused before the decoder is made, as the driver does.
        decode.fFailed = true;
        decode.qwFailOffset = frame.dwCodeSizeOffset;
        decode.sReason = "minimum code size";
        decode.sMessage =
            "the LZW minimum code size " + Num(frame.nMinCodeSize) + " is above " + Num(LZW_MAX_MIN_CODE_SIZE);
    } else if (HostFileSeek(hInput, frame.dwCodeSizeOffset + 1u) != 0) {
        decode.fFailed = true;
        decode.qwFailOffset = frame.dwCodeSizeOffset + 1u;
        decode.sReason = "LZW_READ_ERROR";
        decode.sMessage = "the image data cannot be reached";
    } else {
        DecodeRows(hInput, qwFileSize, frame, &decode);
    }
    (void)HostFileClose(hInput);  // read only: nothing to lose
    *pDecode = decode;
    return true;
}

}  // namespace gifimport
