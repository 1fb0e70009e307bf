// gifimport info: decoding a frame's image data with the filter's own LZW
// decoder, row by row as the filter's decode driver runs it, to tell where
// broken data fail.
#pragma once

#include <stdint.h>

#include <string>

#include "tools/gifimport/info_file.h"

namespace gifimport {

struct FrameDecode {
    uint32_t nRows = 0;  // rows decoded in full, in the order the data hold them
    // Rows that met a code the decoder refused (LZW_BAD_CODE): the filter
    // keeps such a row, from where it stopped, as the row before it left
    // it, and decodes on.
    uint32_t nBadCodeRows = 0;
    int32_t nFirstBadCodeRow = -1;
    // Where the decoding fails: the row (in data order) and its raster row,
    // the byte offset and the decoder's value and reason.
    bool fFailed = false;
    uint32_t nFailRow = 0;
    uint32_t nFailRasterRow = 0;
    uint64_t qwFailOffset = 0;
    std::string sReason;   // "LZW_READ_ERROR", "LZW_NO_MEMORY", "minimum code size"
    std::string sMessage;  // in words
};

// Decodes frame's image data from the file sPath (qwFileSize bytes) with
// GifLzwDecoder, frame.nHeight rows of frame.nWidth indices. The frame
// must have its minimum code size byte (fCodeSize). Returns false when the
// file cannot be opened through the host; *pDecode is then untouched.
bool DecodeFrame(const std::string& sPath, uint64_t qwFileSize, const Frame& frame, FrameDecode* pDecode);

}  // namespace gifimport
