// Decoding of the first image into the temporary pixel file.
#pragma once

#include "giffilter/host/host.h"

// Decodes the image whose data start at the input's current position (the
// LZW minimum code size byte) into hPixels: nWidth x nHeight bytes, one
// colour index per pixel, rows from the top, de-interlaced when
// fInterlaced. Returns 0, ERR_GIF_BAD_DATA, a host status, or the
// decoder's LZW_NO_MEMORY (8) when its blocks could not be obtained.
//
// ERR_GIF_BAD_DATA: a minimum code size byte of 0x3B or above 11 (before
// anything is allocated), image data that end before the last row is
// full, or a failed read of the image data (also of the first code of a
// picture of width or height 0). A bad code or a refused first code does not fail the decode: the
// row keeps the previous row's bytes from where it stopped. Holds the row
// buffer (TAG_ROW_BUFFER, nWidth bytes) and the decoder's blocks while it
// runs and releases them on every way out; rows already written stay in
// the file. The pixel file's position ends just after the last row
// written.
[[nodiscard]] Status DecodeImageToFile(FileHandle hInput, FileHandle hPixels, int32_t nWidth, int32_t nHeight,
                                       int32_t fInterlaced);

// Where the next interlaced row goes: the current raster row and the pass,
// 0 to 3. Set up by the first call of NextInterlacedRow.
struct InterlaceState {
    int32_t nRow;
    int32_t nPass;
};

// Places row number nRowIndex (the rows decoded before it) of the image:
// appended at the current position for a sequential image; for an
// interlaced one at its raster row, the file's size having been set to
// nWidth x nHeight before row 0. Returns the status of the size setting,
// of the seek to the row's place or of the write, whichever fails first;
// nothing is written after a failure.
[[nodiscard]] Status WriteRasterRow(FileHandle hPixels, const uint8_t* pRowBytes, int32_t nWidth, int32_t nHeight,
                                    int32_t fInterlaced, int32_t nRowIndex, InterlaceState* pState);

// The raster row of the next decoded row of an interlaced image of nHeight
// rows (fFirst 1 for the first row): passes from rows 0, 4, 2, 1 by steps
// 8, 8, 4, 2. Called nHeight times it gives every row 0 to nHeight - 1 once.
[[nodiscard]] int32_t NextInterlacedRow(int32_t nHeight, int32_t fFirst, InterlaceState* pState);
