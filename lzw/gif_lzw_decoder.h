// The LZW row decoder of GIF image data.
#pragma once

#include <stdint.h>

#include "giffilter/host/host.h"
#include "lzw/gif_code_reader.h"

// The decoder's results: values of the decoder, not Status codes, and of a
// type of their own so that the two cannot mix. The decode driver turns
// them into statuses in one place.
enum class LzwResult : int32_t {
    LZW_OK = 0,
    LZW_READ_ERROR = 4,  // the code reader ran out of data (failed read or terminator)
    LZW_NO_MEMORY = 8,   // a block was not obtained at construction
    LZW_BAD_CODE = 16,   // a code above the next free entry, or a refused first code
};

enum : int32_t {
    LZW_MAX_MIN_CODE_SIZE = 11,  // the tables hold 4096 entries
    LZW_MAX_WIDTH = 12,          // the largest code width
    LZW_TABLE_ENTRIES = 4096,
    LZW_MAX_ROW_WIDTH = 65535,  // GIF's widths are 16-bit
};

// What the decoder carries from one row to the next, apart from the code
// reader's bits and the table: the table's extent, the previous code, the
// first code, and the string bytes that did not fit in the row before.
// The row loop copies it into registers and back with the reader's bits.
struct LzwRowState {
    uint32_t nNext;  // next free table entry
    uint32_t nMask;  // 2^width - 1: the code width is the reader's bits.nWidth
    uint32_t nPrev;  // the code read last that made an entry (4096 for the end code): the next entry is its string and
                     // a byte
    int32_t nFirstCode;     // the code Start took first, for the first pixel of the image
    int32_t nPendingPos;    // the bytes of the spill block from here ...
    int32_t nPendingEnd;    // ... to here are the next row's first bytes
    int32_t fFirstPending;  // the first code's pixel is still to be placed
    int32_t nCurrentRow;    // 0 or 1: the row block the next row is decoded into
};

// Decompresses the code stream of one image into rows of 8-bit colour
// indices. Calling order: construction, Start once, DecodeRow once per row,
// destruction. The driver keeps the decoder as an automatic object.
//
// The table keeps, per entry, the length of its string and the string's
// last chunk: the string is cut into 8-byte chunks from its first byte on,
// the entry holds the last (1 to 8 bytes) and links to the entry whose
// string is all the chunks before. A string is written straight into the
// row, chunk by chunk from its end to its start, each chunk one 8-byte
// store; a store may write up to 7 bytes past the string, which the blocks
// have room for, and which the next string or the row's end puts right.
class GifLzwDecoder : public GifCodeReader {
public:
    // Allocates, in this order, the table (49164 bytes, TAG_LZW_TABLE), the
    // spill block for a string that does not fit in its row (4104,
    // TAG_LZW_STACK) and two row blocks (nWidth + 8 bytes each,
    // TAG_ROW_BUFFER; the rows alternate between them, and the one that
    // stands for the row before the first is cleared), then locks them.
    // GetStatus() is then LZW_OK, or LZW_NO_MEMORY when an allocation
    // failed: nothing after it is allocated, nothing is locked, and Start
    // and DecodeRow return at once. A minimum code size outside 0 to 11 (or
    // a width outside 0 to 65535) is refused with LZW_BAD_CODE before
    // anything is allocated, with the same effect; the driver refuses such
    // sizes before it gets here, and its widths are 16-bit.
    GifLzwDecoder(FileHandle hInputFile, int32_t nMinCodeSize, int32_t nWidth);
    // Unlocks and frees every block obtained.
    ~GifLzwDecoder() override;

    // Restarts the table and reads the first code, passing over any clear
    // codes. The first code must be a root or the end code: a code above
    // the end code names no entry and is refused, the status becoming
    // LZW_BAD_CODE, and the code after it is taken instead. A failed read
    // here is not reported: the exhausted reader fails the next read in
    // DecodeRow (and the driver asks ReadFailed after the last row).
    // Returns the decoder status.
    [[nodiscard]] LzwResult Start();

    // Decodes the next row and copies the first nCount bytes of it (at most
    // the row width) to pDest, whatever happened. A row that ends early
    // (end code, failed read, bad code) keeps, from where it stopped, the
    // previous row's bytes (zeros for the first row). Returns the decoder
    // status: LZW_OK; LZW_READ_ERROR when the data ran out (the caller
    // stops); LZW_BAD_CODE (the code is consumed, the table unchanged, the
    // next call reads on); a row that decodes no code returns what the row
    // before left.
    [[nodiscard]] LzwResult DecodeRow(uint8_t* pDest, int32_t nCount);

    [[nodiscard]] LzwResult GetStatus() const { return nStatus; }

private:
    void Reset();

    LzwResult nStatus = LzwResult::LZW_OK;
    int32_t nClearCode = 0;
    int32_t nEndCode = 0;
    int32_t nInitWidth;  // code width after each clear code
    int32_t nRowWidth;
    LzwRowState state = {0, 0, 0, 0, 0, 0, 1, 0};
    int32_t fLocked = 0;  // all four blocks obtained and locked
    MemHandle hTable = 0;
    MemHandle hSpill = 0;
    MemHandle ahRow[2] = {0, 0};
    uint8_t* pChunks = nullptr;  // 8 bytes an entry: the last chunk of its string
    uint32_t* pInfo = nullptr;   // an entry: the length less 1 (low 16 bits) and the link (high 16)
    uint8_t* pSpill = nullptr;
    uint8_t* apRow[2] = {nullptr, nullptr};
};
