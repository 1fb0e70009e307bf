// The LZW row decoder. Its fast row loop and general path share the string
// walk and the entry add, and rely together on the table layout, the marks
// of entries not made and the bounds that keep the 8-byte stores in their
// blocks (docs/decoding.md): invariants that the dev preset's assertions check.
#include "lzw/gif_lzw_decoder.h"

#include <assert.h>
#include <stddef.h>
#include <string.h>
#include <type_traits>

// Branch weights: the likely path is laid out as the straight line. The row
// loop is flattened, or GCC calls the larger lambdas with the state in memory;
// GCC's vectorizer packs the state into vector registers and only adds to it.
#if defined(__GNUC__) || defined(__clang__)
#define LZW_EXPECT(fCondition, nLikely) __builtin_expect(!!(fCondition), nLikely)
#else
#define LZW_EXPECT(fCondition, nLikely) (fCondition)
#endif
#if defined(__clang__)
#define LZW_ROW_LOOP __attribute__((noinline, flatten))
#elif defined(__GNUC__)
#define LZW_ROW_LOOP __attribute__((noinline, flatten, optimize("no-tree-vectorize")))
#elif defined(_MSC_VER)
#define LZW_ROW_LOOP __declspec(noinline)
#else
#define LZW_ROW_LOOP
#endif

namespace {

constexpr uint32_t CHUNK_BYTES = 8;
// One slot past the 4096 entries stands for the end code when Start takes
// it as the first code: the end code's own word marks it as no string.
constexpr uint32_t END_AS_PREVIOUS = LZW_TABLE_ENTRIES;
constexpr uint32_t TABLE_SLOTS = LZW_TABLE_ENTRIES + 1;
constexpr uint32_t TABLE_CHUNK_BYTES = TABLE_SLOTS * CHUNK_BYTES;                     // 32776
constexpr uint32_t TABLE_BYTES = TABLE_CHUNK_BYTES + TABLE_SLOTS * sizeof(uint32_t);  // 49164
constexpr uint32_t BLOCK_SLACK = 8;  // a chunk store writes up to 7 bytes past the string
// Each entry from the clear code + 2 (3 at least) on is an entry below it
// and a byte, so no string, the entry about to be made included, passes 4094
// bytes. Every link points below its own entry (Start refuses a first code
// above the end code; an entry's previous code was read before it).
constexpr uint32_t LONGEST_STRING = LZW_TABLE_ENTRIES - 3 + 1;
constexpr uint32_t SPILL_BYTES = LZW_TABLE_ENTRIES + BLOCK_SLACK;  // 4104
static_assert(LONGEST_STRING + CHUNK_BYTES - 1 <= SPILL_BYTES, "a string and its chunk stores fit in the spill block");

// An entry's word: its length less 1 (low 16 bits) and its link (high 16).
constexpr uint32_t INFO_LENGTH_MASK = 0xFFFFu;
constexpr int INFO_LINK_SHIFT = 16;
constexpr uint32_t INFO_LONG_MASK = INFO_LENGTH_MASK & ~(CHUNK_BYTES - 1);  // the offset of the last chunk
// The word of an entry not made since the last clear code: a string of
// 65536 bytes, which fits no row (rows are at most 65535 wide), so the fast
// loop tests for it only where a string does not fit.
constexpr uint32_t INFO_NOT_MADE = 0xFFFFFFFFu;
constexpr uint32_t NO_CODE = 0xFFFFFFFFu;  // the fast loop took no code

// Eight bytes at p as a little-endian number, at any alignment, and back.
inline uint64_t LoadWord(const uint8_t* p)
{
    uint64_t qw = 0;
    memcpy(&qw, p, sizeof qw);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    qw = __builtin_bswap64(qw);
#endif
    return qw;
}

inline void StoreChunk(uint8_t* p, uint64_t qw, [[maybe_unused]] const uint8_t* pLimit)
{
    assert(p + CHUNK_BYTES <= pLimit);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    qw = __builtin_bswap64(qw);
#endif
    memcpy(p, &qw, sizeof qw);
}

// Copies n bytes between different blocks in a few moves and no byte loop,
// never past either end: the last word overlaps the one before.
inline void CopyBytes(uint8_t* pTo, const uint8_t* pFrom, size_t n)
{
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8)
            memcpy(pTo + i, pFrom + i, 8);
        memcpy(pTo + n - 8, pFrom + n - 8, 8);
    } else if (n >= 4) {
        memcpy(pTo, pFrom, 4);
        memcpy(pTo + n - 4, pFrom + n - 4, 4);
    } else if (n > 0) {
        // One to three bytes: the first, the middle and the last.
        pTo[0] = pFrom[0];
        pTo[n / 2] = pFrom[n / 2];
        pTo[n - 1] = pFrom[n - 1];
    }
}

// The table block: per entry the last chunk of its string (cut into 8-byte
// chunks from its first byte), then per entry its word.
struct LzwTable {
    uint8_t* pChunks;
    uint8_t* At(size_t nCode) const { return pChunks + nCode * CHUNK_BYTES; }
    uint32_t* Info() const { return reinterpret_cast<uint32_t*>(At(TABLE_SLOTS)); }
    uint64_t Chunk(size_t nCode) const { return LoadWord(At(nCode)); }
    void SetChunk(size_t nCode, uint64_t qw) const { StoreChunk(At(nCode), qw, At(TABLE_SLOTS)); }
};

// The string of nRead: its own below the next free entry; the entry about
// to be made (nRead equal to nNext) is the previous string and its first
// byte. Sets nCode to the entry whose string is written; returns the length.
inline size_t StringOf(const LzwTable& table, size_t nRead, size_t nNext, size_t nPrev, size_t& nCode)
{
    assert(nRead < LZW_TABLE_ENTRIES && nNext <= LZW_TABLE_ENTRIES && nPrev < TABLE_SLOTS);
    const bool fNewEntry = nRead == nNext;
    nCode = fNewEntry ? nPrev : nRead;
    return (table.Info()[nCode] & INFO_LENGTH_MASK) + 1 + (fNewEntry ? 1 : 0);
}

// Writes the chunks before the one written at nOffset (not 0), back along
// the links from nLink; returns the first chunk.
inline uint64_t WriteLinkedChunks(const LzwTable& table, uint8_t* pTo, const uint8_t* pLimit, size_t nLink,
                                  size_t nOffset)
{
    for (;;) {
        nOffset -= CHUNK_BYTES;
        const uint64_t qwChunk = table.Chunk(nLink);
        StoreChunk(pTo + nOffset, qwChunk, pLimit);
        if (nOffset == 0)
            return qwChunk;
        const size_t nNext = table.Info()[nLink] >> INFO_LINK_SHIFT;
        // Every link points below its own entry: the walk ends.
        assert(nNext < nLink);
        nLink = nNext;
    }
}

// Writes the string of nRead (nCode, nLength from StringOf) at pTo, from its
// last chunk, then the entry about to be made's last byte, its first; pLimit
// is the block's end with its slack. Returns the string's first byte.
inline uint8_t WriteString(const LzwTable& table, uint8_t* pTo, const uint8_t* pLimit, size_t nCode, size_t nLength,
                           bool fNewEntry)
{
    assert(nLength <= LONGEST_STRING);
    const size_t nInfo = table.Info()[nCode];
    const size_t nOffset = nInfo & INFO_LONG_MASK;
    uint64_t qwChunk = table.Chunk(nCode);
    StoreChunk(pTo + nOffset, qwChunk, pLimit);
    if (nOffset != 0)
        qwChunk = WriteLinkedChunks(table, pTo, pLimit, nInfo >> INFO_LINK_SHIFT, nOffset);
    const uint8_t bFirst = static_cast<uint8_t>(qwChunk);
    if (fNewEntry)
        pTo[nLength - 1] = bFirst;
    return bFirst;
}

// Makes entry nEntry: the string of nPrev (word nPrevInfo, last chunk
// qwPrevChunk) and the low byte of qwByte, which goes after nPrev's last
// chunk, or opens a chunk of its own linked to nPrev when that one is full.
inline void MakeEntry(const LzwTable& table, size_t nEntry, size_t nPrev, size_t nPrevInfo, uint64_t qwPrevChunk,
                      uint64_t qwByte)
{
    assert(nEntry < LZW_TABLE_ENTRIES && (nPrev < nEntry || nPrev == END_AS_PREVIOUS));
    size_t nInfo = nPrevInfo + 1;
    const size_t nAt = nInfo & (CHUNK_BYTES - 1);
    if (LZW_EXPECT(nAt == 0, 0))
        nInfo = (nInfo & INFO_LENGTH_MASK) | nPrev << INFO_LINK_SHIFT;
    table.Info()[nEntry] = static_cast<uint32_t>(nInfo);
    table.SetChunk(nEntry, qwPrevChunk);
    table.At(nEntry)[nAt] = static_cast<uint8_t>(qwByte);
}

// Adds the entry of nRead, the previous string and bFirst (the first byte
// of nRead's string); nRead becomes the previous code. A full table at width
// 12 adds nothing until a clear code, which encoders may defer. Minimum code
// sizes 0 and 1 start with the next free entry at 2^width: the code after
// the first only widens the codes. True when the codes widened.
template <typename Code>
inline bool AddEntry(const LzwTable& table, Code& nNext, Code& nMask, int32_t& nWidth, Code& nPrev, uint8_t bFirst,
                     Code nRead)
{
    assert(nNext <= LZW_TABLE_ENTRIES && nMask == (Code{1} << nWidth) - 1);
    if (LZW_EXPECT(nNext < nMask, 1)) {
        MakeEntry(table, nNext, nPrev, table.Info()[nPrev], table.Chunk(nPrev), bFirst);
        ++nNext;
        nPrev = nRead;
        return false;
    }
    if (nNext == nMask) {
        MakeEntry(table, nNext, nPrev, table.Info()[nPrev], table.Chunk(nPrev), bFirst);
        ++nNext;
        nPrev = nRead;
    }
    if (nWidth == LZW_MAX_WIDTH)
        return false;
    ++nWidth;
    nMask = nMask * 2 + 1;
    return true;
}

// A number as a type: the compiler writes the code out once per value.
template <uint32_t N>
using Constant = std::integral_constant<uint32_t, N>;

constexpr size_t GROUP_CODES = 4;  // decoded after one word load and one set of tests
static_assert(GROUP_CODES * LZW_MAX_WIDTH <= 56, "a word holds the bits of a group");

// The row loop while the row has room for a chunk (pOut below pFastEnd) and
// the sub-block the next code's bits; in groups while the row has room for a
// group's chunks (below pGroupEnd). It calls nothing, so its state stays in
// registers. Returns a code it leaves to the caller (the clear and end codes,
// a code above the next free entry, a string longer than the room), or NO_CODE.
LZW_ROW_LOOP uint32_t DecodeCodes(GifBitCursor& cursor, LzwRowState& state, uint8_t*& pRowOut, const LzwTable table,
                                  uint8_t* const pFastEnd, uint8_t* const pGroupEnd)
{
    const uint8_t* const pInEnd = cursor.pInEnd;
    // While pIn is below pInWordEnd the sub-block holds eight bytes from it.
    const uint8_t* const pInWordEnd = pInEnd - cursor.pIn >= 8 ? pInEnd - 7 : cursor.pIn;
    uint8_t* pOut = pRowOut;
    const uint8_t* pIn = cursor.pIn;
    uint64_t qwBits = cursor.qwBits;
    int32_t nBits = cursor.nBits;
    int32_t nWidth = cursor.nWidth;
    // Codes and entries in full registers: they index the tables as they are.
    size_t nMask = state.nMask;
    size_t nNext = state.nNext;
    size_t nPrev = state.nPrev;
    uint32_t nResult = NO_CODE;
    // The row's end and its slack: no chunk store goes past it.
    [[maybe_unused]] const uint8_t* const pStoreLimit = pFastEnd + (CHUNK_BYTES - 1) + BLOCK_SLACK;

    // The code just read and its word.
    size_t nRead = 0;
    size_t nInfo = 0;

    // The string of a code whose word says two chunks or more, if it fits
    // (never for the clear and end codes and the entries not made); sets the
    // first byte and the last chunk.
    auto WriteLonger = [&](uint8_t& bFirst, uint64_t& qwLast) {
        const size_t nLength = (nInfo & INFO_LENGTH_MASK) + 1;
        if (LZW_EXPECT(pOut + nLength > pFastEnd + (CHUNK_BYTES - 1), 0))
            return false;
        assert(nLength <= LONGEST_STRING && nRead < nNext);
        const size_t nOffset = nInfo & INFO_LONG_MASK;
        qwLast = table.Chunk(nRead);
        StoreChunk(pOut + nOffset, qwLast, pStoreLimit);
        bFirst = static_cast<uint8_t>(WriteLinkedChunks(table, pOut, pStoreLimit, nInfo >> INFO_LINK_SHIFT, nOffset));
        pOut += nLength;
        return true;
    };

    // Groups of codes of one width, a constant: the row has room for the
    // group's chunks, the word holds its bits and its entries stay below the
    // width's last, so a code of one chunk is tested for nothing else, each
    // code is taken at a constant shift, the bit count updated once a group,
    // and the previous code's word and chunk stay in registers. True at a
    // code left in nRead and nInfo, false when the conditions fail.
    auto RunGroups = [&](auto width) {
        constexpr uint32_t WIDTH = decltype(width)::value;
        constexpr size_t MASK = (size_t{1} << WIDTH) - 1;
        size_t nPrevInfo = table.Info()[nPrev];
        uint64_t qwPrevChunk = table.Chunk(nPrev);
        while (pOut < pGroupEnd && pIn < pInWordEnd && nNext + GROUP_CODES <= MASK) {
            TakeWord(qwBits, nBits, pIn);
            auto MakeGroupEntry = [&](uint64_t qwFirst, uint64_t qwLast) {
                assert(nNext < MASK);
                MakeEntry(table, nNext, nPrev, nPrevInfo, qwPrevChunk, qwFirst);
                ++nNext;
                nPrev = nRead;
                nPrevInfo = nInfo;
                qwPrevChunk = qwLast;
            };
            // The code at place slot: true while the group goes on, which a
            // longer string can end for room, a code left (fLeft) always.
            bool fLeft = false;
            const uint64_t qwGroup = qwBits;
            auto GroupCode = [&](auto slot) {
                constexpr uint32_t BITS_TAKEN = (decltype(slot)::value + 1) * WIDTH;
                nRead = static_cast<size_t>(qwGroup >> (BITS_TAKEN - WIDTH)) & MASK;
                nInfo = table.Info()[nRead];
                if (LZW_EXPECT(nInfo < CHUNK_BYTES, 1)) {
                    const uint64_t qwChunk = table.Chunk(nRead);
                    StoreChunk(pOut, qwChunk, pStoreLimit);
                    pOut += nInfo + 1;
                    MakeGroupEntry(qwChunk, qwChunk);
                    return true;
                }
                uint8_t bFirst = 0;
                uint64_t qwLast = 0;
                if (LZW_EXPECT(!WriteLonger(bFirst, qwLast), 0)) {
                    qwBits = qwGroup >> BITS_TAKEN;
                    nBits -= static_cast<int32_t>(BITS_TAKEN);
                    fLeft = true;
                    return false;
                }
                MakeGroupEntry(bFirst, qwLast);
                if (LZW_EXPECT(pOut < pGroupEnd, 1))
                    return true;
                qwBits = qwGroup >> BITS_TAKEN;
                nBits -= static_cast<int32_t>(BITS_TAKEN);
                return false;
            };
            static_assert(GROUP_CODES == 4, "four codes a group");
            if (GroupCode(Constant<0>{}) && GroupCode(Constant<1>{}) && GroupCode(Constant<2>{}) &&
                GroupCode(Constant<3>{})) {
                qwBits = qwGroup >> (GROUP_CODES * WIDTH);
                nBits -= static_cast<int32_t>(GROUP_CODES * WIDTH);
                continue;
            }
            if (fLeft)
                return true;
        }
        return false;
    };

    // Code by code near the ends of the row and the sub-block, at a width's
    // last entries, with the table full and at widths 1 to 8. Room and bytes
    // only shrink, so the groups can go on only at a new width (WIDENED);
    // else it stops for either (STOPPED) or at a code left (LEFT).
    enum CodesEnd { CODES_STOPPED, CODES_WIDENED, CODES_LEFT };
    auto RunCodes = [&]() {
        for (;;) {
            if (pOut >= pFastEnd)
                return CODES_STOPPED;
            if (nBits < nWidth) {
                if (LZW_EXPECT(pIn < pInWordEnd, 1)) {
                    TakeWord(qwBits, nBits, pIn);
                } else {
                    // The next sub-block is the caller's to fetch.
                    TakeBytes(qwBits, nBits, pIn, pInEnd, nWidth);
                    if (nBits < nWidth)
                        return CODES_STOPPED;
                }
            }
            nRead = TakeCode(qwBits, nBits, nWidth, nMask);
            nInfo = table.Info()[nRead];
            uint8_t bFirst = 0;
            if (LZW_EXPECT(nInfo < CHUNK_BYTES, 1)) {
                // A string of one chunk (its link is 0, so its word is its
                // length less 1): one store, for which the row has room.
                const uint64_t qwChunk = table.Chunk(nRead);
                StoreChunk(pOut, qwChunk, pStoreLimit);
                pOut += nInfo + 1;
                bFirst = static_cast<uint8_t>(qwChunk);
            } else {
                uint64_t qwLast = 0;
                if (LZW_EXPECT(!WriteLonger(bFirst, qwLast), 0))
                    return CODES_LEFT;
            }
            if (LZW_EXPECT(AddEntry(table, nNext, nMask, nWidth, nPrev, bFirst, nRead), 0))
                return CODES_WIDENED;
        }
    };

    for (;;) {
        bool fLeft = false;
        // Group loops for widths 9 to 12, one group (bench_import, photo,
        // instructions a pixel): 13.62 with all four, 17.67 with none; without
        // 12 15.70, 11 14.53, 9 and 10 14.90 (10 alone 14.08, 9 13.84). At 3 to
        // 8 the loops raised every kind (dither2 3.56 against 3.51, screenshot
        // 2.71 against 2.67) and saved no time: those widths go code by code.
        if (pOut < pGroupEnd && pIn < pInWordEnd) {
            if (nWidth == 12)
                fLeft = RunGroups(Constant<12>{});
            else if (nWidth == 11)
                fLeft = RunGroups(Constant<11>{});
            else if (nWidth == 10)
                fLeft = RunGroups(Constant<10>{});
            else if (nWidth == 9)
                fLeft = RunGroups(Constant<9>{});
        }
        const CodesEnd nEnd = fLeft ? CODES_LEFT : RunCodes();
        if (nEnd == CODES_STOPPED)
            break;
        if (nEnd == CODES_WIDENED)
            continue;
        // A code left is the caller's unless it is the entry about to be
        // made and that fits.
        size_t nCode = 0;
        const size_t nNewLength = StringOf(table, nRead, nNext, nPrev, nCode);
        if (nRead != nNext || pOut + nNewLength > pFastEnd + (CHUNK_BYTES - 1)) {
            nResult = static_cast<uint32_t>(nRead);
            break;
        }
        const uint8_t bFirst = WriteString(table, pOut, pStoreLimit, nCode, nNewLength, true);
        pOut += nNewLength;
        (void)AddEntry(table, nNext, nMask, nWidth, nPrev, bFirst, nRead);  // the loop's start takes a new width
    }
    pRowOut = pOut;
    cursor.pIn = pIn;
    // The reader adds bytes with an or: the copies above the count go.
    cursor.qwBits = qwBits & ((uint64_t{1} << nBits) - 1u);
    cursor.nBits = nBits;
    cursor.nWidth = nWidth;
    state.nMask = static_cast<uint32_t>(nMask);
    state.nNext = static_cast<uint32_t>(nNext);
    state.nPrev = static_cast<uint32_t>(nPrev);
    return nResult;
}

}  // namespace

GifLzwDecoder::GifLzwDecoder(FileHandle hInputFile, int32_t nMinCodeSize, int32_t nWidth)
    : GifCodeReader(hInputFile, nMinCodeSize + 1), nInitWidth(nMinCodeSize + 1), nRowWidth(nWidth)
{
    // Above 11 the clear code, the end code or the first free entry would
    // lie outside the table; a row wider than 65535 (GIF's widths are 16-bit)
    // would have room for the 65536 bytes that mark the clear and end codes.
    if (nMinCodeSize < 0 || nMinCodeSize > LZW_MAX_MIN_CODE_SIZE || nWidth < 0 || nWidth > LZW_MAX_ROW_WIDTH) {
        nStatus = LzwResult::LZW_BAD_CODE;
        return;
    }
    nClearCode = 1 << nMinCodeSize;
    nEndCode = nClearCode + 1;

    const uint32_t dwRowBytes = static_cast<uint32_t>(nRowWidth) + BLOCK_SLACK;
    if (HostAlloc(TAG_LZW_TABLE, TABLE_BYTES, &hTable) != 0 || HostAlloc(TAG_LZW_STACK, SPILL_BYTES, &hSpill) != 0 ||
        HostAlloc(TAG_ROW_BUFFER, dwRowBytes, &ahRow[0]) != 0 ||
        HostAlloc(TAG_ROW_BUFFER, dwRowBytes, &ahRow[1]) != 0) {
        nStatus = LzwResult::LZW_NO_MEMORY;
        return;
    }
    pChunks = static_cast<uint8_t*>(HostLock(hTable));
    pInfo = reinterpret_cast<uint32_t*>(pChunks + TABLE_CHUNK_BYTES);
    pSpill = static_cast<uint8_t*>(HostLock(hSpill));
    apRow[0] = static_cast<uint8_t*>(HostLock(ahRow[0]));
    apRow[1] = static_cast<uint8_t*>(HostLock(ahRow[1]));
    fLocked = 1;
    // The row before the first, which a first row that ends early shows:
    // zeros, never what the host left in the block.
    HostFill(apRow[1], static_cast<uint32_t>(nRowWidth), 0);

    // Entries are only added from the clear code + 2 on: the roots and the
    // clear and end codes, strings of one byte, are written once. The clear
    // and end codes' words say "not one chunk", so that the fast loop tells
    // them apart only among longer strings. The end code as a previous code
    // is the slot after the table.
    const LzwTable table = {pChunks};
    for (int32_t nEntry = 0; nEntry <= nEndCode; ++nEntry) {
        table.SetChunk(static_cast<size_t>(nEntry), static_cast<uint8_t>(nEntry));
        pInfo[nEntry] = nEntry < nClearCode ? 0 : INFO_LENGTH_MASK;
    }
    table.SetChunk(END_AS_PREVIOUS, static_cast<uint8_t>(nEndCode));
    pInfo[END_AS_PREVIOUS] = 0;
    state.nNext = LZW_TABLE_ENTRIES;  // Reset marks every entry as not made
    Reset();
}

GifLzwDecoder::~GifLzwDecoder()
{
    const MemHandle ahBlocks[4] = {hTable, hSpill, ahRow[0], ahRow[1]};
    for (MemHandle hBlock : ahBlocks) {
        if (hBlock == 0)
            continue;
        if (fLocked)
            HostUnlock(hBlock);
        HostFree(hBlock);
    }
}

void GifLzwDecoder::Reset()
{
    // The entries made since the last clear code: no longer made.
    static_assert(INFO_NOT_MADE == 0xFFFFFFFFu, "a word of all-ones bytes");
    const int32_t nFirstEntry = nClearCode + 2;
    if (fLocked && state.nNext > static_cast<uint32_t>(nFirstEntry))
        memset(pInfo + nFirstEntry, 0xFF, (state.nNext - static_cast<uint32_t>(nFirstEntry)) * sizeof(uint32_t));
    state.nNext = static_cast<uint32_t>(nFirstEntry);
    state.nMask = (1u << nInitWidth) - 1u;
    bits.nWidth = nInitWidth;
}

LzwResult GifLzwDecoder::Start()
{
    if (!fLocked)
        return nStatus;
    Reset();
    // Clear codes are passed over; a code above the end code names no entry
    // (as the previous code it would link the next entry to itself or above).
    int32_t nFirst = ReadCode();
    for (; nFirst == nClearCode || nFirst > nEndCode; nFirst = ReadCode()) {
        if (nFirst > nEndCode)
            nStatus = LzwResult::LZW_BAD_CODE;
    }
    // A root, the end code, or -1 when the data ran out: the next read in
    // DecodeRow then fails, and the -1 is never stored as a pixel.
    state.nFirstCode = nFirst;
    state.nPrev = nFirst < 0 ? 0 : nFirst == nEndCode ? END_AS_PREVIOUS : static_cast<uint32_t>(nFirst);
    return nStatus;
}

LzwResult GifLzwDecoder::DecodeRow(uint8_t* pDest, int32_t nCount)
{
    if (!fLocked)
        return nStatus;

    // The rows alternate between the two blocks, so the row before stays
    // whole for a row that ends early.
    uint8_t* const pRowStart = apRow[state.nCurrentRow];
    const uint8_t* const pRowBefore = apRow[state.nCurrentRow ^ 1];
    state.nCurrentRow ^= 1;
    uint8_t* const pRowEnd = pRowStart + nRowWidth;
    uint8_t* pOut = pRowStart;
    if (state.fFirstPending && pOut < pRowEnd) {
        state.fFirstPending = 0;
        if (state.nFirstCode >= 0)
            *pOut++ = static_cast<uint8_t>(state.nFirstCode);
    }
    // The bytes of a string that the row before had no room for.
    auto TakePending = [&](uint8_t* pTo) {
        size_t nTake = static_cast<size_t>(state.nPendingEnd - state.nPendingPos);
        if (nTake > static_cast<size_t>(pRowEnd - pTo))
            nTake = static_cast<size_t>(pRowEnd - pTo);
        CopyBytes(pTo, pSpill + state.nPendingPos, nTake);
        state.nPendingPos += static_cast<int32_t>(nTake);
        return pTo + nTake;
    };
    pOut = TakePending(pOut);

    const LzwTable table = {pChunks};
    const uint32_t nEnd = static_cast<uint32_t>(nEndCode);
    const uint32_t nClearValue = nEnd - 1;
    uint8_t* const pFastEnd = nRowWidth >= static_cast<int32_t>(CHUNK_BYTES) ? pRowEnd - (CHUNK_BYTES - 1) : pRowStart;
    constexpr int32_t GROUP_ROOM = static_cast<int32_t>(GROUP_CODES * CHUNK_BYTES);
    uint8_t* const pGroupEnd = nRowWidth >= GROUP_ROOM ? pRowEnd - (GROUP_ROOM - 1) : pRowStart;

    // The status is that of the last code, and each code decoded without a
    // fault puts a byte into the row: a code that leaves another status marks
    // its row position (pStatusAt); a position past the mark means LZW_OK.
    uint8_t* pStatusAt = pOut;
    while (pOut < pRowEnd) {
        uint32_t nRead = NO_CODE;
        if (pOut < pFastEnd) {
            nRead = DecodeCodes(bits, state, pOut, table, pFastEnd, pGroupEnd);
            if (pOut >= pRowEnd)
                break;
        }
        if (nRead == NO_CODE) {
            // The last bytes of the row, or the end of a sub-block: the
            // reader fetches the next; back to the fast loop if there is room.
            if (!FillCode()) {
                nStatus = LzwResult::LZW_READ_ERROR;
                pStatusAt = pOut;
                break;
            }
            if (pOut < pFastEnd)
                continue;
            nRead = TakeCode(bits.qwBits, bits.nBits, bits.nWidth, state.nMask);
        }
        // Any code, with any room left in the row.
        if (LZW_EXPECT(nRead == nClearValue, 0)) {
            if (pOut != pStatusAt)
                nStatus = LzwResult::LZW_OK;
            (void)Start();  // its result is nStatus
            pStatusAt = pOut;
            const int32_t nFirst = state.nFirstCode;
            if (nFirst < 0) {
                nStatus = LzwResult::LZW_READ_ERROR;
                break;
            }
            if (static_cast<uint32_t>(nFirst) == nEnd)
                break;
            *pOut++ = static_cast<uint8_t>(nFirst);
            // The first code's status stands until the next code.
            pStatusAt = pOut;
            continue;
        }
        if (LZW_EXPECT(nRead == nEnd, 0))
            break;
        if (LZW_EXPECT(nRead > state.nNext, 0)) {
            nStatus = LzwResult::LZW_BAD_CODE;
            pStatusAt = pOut;
            break;
        }
        // A string that does not fit goes to the spill block, and what the
        // row has no room for opens the next row.
        size_t nCode = 0;
        const size_t nLength = StringOf(table, nRead, state.nNext, state.nPrev, nCode);
        const bool fFits = nLength <= static_cast<size_t>(pRowEnd - pOut);
        const uint8_t bFirst =
            WriteString(table, fFits ? pOut : pSpill, fFits ? pRowEnd + BLOCK_SLACK : pSpill + SPILL_BYTES, nCode,
                        nLength, nRead == state.nNext);
        if (fFits) {
            pOut += nLength;
        } else {
            state.nPendingPos = 0;
            state.nPendingEnd = static_cast<int32_t>(nLength);
            pOut = TakePending(pOut);
        }
        (void)AddEntry(table, state.nNext, state.nMask, bits.nWidth, state.nPrev, bFirst, nRead);  // no groups here
    }
    if (pOut != pStatusAt)
        nStatus = LzwResult::LZW_OK;
    // A row that ended early keeps the row before from where it stopped.
    if (pOut < pRowEnd)
        CopyBytes(pOut, pRowBefore + (pOut - pRowStart), static_cast<size_t>(pRowEnd - pOut));

    // One copy per row, a row of no bytes included.
    const int32_t nCopy = nCount < 0 ? 0 : nCount < nRowWidth ? nCount : nRowWidth;
    HostCopy(pRowStart, pDest, static_cast<uint32_t>(nCopy));
    return nStatus;
}
