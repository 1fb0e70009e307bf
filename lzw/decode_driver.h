// Decoding of the first image into the temporary pixel file.
#pragma once

#include "host/host.h"

// Decodes the image whose data start at the input's current position (the
// LZW minimum code size byte) into hPixels: nWidth x nHeight bytes, one
// colour index per pixel, rows from the top, de-interlaced when
// fInterlaced. Returns 0, ERR_GIF_BAD_DATA, a host status, or the
// decoder's LZW_NO_MEMORY (8) when its blocks could not be obtained.
[[nodiscard]] Status DecodeImageToFile(FileHandle hInput, FileHandle hPixels, int32_t nWidth, int32_t nHeight,
                                       int32_t fInterlaced);
