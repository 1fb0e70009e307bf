#include "lzw/gif_lzw_decoder.h"

#include <stddef.h>

// Branch weights for the row loop: GCC and Clang lay out the likely path as
// the straight line and give its values the registers. No effect elsewhere.
#if defined(__GNUC__) || defined(__clang__)
#define LZW_EXPECT(fCondition, nLikely) __builtin_expect(!!(fCondition), nLikely)
#else
#define LZW_EXPECT(fCondition, nLikely) (fCondition)
#endif

namespace {

constexpr uint32_t PREFIX_TABLE_BYTES = LZW_TABLE_ENTRIES * sizeof(uint16_t);  // 8192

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
// writing past either end. The bytes move in words: a count that is not a
// whole number of words ends with a word that overlaps the one before, so
// a string of any length takes a few moves and no byte loop. Strings of 8
// to 16 bytes, the common long ones, come first.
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

// Pops stack bytes (from *ppTop up to pStackEnd, in pixel order) into the
// row from pOut while both last; returns the new row position.
inline uint8_t* PopBytes(uint8_t* pOut, uint8_t* pRowEnd, uint8_t** ppTop, uint8_t* pStackEnd)
{
    const uint8_t* pFrom = *ppTop;
    ptrdiff_t nPop = pStackEnd - pFrom;
    if (nPop > pRowEnd - pOut)
        nPop = pRowEnd - pOut;
    *ppTop += nPop;
    CopyBytes(pOut, pFrom, static_cast<size_t>(nPop));
    return pOut + nPop;
}

// Adds a word of the sub-block from pIn to the bit buffer, which must hold
// fewer than 57 bits; only the word's whole bytes that fit count (the
// bits above them are copies of the bytes still to come). The sub-block
// must hold eight bytes from pIn.
inline void TakeWord(uint64_t& qwBits, int32_t& nBits, const uint8_t*& pIn)
{
    qwBits |= LoadWord(pIn) << nBits;
    const int32_t nTake = (63 - nBits) >> 3;
    pIn += nTake;
    nBits += nTake * 8;
}

// Adds the sub-block's bytes from pIn, one at a time, until the buffer
// holds nWidth bits or the sub-block has no more.
inline void TakeBytes(uint64_t& qwBits, int32_t& nBits, const uint8_t*& pIn, const uint8_t* pInEnd, int32_t nWidth)
{
    while (nBits < nWidth && pIn < pInEnd) {
        qwBits |= static_cast<uint64_t>(*pIn++) << nBits;
        nBits += 8;
    }
}

// Adds the entry of the code nRead just read: the previous code (kept as
// the prefix of entry nNext) followed by nRoot, the root the string of
// nRead begins with; nRead then becomes the prefix of the entry after. A
// full table at width 12 adds nothing and keeps decoding against its
// entries until a clear code: encoders may defer the clear code.
template <typename Code>
inline void AddEntry(uint16_t* pPrefix, uint8_t* pSuffix, Code& nNext, Code& nMask, int32_t& nWidth, Code nRoot,
                     Code nRead)
{
    if (LZW_EXPECT(nNext < nMask, 1)) {
        pSuffix[nNext] = static_cast<uint8_t>(nRoot);
        ++nNext;
        pPrefix[nNext] = static_cast<uint16_t>(nRead);
    } else if (nNext == nMask) {
        // The last entry of this width.
        pSuffix[nNext] = static_cast<uint8_t>(nRoot);
        ++nNext;
        if (nWidth < LZW_MAX_WIDTH) {
            ++nWidth;
            nMask = nMask * 2 + 1;
            pPrefix[nNext] = static_cast<uint16_t>(nRead);
        }
    } else if (nWidth < LZW_MAX_WIDTH) {
        // Minimum code sizes 0 and 1 start with the next free entry at
        // 2^width: the code after the first only widens the codes, and the
        // first stays the prefix of the next entry.
        ++nWidth;
        nMask = nMask * 2 + 1;
    }
}

// A string of a code above the end code is walked onto the stack, which
// grows down from pStackEnd and is empty whenever a code is read: the
// string then lies in pixel order from the top on. Every link points below
// its own entry (Start refuses a first code above the end code, and an
// entry's prefix is the code read before it), so a walk from code c pushes
// at most c - end code bytes and the root. The largest code is 4095 and the
// smallest end code 2, so a walk pushes at most 4094 bytes, one more for the
// entry about to be made: the stack never fills, and nothing tests for it.
static_assert(LZW_TABLE_ENTRIES - 1 - 2 + 1 + 1 <= LZW_TABLE_ENTRIES, "a walk never fills the stack");

// The entry about to be made (a code equal to the next free entry) is the
// previous string, kept as the prefix of nNext, and its own first byte,
// which is the root its walk ends at: its walk leaves the stack's last
// position free for that byte (WalkString fills it) and starts at the
// prefix. Returns the top the walk starts from.
inline uint8_t* BeginNewEntryWalk(const uint16_t* pPrefix, uint8_t* pStackEnd, size_t nNext, size_t& nWalk)
{
    nWalk = pPrefix[nNext];
    return pStackEnd - 1;
}

// Pushes the string from nWalk on (suffixes down to the root) below pTop,
// four links a round (one pointer step for four bytes), and gives the
// entry about to be made its last byte. Returns the new top; nWalk ends as
// the root, the string's first byte.
inline uint8_t* WalkString(const uint16_t* pPrefix, const uint8_t* pSuffix, uint8_t* pTop, uint8_t* pStackEnd,
                           size_t nEnd, bool fNewEntry, size_t& nWalk)
{
    while (nWalk > nEnd) {
        pTop[-1] = pSuffix[nWalk];
        nWalk = pPrefix[nWalk];
        if (nWalk <= nEnd) {
            pTop -= 1;
            break;
        }
        pTop[-2] = pSuffix[nWalk];
        nWalk = pPrefix[nWalk];
        if (nWalk <= nEnd) {
            pTop -= 2;
            break;
        }
        pTop[-3] = pSuffix[nWalk];
        nWalk = pPrefix[nWalk];
        if (nWalk <= nEnd) {
            pTop -= 3;
            break;
        }
        pTop[-4] = pSuffix[nWalk];
        nWalk = pPrefix[nWalk];
        pTop -= 4;
    }
    *--pTop = static_cast<uint8_t>(nWalk);
    if (fNewEntry)
        pStackEnd[-1] = static_cast<uint8_t>(nWalk);
    return pTop;
}

// The decoder's state while a row is decoded, and what stays fixed for it.
struct RowCursor {
    uint8_t* pOut;       // next byte of the row
    const uint8_t* pIn;  // next byte of the sub-block not yet in qwBits
    const uint8_t* pInEnd;
    // Bits above nBits may hold copies of bytes from pIn on, taken by a
    // word load ahead of time; they are masked off before the reader's
    // members get the buffer back.
    uint64_t qwBits;
    int32_t nBits;
    int32_t nWidth;
    uint32_t nMask;  // 2^nWidth - 1
    uint32_t nNext;  // next free entry
    int32_t nStackDepth;
};

struct RowLimits {
    uint16_t* pPrefix;
    uint8_t* pSuffix;
    uint8_t* pStackEnd;
    uint8_t* pRowEnd;
    // While pOut is below pFastEnd the row has room for three bytes.
    uint8_t* pFastEnd;
    uint32_t nEnd;  // the end code; the clear code is one below
};

constexpr uint32_t NO_CODE = 0xFFFFFFFFu;

// The row loop of well-formed data: roots and codes in the table, as long
// as the row has room for three bytes and the sub-block has the bits of
// the next code. It makes no call, so its state stays in registers (a
// call in the loop would leave the callee-saved registers only). Returns
// the code it took but leaves to the caller (the clear and end codes, a
// code above the next free entry), or NO_CODE when it stopped for room or
// for the next sub-block, the code not yet taken.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#if !defined(__clang__)
// GCC's vectorizer packs the scalar state into vector registers and only
// adds instructions.
__attribute__((optimize("no-tree-vectorize")))
#endif
#elif defined(_MSC_VER)
__declspec(noinline)
#endif
uint32_t
DecodeCodes(RowCursor& cursor, const RowLimits& limits)
{
    uint16_t* const pPrefix = limits.pPrefix;
    uint8_t* const pSuffix = limits.pSuffix;
    uint8_t* const pFastEnd = limits.pFastEnd;
    uint8_t* const pStackEnd = limits.pStackEnd;
    const uint8_t* const pInEnd = cursor.pInEnd;
    const size_t nEnd = limits.nEnd;
    uint8_t* pOut = cursor.pOut;
    const uint8_t* pIn = cursor.pIn;
    uint64_t qwBits = cursor.qwBits;
    int32_t nBits = cursor.nBits;
    int32_t nWidth = cursor.nWidth;
    // Codes and entries in full registers: they index the tables as they are.
    size_t nMask = cursor.nMask;
    size_t nNext = cursor.nNext;
    uint32_t nResult = NO_CODE;

    while (pOut < pFastEnd) {
        if (nBits < nWidth) {
            if (LZW_EXPECT(pInEnd - pIn >= 8, 1)) {
                TakeWord(qwBits, nBits, pIn);
            } else {
                // The last bytes of the sub-block; the next sub-block is the
                // caller's to fetch.
                TakeBytes(qwBits, nBits, pIn, pInEnd, nWidth);
                if (nBits < nWidth)
                    break;
            }
        }
        size_t nRead = static_cast<size_t>(qwBits) & nMask;
        qwBits >>= nWidth;
        nBits -= nWidth;

        if (LZW_EXPECT(nRead <= nEnd, 0)) {
            if (LZW_EXPECT(nRead >= nEnd - 1, 0)) {
                nResult = static_cast<uint32_t>(nRead);
                break;
            }
            // Roots, one after another: each byte goes straight into the
            // row. The next code is looked at here while its bits are at
            // hand.
            for (;;) {
                *pOut++ = static_cast<uint8_t>(nRead);
                AddEntry(pPrefix, pSuffix, nNext, nMask, nWidth, nRead, nRead);
                if (pOut >= pFastEnd)
                    break;
                if (nBits < nWidth) {
                    if (pInEnd - pIn < 8)
                        break;
                    TakeWord(qwBits, nBits, pIn);
                }
                const size_t nPeek = static_cast<size_t>(qwBits) & nMask;
                if (nPeek >= nEnd - 1)
                    break;
                qwBits >>= nWidth;
                nBits -= nWidth;
                nRead = nPeek;
            }
            continue;
        }

        uint8_t* pTop = nullptr;
        size_t nWalk = 0;
        if (LZW_EXPECT(nRead < nNext, 1)) {
            // Strings of two and three bytes, the common case of
            // photographic data, go straight into the row; longer ones go
            // on from the two links looked up.
            const size_t nPrefixCode = pPrefix[nRead];
            if (nPrefixCode <= nEnd) {
                pOut[0] = static_cast<uint8_t>(nPrefixCode);
                pOut[1] = pSuffix[nRead];
                pOut += 2;
                AddEntry(pPrefix, pSuffix, nNext, nMask, nWidth, nPrefixCode, nRead);
                continue;
            }
            const size_t nRootCode = pPrefix[nPrefixCode];
            if (nRootCode <= nEnd) {
                pOut[0] = static_cast<uint8_t>(nRootCode);
                pOut[1] = pSuffix[nPrefixCode];
                pOut[2] = pSuffix[nRead];
                pOut += 3;
                AddEntry(pPrefix, pSuffix, nNext, nMask, nWidth, nRootCode, nRead);
                continue;
            }
            pStackEnd[-1] = pSuffix[nRead];
            pStackEnd[-2] = pSuffix[nPrefixCode];
            pTop = pStackEnd - 2;
            nWalk = nRootCode;
        } else {
            if (LZW_EXPECT(nRead > nNext, 0)) {
                nResult = static_cast<uint32_t>(nRead);
                break;
            }
            pTop = BeginNewEntryWalk(pPrefix, pStackEnd, nNext, nWalk);
        }
        pTop = WalkString(pPrefix, pSuffix, pTop, pStackEnd, nEnd, nRead == nNext, nWalk);
        AddEntry(pPrefix, pSuffix, nNext, nMask, nWidth, nWalk, nRead);
        const size_t nLength = static_cast<size_t>(pStackEnd - pTop);
        // Called only while pOut is below pFastEnd, so the row is wider
        // than two bytes and ends two bytes past pFastEnd.
        if (LZW_EXPECT(nLength <= static_cast<size_t>(pFastEnd + 2 - pOut), 1)) {
            CopyBytes(pOut, pTop, nLength);
            pOut += nLength;
            continue;
        }
        // What does not fit opens the next row, which is then full.
        pOut = PopBytes(pOut, limits.pRowEnd, &pTop, pStackEnd);
        cursor.nStackDepth = static_cast<int32_t>(pStackEnd - pTop);
        break;
    }
    cursor.pOut = pOut;
    cursor.pIn = pIn;
    cursor.qwBits = qwBits;
    cursor.nBits = nBits;
    cursor.nWidth = nWidth;
    cursor.nMask = static_cast<uint32_t>(nMask);
    cursor.nNext = static_cast<uint32_t>(nNext);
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
      state{0, 0, 0, 0, 1},
      fLocked(0),
      hPrefix(0),
      hSuffix(0),
      hStack(0),
      hRow(0),
      pPrefix(nullptr),
      pSuffix(nullptr),
      pStack(nullptr),
      pRow(nullptr)
{
    // Above 11 the clear code, the end code or the first free entry would
    // lie outside the 4096-entry tables.
    if (nMinCodeSize < 0 || nMinCodeSize > LZW_MAX_MIN_CODE_SIZE || nWidth < 0) {
        nStatus = LzwResult::LZW_BAD_CODE;
        return;
    }
    nClearCode = 1 << nMinCodeSize;
    nEndCode = nClearCode + 1;

    if (HostAlloc(TAG_LZW_TABLE, PREFIX_TABLE_BYTES, &hPrefix) != 0 ||
        HostAlloc(TAG_LZW_TABLE, LZW_TABLE_ENTRIES, &hSuffix) != 0 ||
        HostAlloc(TAG_LZW_STACK, LZW_TABLE_ENTRIES, &hStack) != 0 ||
        HostAlloc(TAG_ROW_BUFFER, static_cast<uint32_t>(nRowWidth), &hRow) != 0) {
        nStatus = LzwResult::LZW_NO_MEMORY;
        return;
    }
    pPrefix = static_cast<uint16_t*>(HostLock(hPrefix));
    pSuffix = static_cast<uint8_t*>(HostLock(hSuffix));
    pStack = static_cast<uint8_t*>(HostLock(hStack));
    pRow = static_cast<uint8_t*>(HostLock(hRow));
    fLocked = 1;
    // A first row that ends early shows the block's first content: zeros,
    // never what the host left in the block.
    HostFill(pRow, static_cast<uint32_t>(nRowWidth), 0);

    // The roots, the clear code and the end code never change: entries are
    // only ever added from the clear code + 2 on. So their table entries
    // are written once here rather than at every clear code.
    for (int32_t nEntry = 0; nEntry <= nEndCode; ++nEntry) {
        pPrefix[nEntry] = 0;
        pSuffix[nEntry] = static_cast<uint8_t>(nEntry);
    }
    Reset();
}

GifLzwDecoder::~GifLzwDecoder()
{
    const MemHandle ahBlocks[4] = {hPrefix, hSuffix, hStack, hRow};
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
    state.nNextCode = nClearCode + 2;
    state.nCodeLimit = 1 << nInitWidth;
    nCodeWidth = nInitWidth;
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
        // code it would become the prefix of the next entry, a link at or
        // above that entry; it is dropped, and the code after it is taken
        // as the first code instead.
        if (nFirst > nEndCode) {
            nStatus = LzwResult::LZW_BAD_CODE;
            continue;
        }
        break;
    }
    // A root, the end code, or -1 when the data ran out: the reader is then
    // exhausted and the next read in DecodeRow fails; the -1 is never
    // stored as a pixel.
    state.nOldCode = nFirst;
    // The previous code is the prefix of the next entry: the row loop keeps
    // it there rather than in a variable of its own.
    pPrefix[state.nNextCode] = static_cast<uint16_t>(nFirst >= 0 ? nFirst : 0);
    return nStatus;
}

LzwResult GifLzwDecoder::DecodeRow(uint8_t* pDest, int32_t nCount)
{
    if (!fLocked)
        return nStatus;

    uint8_t* const pRowStart = pRow;
    uint8_t* const pRowEnd = pRowStart + nRowWidth;
    uint8_t* pOut = pRowStart;
    if (state.fFirstPending && pOut < pRowEnd) {
        state.fFirstPending = 0;
        if (state.nOldCode >= 0)
            *pOut++ = static_cast<uint8_t>(state.nOldCode);
    }
    // The stack grows down from the end of its block, so a string lies in
    // it in pixel order from pTop on: popping is a forward copy.
    uint8_t* const pStackEnd = pStack + LZW_TABLE_ENTRIES;
    {
        uint8_t* pTop = pStackEnd - state.nStackDepth;
        pOut = PopBytes(pOut, pRowEnd, &pTop, pStackEnd);
        state.nStackDepth = static_cast<int32_t>(pStackEnd - pTop);
    }

    // The state lives in the cursor while the row is decoded; Save and Load
    // move it to and from the members around the calls that use them
    // (Refill, Start).
    const RowLimits limits = {
        pPrefix, pSuffix, pStackEnd, pRowEnd, nRowWidth > 2 ? pRowEnd - 2 : pRowStart, static_cast<uint32_t>(nEndCode),
    };
    RowCursor cursor = {};
    auto Load = [&] {
        cursor.pIn = abBlock + nBlockPos;
        cursor.pInEnd = abBlock + nBlockLen;
        cursor.qwBits = qwBitBuffer;
        cursor.nBits = nBitCount;
        cursor.nWidth = nCodeWidth;
        cursor.nMask = static_cast<uint32_t>(state.nCodeLimit) - 1;
        cursor.nNext = static_cast<uint32_t>(state.nNextCode);
    };
    auto Save = [&] {
        nBlockPos = static_cast<int32_t>(cursor.pIn - abBlock);
        qwBitBuffer = cursor.qwBits & ((uint64_t{1} << cursor.nBits) - 1u);
        nBitCount = cursor.nBits;
        nCodeWidth = cursor.nWidth;
        state.nCodeLimit = static_cast<int32_t>(cursor.nMask + 1);
        state.nNextCode = static_cast<int32_t>(cursor.nNext);
    };
    Load();
    cursor.pOut = pOut;
    cursor.nStackDepth = state.nStackDepth;
    const uint32_t nEnd = limits.nEnd;
    const uint32_t nClearValue = nEnd - 1;

    // The status is that of the last code decoded: every code decoded
    // without a fault puts at least one byte into the row and makes it
    // LZW_OK. So it is set only where a code leaves another status, with
    // pStatusAt marking the row position then; a row position past the
    // mark means LZW_OK.
    uint8_t* pStatusAt = pOut;
    while (cursor.pOut < pRowEnd) {
        uint32_t nRead = NO_CODE;
        if (cursor.pOut < limits.pFastEnd) {
            nRead = DecodeCodes(cursor, limits);
            if (cursor.pOut >= pRowEnd)
                break;
        }
        if (nRead == NO_CODE) {
            // The last bytes of the row, or the end of a sub-block: the
            // bits of the next code a byte at a time, the next sub-block
            // fetched if need be.
            TakeBytes(cursor.qwBits, cursor.nBits, cursor.pIn, cursor.pInEnd, cursor.nWidth);
            if (cursor.nBits < cursor.nWidth) {
                Save();
                const bool fMore = Refill();
                Load();
                if (!fMore) {
                    nStatus = LzwResult::LZW_READ_ERROR;
                    pStatusAt = cursor.pOut;
                    break;
                }
                // The code's bits are at hand: back to the fast loop if
                // the room allows.
                if (cursor.pOut < limits.pFastEnd)
                    continue;
            }
            nRead = static_cast<uint32_t>(cursor.qwBits) & cursor.nMask;
            cursor.qwBits >>= cursor.nWidth;
            cursor.nBits -= cursor.nWidth;
        }

        // Any code, with any room left in the row.
        if (LZW_EXPECT(nRead == nClearValue, 0)) {
            if (cursor.pOut != pStatusAt)
                nStatus = LzwResult::LZW_OK;
            Save();
            (void)Start();  // its result is nStatus
            Load();
            pStatusAt = cursor.pOut;
            const int32_t nFirst = state.nOldCode;
            if (nFirst < 0) {
                nStatus = LzwResult::LZW_READ_ERROR;
                break;
            }
            if (static_cast<uint32_t>(nFirst) == nEnd)
                break;
            *cursor.pOut++ = static_cast<uint8_t>(nFirst);
            // The first code's status stands until the next code.
            pStatusAt = cursor.pOut;
            continue;
        }
        if (LZW_EXPECT(nRead == nEnd, 0))
            break;
        if (LZW_EXPECT(nRead > cursor.nNext, 0)) {
            nStatus = LzwResult::LZW_BAD_CODE;
            pStatusAt = cursor.pOut;
            break;
        }
        size_t nWalk = nRead;
        uint8_t* pTop = pStackEnd;
        if (nRead == cursor.nNext)
            pTop = BeginNewEntryWalk(pPrefix, pStackEnd, nRead, nWalk);
        pTop = WalkString(pPrefix, pSuffix, pTop, pStackEnd, nEnd, nRead == cursor.nNext, nWalk);
        // What does not fit opens the next row, which is then full.
        cursor.pOut = PopBytes(cursor.pOut, pRowEnd, &pTop, pStackEnd);
        if (pTop != pStackEnd)
            cursor.nStackDepth = static_cast<int32_t>(pStackEnd - pTop);
        AddEntry(pPrefix, pSuffix, cursor.nNext, cursor.nMask, cursor.nWidth, static_cast<uint32_t>(nWalk), nRead);
    }
    if (cursor.pOut != pStatusAt)
        nStatus = LzwResult::LZW_OK;
    Save();
    state.nStackDepth = cursor.nStackDepth;

    // One copy per row, a row of no bytes included; never more than the
    // row holds.
    int32_t nCopy = nCount < nRowWidth ? nCount : nRowWidth;
    if (nCopy < 0)
        nCopy = 0;
    HostCopy(pRowStart, pDest, static_cast<uint32_t>(nCopy));
    return nStatus;
}
