// The LZW row decoder: table set-up, the fast row loop and the general path
// for what the fast loop hands over (ends of sub-blocks, strings that do not
// fit, codes to refuse). It is one file on purpose: both paths share the
// inline string walk and entry add written here, and the table layout, the
// marks of entries not yet made and the bounds that make the 8-byte stores
// safe are invariants that all of this code relies on together; keeping
// them in one place keeps them checkable (docs/decoding.md).
#include "lzw/gif_lzw_decoder.h"

#include <assert.h>
#include <stddef.h>
#include <string.h>

// Branch weights for the row loop: GCC and Clang lay out the likely path as
// the straight line and give its values the registers. No effect elsewhere.
#if defined(__GNUC__) || defined(__clang__)
#define LZW_EXPECT(fCondition, nLikely) __builtin_expect(!!(fCondition), nLikely)
#else
#define LZW_EXPECT(fCondition, nLikely) (fCondition)
#endif

// The invariants that make the 8-byte stores and the table walks safe,
// checked by debug builds (the dev preset) and compiled out of release
// builds (NDEBUG).
#define LZW_ASSERT(fCondition) assert(fCondition)

namespace {

constexpr uint32_t CHUNK_BYTES = 8;
// One slot past the 4096 entries stands for the end code when Start takes
// it as the first code: the end code's own word marks it as no string.
constexpr uint32_t END_AS_PREVIOUS = LZW_TABLE_ENTRIES;
constexpr uint32_t TABLE_SLOTS = LZW_TABLE_ENTRIES + 1;
constexpr uint32_t TABLE_CHUNK_BYTES = TABLE_SLOTS * CHUNK_BYTES;                     // 32776
constexpr uint32_t TABLE_BYTES = TABLE_CHUNK_BYTES + TABLE_SLOTS * sizeof(uint32_t);  // 49164
// A chunk store writes up to 7 bytes past the string: the row and spill
// blocks have this many bytes beyond their use.
constexpr uint32_t BLOCK_SLACK = 8;
// The longest string: each entry from the clear code + 2 (at least 3) to
// 4095 adds one byte to the string of an entry below it, so no string is
// longer than 4094 bytes, the entry about to be made included (it is an
// entry's string). Every link points below its own entry (Start refuses a
// first code above the end code, and an entry's previous code was read
// before it), which is what bounds the chains.
constexpr uint32_t LONGEST_STRING = LZW_TABLE_ENTRIES - 3 + 1;
constexpr uint32_t SPILL_BYTES = LZW_TABLE_ENTRIES + BLOCK_SLACK;  // 4104
static_assert(LONGEST_STRING + CHUNK_BYTES - 1 <= SPILL_BYTES, "a string and its chunk stores fit in the spill block");

// Eight and four bytes moved as one word, at any alignment.
#if defined(_MSC_VER) && !defined(__clang__)
typedef uint64_t UnalignedWord;
typedef uint32_t UnalignedHalfWord;
#else
typedef uint64_t __attribute__((may_alias, aligned(1))) UnalignedWord;
typedef uint32_t __attribute__((may_alias, aligned(1))) UnalignedHalfWord;
#endif

// Eight bytes from p as a little-endian number.
inline uint64_t LoadWord(const uint8_t* p)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    uint64_t qw = 0;
    for (int n = 7; n >= 0; --n)
        qw = qw << 8 | p[n];
    return qw;
#else
    return *reinterpret_cast<const UnalignedWord*>(p);
#endif
}

// Copies n bytes from pFrom to pTo, different blocks, never reading or
// writing past either end: the bytes of a spilled string into the row, and
// the row before's bytes into a row that ended early. The bytes move in
// words: a count that is not a whole number of words ends with a word that
// overlaps the one before, so any count takes a few moves and no byte
// loop. Counts of 8 to 16 bytes come first.
inline void CopyBytes(uint8_t* pTo, const uint8_t* pFrom, size_t n)
{
    if (n >= 8) {
        if (LZW_EXPECT(n <= 16, 1)) {
            const UnalignedWord qwFirst = *reinterpret_cast<const UnalignedWord*>(pFrom);
            const UnalignedWord qwLast = *reinterpret_cast<const UnalignedWord*>(pFrom + n - 8);
            *reinterpret_cast<UnalignedWord*>(pTo) = qwFirst;
            *reinterpret_cast<UnalignedWord*>(pTo + n - 8) = qwLast;
            return;
        }
        const size_t nLast = n - 8;
        for (size_t i = 0; i < nLast; i += 8)
            *reinterpret_cast<UnalignedWord*>(pTo + i) = *reinterpret_cast<const UnalignedWord*>(pFrom + i);
        *reinterpret_cast<UnalignedWord*>(pTo + nLast) = *reinterpret_cast<const UnalignedWord*>(pFrom + nLast);
    } else if (n >= 4) {
        const UnalignedHalfWord dwFirst = *reinterpret_cast<const UnalignedHalfWord*>(pFrom);
        const UnalignedHalfWord dwLast = *reinterpret_cast<const UnalignedHalfWord*>(pFrom + n - 4);
        *reinterpret_cast<UnalignedHalfWord*>(pTo) = dwFirst;
        *reinterpret_cast<UnalignedHalfWord*>(pTo + n - 4) = dwLast;
    } else if (n > 0) {
        // One to three bytes: the first, the middle and the last.
        const uint8_t bFirst = pFrom[0];
        const uint8_t bMiddle = pFrom[n / 2];
        const uint8_t bLast = pFrom[n - 1];
        pTo[0] = bFirst;
        pTo[n / 2] = bMiddle;
        pTo[n - 1] = bLast;
    }
}

// Eight bytes stored at p, at any alignment.
inline void StoreWord(uint8_t* p, uint64_t qw)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (int n = 0; n < 8; ++n)
        p[n] = static_cast<uint8_t>(qw >> (8 * n));
#else
    *reinterpret_cast<UnalignedWord*>(p) = qw;
#endif
}

// A chunk stored at p in a block whose slack ends at pLimit (the row's end
// or the spill block's used bytes, plus BLOCK_SLACK).
inline void StoreChunk(uint8_t* p, uint64_t qw, const uint8_t* pLimit)
{
    LZW_ASSERT(p + CHUNK_BYTES <= pLimit);
    (void)pLimit;  // read by the assertion only
    StoreWord(p, qw);
}

// The table: per entry its string's last chunk (pChunks, 8 bytes an
// entry; the string cut into 8-byte chunks from its first byte, so the
// last holds 1 to 8 bytes, the rest of the 8 being copies of no
// importance) and a word (pInfo) with the length less 1 (low 16 bits) and
// the link to the entry whose string is all the chunks before (high 16):
// the length, the common need, is then a mask away, and the next entry's
// length one addition. The
// roots, the clear code and the end code are strings of one byte, their
// code's low byte.
struct LzwTable {
    uint8_t* pChunks;  // the table block: the chunks, then the words
    uint32_t* Info() const { return reinterpret_cast<uint32_t*>(pChunks + TABLE_CHUNK_BYTES); }
};

constexpr uint32_t INFO_LENGTH_MASK = 0xFFFFu;  // the length less 1
constexpr int INFO_LINK_SHIFT = 16;             // the link above it

// The string that nRead names, given the next free entry and the previous
// code: a code below the next free entry names its own; the entry about to
// be made (nRead equal to nNext) is the previous string and that string's
// first byte. Sets nCode to the entry whose string is written and returns
// the number of bytes nRead decodes to.
inline size_t StringOf(const LzwTable& table, size_t nRead, size_t nNext, size_t nPrev, size_t& nCode)
{
    LZW_ASSERT(nRead < LZW_TABLE_ENTRIES && nNext <= LZW_TABLE_ENTRIES && nPrev < TABLE_SLOTS);
    const bool fNewEntry = nRead == nNext;
    nCode = fNewEntry ? nPrev : nRead;
    return (table.Info()[nCode] & INFO_LENGTH_MASK) + 1 + (fNewEntry ? 1 : 0);
}

// Writes the string of nRead (nCode and nLength from StringOf) at pTo: the
// chunks of nCode from the last to the first, each one 8-byte store, then,
// for the entry about to be made, its last byte, which is its first. Up to
// 7 bytes after the string are overwritten, which pLimit (the block's end
// with its slack) must allow. Returns the string's first byte.
inline uint8_t WriteString(const LzwTable& table, uint8_t* pTo, const uint8_t* pLimit, size_t nCode, size_t nLength,
                           bool fNewEntry)
{
    LZW_ASSERT(nLength <= LONGEST_STRING);
    size_t nOffset = table.Info()[nCode] & (INFO_LENGTH_MASK & ~(CHUNK_BYTES - 1));
    uint64_t qwChunk = LoadWord(table.pChunks + nCode * CHUNK_BYTES);
    StoreChunk(pTo + nOffset, qwChunk, pLimit);
    while (nOffset != 0) {
        const size_t nLink = table.Info()[nCode] >> INFO_LINK_SHIFT;
        // Every link points below its own entry: the walk ends.
        LZW_ASSERT(nLink < nCode);
        nCode = nLink;
        nOffset -= CHUNK_BYTES;
        qwChunk = LoadWord(table.pChunks + nCode * CHUNK_BYTES);
        StoreChunk(pTo + nOffset, qwChunk, pLimit);
    }
    const uint8_t bFirst = static_cast<uint8_t>(qwChunk);
    if (fNewEntry)
        pTo[nLength - 1] = bFirst;
    return bFirst;
}

// Makes entry nEntry: the string of nPrev followed by bByte. Its last chunk
// is nPrev's with bByte after it, linked as nPrev's is; when nPrev's last
// chunk is full, bByte opens a chunk of its own, linked to nPrev.
inline void MakeEntry(const LzwTable& table, size_t nEntry, size_t nPrev, uint8_t bByte)
{
    LZW_ASSERT(nEntry < LZW_TABLE_ENTRIES && (nPrev < nEntry || nPrev == END_AS_PREVIOUS));
    uint32_t nInfo = table.Info()[nPrev] + 1;
    const uint32_t nAt = nInfo & (CHUNK_BYTES - 1);
    if (LZW_EXPECT(nAt == 0, 0))
        nInfo = (nInfo & INFO_LENGTH_MASK) | static_cast<uint32_t>(nPrev << INFO_LINK_SHIFT);
    table.Info()[nEntry] = nInfo;
    uint8_t* const pChunk = table.pChunks + nEntry * CHUNK_BYTES;
    StoreWord(pChunk, LoadWord(table.pChunks + nPrev * CHUNK_BYTES));
    pChunk[nAt] = bByte;
}

// Adds the entry of the code nRead just read: the previous code's string
// followed by bFirst, the first byte of nRead's string; nRead then becomes
// the previous code. A full table at width 12 adds nothing and keeps
// decoding against its entries until a clear code: encoders may defer the
// clear code.
template <typename Code>
inline void AddEntry(const LzwTable& table, Code& nNext, Code& nMask, int32_t& nWidth, Code& nPrev, uint8_t bFirst,
                     Code nRead)
{
    if (LZW_EXPECT(nNext < nMask, 1)) {
        MakeEntry(table, nNext, nPrev, bFirst);
        ++nNext;
        nPrev = nRead;
    } else if (nNext == nMask) {
        // The last entry of this width.
        MakeEntry(table, nNext, nPrev, bFirst);
        ++nNext;
        nPrev = nRead;
        if (nWidth < LZW_MAX_WIDTH) {
            ++nWidth;
            nMask = nMask * 2 + 1;
        }
    } else if (nWidth < LZW_MAX_WIDTH) {
        // Minimum code sizes 0 and 1 start with the next free entry at
        // 2^width: the code after the first only widens the codes, and the
        // first stays the previous code.
        ++nWidth;
        nMask = nMask * 2 + 1;
    }
    LZW_ASSERT(nNext <= LZW_TABLE_ENTRIES && nMask == (Code{1} << nWidth) - 1);
}

constexpr uint32_t NO_CODE = 0xFFFFFFFFu;

// A number as a type, for code that the compiler writes once per value.
template <uint32_t N>
struct Constant {
    static constexpr uint32_t value = N;
};

// The codes of a group, which the fast loop decodes after one word load
// and one set of tests: 4 x 12 bits fit in the 56 bits a word load leaves
// at least.
constexpr size_t GROUP_CODES = 4;
static_assert(GROUP_CODES * LZW_MAX_WIDTH <= 56, "a word holds the bits of a group");
// The word of an entry not yet made since the last clear code: a string
// of 65536 bytes, which fits no row (rows are at most 65535 wide), so the
// fast loop tests such a code against the next free entry where a string
// does not fit, and nowhere else.
constexpr uint32_t INFO_NOT_MADE = 0xFFFFFFFFu;
constexpr uint32_t INFO_LONG_MASK = INFO_LENGTH_MASK & ~(CHUNK_BYTES - 1);  // the offset of the last chunk

// The row loop of well-formed data: strings in the table, the roots
// included, as long as the row has room for a chunk (pOut below pFastEnd:
// eight bytes left) and the sub-block has the bits of the next code; in
// groups of four codes while the row has room for four chunks (pOut below
// pGroupEnd). It makes no call, so its state stays in registers (a call in
// the loop would leave the callee-saved registers only). Returns the code
// it took but leaves to the caller (the clear and end codes, a code above
// the next free entry, a string longer than the room left), or NO_CODE
// when it stopped for room or for the next sub-block, the code not yet
// taken.
#if defined(__GNUC__) || defined(__clang__)
// flatten: every lambda below is inlined, the group loop of each width
// included; GCC would otherwise call the larger ones with the state in
// memory.
__attribute__((noinline, flatten))
#if !defined(__clang__)
// GCC's vectorizer packs the scalar state into vector registers and only
// adds instructions.
__attribute__((optimize("no-tree-vectorize")))
#endif
#elif defined(_MSC_VER)
__declspec(noinline)
#endif
uint32_t
DecodeCodes(GifBitCursor& cursor, LzwRowState& state, uint8_t*& pRowOut, const LzwTable& tableRef,
            uint8_t* const pFastEnd, uint8_t* const pGroupEnd)
{
    const LzwTable table = tableRef;
    uint8_t* const pChunks = table.pChunks;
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
    const uint8_t* const pStoreLimit = pFastEnd + (CHUNK_BYTES - 1) + BLOCK_SLACK;
    (void)pStoreLimit;  // read by the assertions only

    // The code just read and its word.
    size_t nRead = 0;
    size_t nInfo = 0;

    // The string of a code whose word says two chunks or more, written
    // when it fits in the row: the last chunk, then back along the links,
    // the first taken from the word at hand. Returns false, writing
    // nothing, when it does not fit (the clear and end codes and the
    // entries not made are 65536 bytes long by their words, so they never
    // fit: the row ends CHUNK_BYTES - 1 past pFastEnd); else sets the
    // string's first byte and last chunk.
    auto WriteLonger = [&](uint8_t& bFirst, uint64_t& qwLast) {
        const size_t nLength = (nInfo & INFO_LENGTH_MASK) + 1;
        if (LZW_EXPECT(pOut + nLength > pFastEnd + (CHUNK_BYTES - 1), 0))
            return false;
        LZW_ASSERT(nLength <= LONGEST_STRING && nRead < nNext);
        size_t nOffset = nInfo & INFO_LONG_MASK;
        qwLast = LoadWord(pChunks + nRead * CHUNK_BYTES);
        StoreChunk(pOut + nOffset, qwLast, pStoreLimit);
        size_t nCode = nInfo >> INFO_LINK_SHIFT;
        LZW_ASSERT(nCode < nRead);
        uint64_t qwChunk = 0;
        for (;;) {
            nOffset -= CHUNK_BYTES;
            qwChunk = LoadWord(pChunks + nCode * CHUNK_BYTES);
            StoreChunk(pOut + nOffset, qwChunk, pStoreLimit);
            if (nOffset == 0)
                break;
            LZW_ASSERT((table.Info()[nCode] >> INFO_LINK_SHIFT) < nCode);
            nCode = table.Info()[nCode] >> INFO_LINK_SHIFT;
        }
        pOut += nLength;
        bFirst = static_cast<uint8_t>(qwChunk);
        return true;
    };

    // Groups of codes of one width, the width a constant: the row has
    // room for the group's chunks (pOut below pGroupEnd), the word taken
    // holds the group's bits (56 at least, GROUP_CODES x 12 at most), and
    // the group's entries leave the width as it is. So a code whose string
    // is one chunk is tested for nothing else, and the bit count is
    // updated once a group. The previous code's word and last chunk go
    // from one code to the next in registers. Returns true when it stopped
    // at a code that it leaves in nRead and nInfo (one whose string does
    // not fit or names no string), false when the group's conditions no
    // longer hold.
    auto RunGroups = [&](auto width) {
        constexpr uint32_t WIDTH = decltype(width)::value;
        constexpr size_t MASK = (size_t{1} << WIDTH) - 1;
        size_t nPrevInfo = table.Info()[nPrev];
        uint64_t qwPrevChunk = LoadWord(pChunks + nPrev * CHUNK_BYTES);
        while (pOut < pGroupEnd && pIn < pInWordEnd && nNext + GROUP_CODES <= MASK) {
            TakeWord(qwBits, nBits, pIn);
            // The entry of the code just read: the previous string and
            // the low byte of qwFirst (the first byte of the code's
            // string), linked as the previous entry is, or to it when its
            // last chunk is full.
            auto MakeGroupEntry = [&](uint64_t qwFirst, uint64_t qwLast) {
                LZW_ASSERT(nNext < MASK && (nPrev < nNext || nPrev == END_AS_PREVIOUS));
                size_t nNewInfo = nPrevInfo + 1;
                const size_t nAt = nNewInfo & (CHUNK_BYTES - 1);
                if (LZW_EXPECT(nAt == 0, 0))
                    nNewInfo = (nNewInfo & INFO_LENGTH_MASK) | nPrev << INFO_LINK_SHIFT;
                table.Info()[nNext] = static_cast<uint32_t>(nNewInfo);
                uint8_t* const pChunk = pChunks + nNext * CHUNK_BYTES;
                StoreWord(pChunk, qwPrevChunk);
                pChunk[nAt] = static_cast<uint8_t>(qwFirst);
                ++nNext;
                nPrev = nRead;
                nPrevInfo = nInfo;
                qwPrevChunk = qwLast;
            };
            // The code of the group at place slot (0 to 3), its bits taken
            // from the word as it was at the group's start: true while the
            // group goes on.
            // A longer string ends the group when the row has no room for
            // the rest of it; a code left to the caller ends it too
            // (fLeft). The buffer and its count are brought up to date
            // where the group ends.
            bool fLeft = false;
            const uint64_t qwGroup = qwBits;
            auto GroupCode = [&](auto slot) {
                constexpr uint32_t SHIFT = decltype(slot)::value * WIDTH;
                constexpr uint32_t BITS_TAKEN = SHIFT + WIDTH;
                nRead = static_cast<size_t>(qwGroup >> SHIFT) & MASK;
                nInfo = table.Info()[nRead];
                if (LZW_EXPECT(nInfo < CHUNK_BYTES, 1)) {
                    const uint64_t qwChunk = LoadWord(pChunks + nRead * CHUNK_BYTES);
                    StoreChunk(pOut, qwChunk, pStoreLimit);
                    pOut += static_cast<size_t>(nInfo) + 1;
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

    // The entry of the code just read, bFirst the first byte of its
    // string, with the width's logic.
    auto AddEntryOf = [&](uint8_t bFirst) { AddEntry(table, nNext, nMask, nWidth, nPrev, bFirst, nRead); };

    for (;;) {
        bool fLeft = false;
        // The group loops, one per width, pay on two benchmark rows
        // (bench_import, instructions a pixel, the code-by-code loop below
        // against the groups): photo 4000 x 3000 18.28 -> 14.07 (23 %),
        // dither 4000 x 4000 3.98 -> 3.66 (8 %); screenshot 2.90 -> 2.83,
        // text 1.80 -> 1.79. Width by width (the whole import's
        // instructions with that width's groups left out, against all of
        // them): 12 photo +25.8 %, 11 photo +18.7 %, 10 photo +9.4 %, 9
        // photo +4.6 % and dither +2.2 %; 3 to 8 each at most +1.25 %
        // (dither), together dither +1.1 %, screenshot +0.3 %, photo -0.2 %,
        // for 8.8 KB of the library's 35 KB of code.
        if (pOut < pGroupEnd && pIn < pInWordEnd) {
            switch (nWidth) {
                case 3:
                    fLeft = RunGroups(Constant<3>{});
                    break;
                case 4:
                    fLeft = RunGroups(Constant<4>{});
                    break;
                case 5:
                    fLeft = RunGroups(Constant<5>{});
                    break;
                case 6:
                    fLeft = RunGroups(Constant<6>{});
                    break;
                case 7:
                    fLeft = RunGroups(Constant<7>{});
                    break;
                case 8:
                    fLeft = RunGroups(Constant<8>{});
                    break;
                case 9:
                    fLeft = RunGroups(Constant<9>{});
                    break;
                case 10:
                    fLeft = RunGroups(Constant<10>{});
                    break;
                case 11:
                    fLeft = RunGroups(Constant<11>{});
                    break;
                case 12:
                    fLeft = RunGroups(Constant<12>{});
                    break;
                default:
                    break;
            }
        }
        if (!fLeft) {
            // Code by code near the row's end, the sub-block's end and a
            // change of width, with the table full, and at widths 1 and 2.
            if (pOut >= pFastEnd)
                break;
            if (nBits < nWidth) {
                if (LZW_EXPECT(pIn < pInWordEnd, 1)) {
                    TakeWord(qwBits, nBits, pIn);
                } else {
                    // The last bytes of the sub-block; the next sub-block is
                    // the caller's to fetch.
                    TakeBytes(qwBits, nBits, pIn, pInEnd, nWidth);
                    if (nBits < nWidth)
                        break;
                }
            }
            nRead = TakeCode(qwBits, nBits, nWidth, nMask);
            nInfo = table.Info()[nRead];
            if (LZW_EXPECT(nInfo < CHUNK_BYTES, 1)) {
                // A string of one chunk, a root or an entry: one 8-byte
                // store, for which the row has room here. Its link is 0, so
                // its word is its length less 1.
                const uint64_t qwChunk = LoadWord(pChunks + nRead * CHUNK_BYTES);
                StoreChunk(pOut, qwChunk, pStoreLimit);
                pOut += nInfo + 1;
                AddEntryOf(static_cast<uint8_t>(qwChunk));
                continue;
            }
            uint8_t bFirst = 0;
            uint64_t qwLast = 0;
            if (LZW_EXPECT(WriteLonger(bFirst, qwLast), 1)) {
                AddEntryOf(bFirst);
                continue;
            }
        }
        // The clear and end codes, codes above the next free entry and
        // strings longer than the room left are the caller's; the entry
        // about to be made is decoded here when it fits.
        if (nRead != nNext) {
            nResult = static_cast<uint32_t>(nRead);
            break;
        }
        size_t nCode = 0;
        const size_t nNewLength = StringOf(table, nRead, nNext, nPrev, nCode);
        if (pOut + nNewLength > pFastEnd + (CHUNK_BYTES - 1)) {
            nResult = static_cast<uint32_t>(nRead);
            break;
        }
        const uint8_t bFirst = WriteString(table, pOut, pStoreLimit, nCode, nNewLength, true);
        pOut += nNewLength;
        AddEntryOf(bFirst);
    }
    pRowOut = pOut;
    cursor.pIn = pIn;
    // The copies of bytes still to come above the count go: the reader
    // adds bytes to the buffer with an or.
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
    : GifCodeReader(hInputFile, nMinCodeSize + 1),
      nStatus(LzwResult::LZW_OK),
      nClearCode(0),
      nEndCode(0),
      nInitWidth(nMinCodeSize + 1),
      nRowWidth(nWidth),
      state{0, 0, 0, 0, 0, 0, 1, 0},
      fLocked(0),
      hTable(0),
      hSpill(0),
      ahRow{0, 0},
      pChunks(nullptr),
      pInfo(nullptr),
      pSpill(nullptr),
      apRow{nullptr, nullptr}
{
    // Above 11 the clear code, the end code or the first free entry would
    // lie outside the 4096-entry tables.
    // A row wider than 65535 (GIF's 16-bit width) would have room for the
    // 65536 bytes that mark the clear and end codes in the table.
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
    uint8_t* const pTable = static_cast<uint8_t*>(HostLock(hTable));
    pChunks = pTable;
    pInfo = reinterpret_cast<uint32_t*>(pTable + TABLE_CHUNK_BYTES);
    pSpill = static_cast<uint8_t*>(HostLock(hSpill));
    apRow[0] = static_cast<uint8_t*>(HostLock(ahRow[0]));
    apRow[1] = static_cast<uint8_t*>(HostLock(ahRow[1]));
    fLocked = 1;
    // The row before the first, whose bytes a first row that ends early
    // keeps: zeros, never what the host left in the block.
    HostFill(apRow[1], static_cast<uint32_t>(nRowWidth), 0);

    // The roots, the clear code and the end code never change: entries are
    // only ever added from the clear code + 2 on. So their table entries
    // are written once here rather than at every clear code. The clear and
    // end codes' words say "no string of one chunk", so that the fast loop
    // tells them from entries only where it looks at longer strings; the
    // end code as a previous code is the slot after the table, a string of
    // one byte, the end code's low byte.
    for (int32_t nEntry = 0; nEntry <= nEndCode; ++nEntry) {
        StoreWord(pChunks + static_cast<size_t>(nEntry) * CHUNK_BYTES, static_cast<uint8_t>(nEntry));
        pInfo[nEntry] = nEntry < nClearCode ? 0 : INFO_LENGTH_MASK;
    }
    StoreWord(pChunks + size_t{END_AS_PREVIOUS} * CHUNK_BYTES, static_cast<uint8_t>(nEndCode));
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
    // The entries made since the last clear code are no longer made.
    // One fill of all-ones bytes: INFO_NOT_MADE in every word.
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
    int32_t nFirst = 0;
    for (;;) {
        nFirst = ReadCode();
        if (nFirst == nClearCode)
            continue;
        // A code above the end code names no entry yet. Held as the previous
        // code it would become the link of the next entry, at or above that
        // entry; it is dropped, and the code after it is taken as the first
        // code instead.
        if (nFirst > nEndCode) {
            nStatus = LzwResult::LZW_BAD_CODE;
            continue;
        }
        break;
    }
    // A root, the end code, or -1 when the data ran out: the reader is then
    // exhausted and the next read in DecodeRow fails; the -1 is never
    // stored as a pixel.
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
    // While pOut is below pFastEnd the row has room for a chunk, below
    // pGroupEnd for a group's chunks.
    uint8_t* const pFastEnd = nRowWidth >= static_cast<int32_t>(CHUNK_BYTES) ? pRowEnd - (CHUNK_BYTES - 1) : pRowStart;
    constexpr int32_t GROUP_ROOM = static_cast<int32_t>(GROUP_CODES * CHUNK_BYTES);
    uint8_t* const pGroupEnd = nRowWidth >= GROUP_ROOM ? pRowEnd - (GROUP_ROOM - 1) : pRowStart;

    // The status is that of the last code decoded: every code decoded
    // without a fault puts at least one byte into the row and makes it
    // LZW_OK. So it is set only where a code leaves another status, with
    // pStatusAt marking the row position then; a row position past the
    // mark means LZW_OK.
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
            // reader's own path, which fetches the next sub-block if need
            // be; back to the fast loop if the room allows.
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
        // A string that fits is written into the row; a longer one into
        // the spill block, what fits of it going into the row and the rest
        // opening the next row, which is then full.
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
        AddEntry(table, state.nNext, state.nMask, bits.nWidth, state.nPrev, bFirst, nRead);
    }
    if (pOut != pStatusAt)
        nStatus = LzwResult::LZW_OK;
    // A row that ended early keeps the row before from where it stopped
    // (the chunk stores may have written a few bytes there).
    if (pOut < pRowEnd)
        CopyBytes(pOut, pRowBefore + (pOut - pRowStart), static_cast<size_t>(pRowEnd - pOut));

    // One copy per row, a row of no bytes included; never more than the
    // row holds.
    int32_t nCopy = nCount < nRowWidth ? nCount : nRowWidth;
    if (nCopy < 0)
        nCopy = 0;
    HostCopy(pRowStart, pDest, static_cast<uint32_t>(nCopy));
    return nStatus;
}
