// The one LZW encoder of the tests, the fuzzing seeds and the benchmark
// pictures: GIF's variant (a clear code and an end code above the roots,
// codes widening from the minimum code size + 1 to 12 bits as the table
// fills), with options for the streams real encoders write and the odd
// ones tests need. Each code is written at the width a decoder reads it at.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

// One LZW code with the width it is written at (1 to 16 bits).
struct GifCode {
    uint32_t nValue;
    int nWidth;
};

// How the encoder writes the indices. The defaults are what a typical
// encoder writes: a clear code first, the longest known string each time,
// a clear code and a fresh table once 4096 codes are in use, the end code.
struct LzwOptions {
    // Literal: only root codes (the indices themselves), with a clear code
    // just before the decoder's table would make the code width grow, so
    // every code is minimum code size + 1 bits wide. Valid data that needs
    // no dictionary.
    bool fLiteral = false;
    bool fClearAtStart = true;  // the clear code before the first data code
    bool fEndCode = true;       // false: the data end without the end code
    // > 0: a clear code after every nClearEvery data codes.
    int nClearEvery = 0;
    // When the table holds 4096 codes: false sends a clear code and starts
    // again (what most encoders do); true keeps sending 12-bit codes against
    // the full table with no clear code (the "deferred clear" real encoders
    // write), until nClearEvery, if set, asks for one.
    bool fDeferredClear = false;
};

// The LZW codes for indices at minimum code size nMinCodeSize (2 to 11),
// each with the width a decoder reads it at: clear = 1 << nMinCodeSize,
// end = clear + 1, widths from nMinCodeSize + 1 growing to at most 12.
// Every index must be below clear.
std::vector<GifCode> LzwEncodeCodes(const std::vector<uint8_t>& indices, int nMinCodeSize,
                                    const LzwOptions& options = LzwOptions());

// The same codes packed as GIF image data carry them (PackCodes), without
// the list of codes in between: fast enough for pictures of tens of
// megapixels.
std::vector<uint8_t> LzwEncodeBytes(const uint8_t* pIndices, size_t nCount, int nMinCodeSize,
                                    const LzwOptions& options = LzwOptions());

// Packs codes least significant bit first into bytes, as GIF image data
// carries them; the last byte is filled with zero bits.
std::vector<uint8_t> PackCodes(const std::vector<GifCode>& codes);
