// The LZW row decoder of GIF image data.
#pragma once

#include <stdint.h>

#include "host/host.h"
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
};

// What the decoder carries from one row to the next, apart from the code
// reader's bits and the tables: the table's extent, the first code, and the
// string bytes that did not fit in the row before.
struct LzwRowState {
    int32_t nNextCode;      // next free table entry
    int32_t nCodeLimit;     // 2^width: the code width is the reader's nCodeWidth
    int32_t nOldCode;       // the code Start took first (the previous code itself is kept as a table prefix)
    int32_t nStackDepth;    // bytes of a string still on the stack, the next row's first bytes
    int32_t fFirstPending;  // the first code's pixel is still to be placed
};

// Decompresses the code stream of one image into rows of 8-bit colour
// indices. Calling order: construction, Start once, DecodeRow once per row,
// destruction. The driver keeps the decoder as an automatic object.
class GifLzwDecoder : public GifCodeReader {
public:
    // Allocates, in this order, the prefix table (8192 bytes, TAG_LZW_TABLE),
    // the suffix table (4096, TAG_LZW_TABLE), the stack (4096,
    // TAG_LZW_STACK) and the row buffer (nWidth bytes, TAG_ROW_BUFFER,
    // cleared), then locks them. GetStatus() is then LZW_OK, or
    // LZW_NO_MEMORY when an allocation failed: nothing after it is
    // allocated, nothing is locked, and Start and DecodeRow return at once.
    // A minimum code size outside 0 to 11 (or a negative width) is refused
    // with LZW_BAD_CODE before anything is allocated, with the same effect;
    // the driver refuses such sizes before it gets here.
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

    // Decodes the next row into the decoder's row buffer and copies the
    // first nCount bytes of it (at most the row width) to pDest, whatever
    // happened. A row that ends early (end code, failed read, bad code)
    // keeps, from where it stopped, the previous row's bytes (zeros for the
    // first row). Returns the decoder status: LZW_OK; LZW_READ_ERROR when
    // the data ran out (the caller stops); LZW_BAD_CODE (the code is
    // consumed, the table unchanged, the next call reads on); a row that
    // decodes no code returns what the row before left.
    [[nodiscard]] LzwResult DecodeRow(uint8_t* pDest, int32_t nCount);

    [[nodiscard]] LzwResult GetStatus() const { return nStatus; }

private:
    void Reset();

    LzwResult nStatus;
    int32_t nClearCode;
    int32_t nEndCode;
    int32_t nInitWidth;  // code width after each clear code
    int32_t nRowWidth;
    LzwRowState state;
    int32_t fLocked;  // all four blocks obtained and locked
    MemHandle hPrefix;
    MemHandle hSuffix;
    MemHandle hStack;
    MemHandle hRow;
    uint16_t* pPrefix;
    uint8_t* pSuffix;
    uint8_t* pStack;
    uint8_t* pRow;
};
