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

// Pops stack bytes (from *ppTop up to pStackEnd, in pixel order) into the
// row from pOut while both last; returns the new row position. The bytes
// move in words, never reading or writing past either end: a count that is
// not a whole number of words ends with a word that overlaps the one before
// (the stack and the row are different blocks, and the stack bytes do not
// change while they are copied), so a string of any length takes a few
// moves and no byte loop.
inline uint8_t* PopBytes(uint8_t* pOut, uint8_t* pRowEnd, uint8_t** ppTop, uint8_t* pStackEnd)
{
    const uint8_t* pFrom = *ppTop;
    ptrdiff_t nPop = pStackEnd - pFrom;
    if (nPop > pRowEnd - pOut)
        nPop = pRowEnd - pOut;
    *ppTop += nPop;
    if (nPop >= 8) {
        const ptrdiff_t nLast = nPop - 8;
        for (ptrdiff_t n = 0; n < nLast; n += 8)
            *reinterpret_cast<UnalignedWord*>(pOut + n) = *reinterpret_cast<const UnalignedWord*>(pFrom + n);
        *reinterpret_cast<UnalignedWord*>(pOut + nLast) = *reinterpret_cast<const UnalignedWord*>(pFrom + nLast);
    } else if (nPop >= 4) {
        const UnalignedHalfWord dwFirst = *reinterpret_cast<const UnalignedHalfWord*>(pFrom);
        const UnalignedHalfWord dwLast = *reinterpret_cast<const UnalignedHalfWord*>(pFrom + nPop - 4);
        *reinterpret_cast<UnalignedHalfWord*>(pOut) = dwFirst;
        *reinterpret_cast<UnalignedHalfWord*>(pOut + nPop - 4) = dwLast;
    } else if (nPop > 0) {
        // One to three bytes: the first, the middle and the last.
        const uint8_t bFirst = pFrom[0];
        const uint8_t bMiddle = pFrom[nPop / 2];
        const uint8_t bLast = pFrom[nPop - 1];
        pOut[0] = bFirst;
        pOut[nPop / 2] = bMiddle;
        pOut[nPop - 1] = bLast;
    }
    return pOut + nPop;
}

}  // namespace

GifLzwDecoder::GifLzwDecoder(FileHandle hInputFile, int32_t nMinCodeSize, int32_t nWidth)
    : GifCodeReader(hInputFile, nMinCodeSize + 1),
      nStatus(LZW_OK),
      nClearCode(0),
      nCapacity(LZW_TABLE_ENTRIES),
      nRowWidth(nWidth),
      nInitWidth(nMinCodeSize + 1),
      nCurWidth(0),
      nNextCode(0),
      nCodeLimit(0),
      nOldCode(0),
      nClear(0),
      nEndCode(0),
      nStackDepth(0),
      fFirstPending(1),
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
        nStatus = LZW_BAD_CODE;
        return;
    }
    nClearCode = 1 << nMinCodeSize;

    if (HostAlloc(TAG_LZW_TABLE, PREFIX_TABLE_BYTES, &hPrefix) != 0 ||
        HostAlloc(TAG_LZW_TABLE, static_cast<uint32_t>(nCapacity), &hSuffix) != 0 ||
        HostAlloc(TAG_LZW_STACK, static_cast<uint32_t>(nCapacity), &hStack) != 0 ||
        HostAlloc(TAG_ROW_BUFFER, static_cast<uint32_t>(nRowWidth), &hRow) != 0) {
        nStatus = LZW_NO_MEMORY;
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
    for (int32_t nEntry = 0; nEntry <= nClearCode + 1; ++nEntry) {
        pPrefix[nEntry] = 0;
        pSuffix[nEntry] = static_cast<uint8_t>(nEntry);
    }
    nStackDepth = 0;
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
    nClear = nClearCode;
    nEndCode = nClear + 1;
    nNextCode = nClear + 2;
    nCurWidth = nInitWidth;
    nCodeWidth = nInitWidth;
    nCodeLimit = 1 << nInitWidth;
}

int32_t GifLzwDecoder::Start()
{
    if (!fLocked)
        return nStatus;
    Reset();
    int32_t nFirst = 0;
    for (;;) {
        nFirst = ReadCode();
        if (nFirst == nClear)
            continue;
        // A code above the end code names no entry yet. Held as the previous
        // code it would become the prefix of the next entry, a link at or
        // above that entry; it is dropped, and the code after it is taken
        // as the first code instead.
        if (nFirst > nEndCode) {
            nStatus = LZW_BAD_CODE;
            continue;
        }
        break;
    }
    // A root, the end code, or -1 when the data ran out: the reader is then
    // exhausted and the next read in DecodeRow fails; the -1 is never
    // stored as a pixel.
    nOldCode = nFirst;
    return nStatus;
}

// The row loop runs a handful of instructions per code and byte; GCC's
// vectorizer packs its scalar state into vector registers and only adds to
// that.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-vectorize")))
#endif
int32_t
GifLzwDecoder::DecodeRow(uint8_t* pDest, int32_t nCount)
{
    if (!fLocked)
        return nStatus;

    uint8_t* const pRowStart = pRow;
    uint8_t* const pRowEnd = pRowStart + nRowWidth;
    uint8_t* pOut = pRowStart;
    if (fFirstPending && pOut < pRowEnd) {
        fFirstPending = 0;
        if (nOldCode >= 0)
            *pOut++ = static_cast<uint8_t>(nOldCode);
    }
    // The stack grows down from the end of its block, so a string lies in
    // it in pixel order from pTop on: popping is a forward copy.
    uint8_t* const pStackEnd = pStack + nCapacity;
    {
        uint8_t* pTop = pStackEnd - nStackDepth;
        pOut = PopBytes(pOut, pRowEnd, &pTop, pStackEnd);
        nStackDepth = static_cast<int32_t>(pStackEnd - pTop);
    }

    // The state lives in locals while the row is decoded: the byte stores
    // could alias the members, which would otherwise be reloaded on every
    // byte. SaveState and LoadState move it around the calls that use the
    // members (Refill, Start).
    uint16_t* const pPrefixTable = pPrefix;
    uint8_t* const pSuffixTable = pSuffix;
    const int32_t nClearValue = nClear;
    const int32_t nEnd = nEndCode;
    const int32_t nStackSize = nCapacity;
    const int32_t nFastWalkLimit = nStackSize - 2 + nEnd;
    int32_t nNext = nNextCode;
    int32_t nMask = nCodeLimit - 1;  // the code width's mask; 2^width - 1
    int32_t nWidth = nCurWidth;
    int32_t nOld = nOldCode;
    int32_t nSt = nStatus;
    // Bits above nBits may hold copies of bytes from pIn on, taken by a
    // word load ahead of time; they are masked off before the members get
    // the buffer back.
    uint64_t qwBits = qwBitBuffer;
    int32_t nBits = nBitCount;
    const uint8_t* pIn = abBlock + nBlockPos;
    const uint8_t* pInEnd = abBlock + nBlockLen;

    auto SaveState = [&] {
        nNextCode = nNext;
        nCodeLimit = nMask + 1;
        nCurWidth = nWidth;
        nCodeWidth = nWidth;
        nOldCode = nOld;
        nStatus = nSt;
        qwBitBuffer = qwBits & ((uint64_t{1} << nBits) - 1u);
        nBitCount = nBits;
        nBlockPos = static_cast<int32_t>(pIn - abBlock);
        nBlockLen = static_cast<int32_t>(pInEnd - abBlock);
    };
    auto LoadState = [&] {
        nNext = nNextCode;
        nMask = nCodeLimit - 1;
        nWidth = nCurWidth;
        nOld = nOldCode;
        nSt = nStatus;
        qwBits = qwBitBuffer;
        nBits = nBitCount;
        pIn = abBlock + nBlockPos;
        pInEnd = abBlock + nBlockLen;
    };

    // nRoot is the root the string of code nRead begins with. A full table
    // at width 12 adds nothing and keeps decoding against its entries until
    // a clear code: encoders may defer the clear code.
    auto AddEntry = [&](int32_t nRoot, int32_t nRead) {
        if (nNext < nMask) {
            pSuffixTable[nNext] = static_cast<uint8_t>(nRoot);
            pPrefixTable[nNext] = static_cast<uint16_t>(nOld);
            nOld = nRead;
            ++nNext;
        } else if (nNext == nMask) {
            // The last entry of this width.
            pSuffixTable[nNext] = static_cast<uint8_t>(nRoot);
            pPrefixTable[nNext] = static_cast<uint16_t>(nOld);
            nOld = nRead;
            ++nNext;
            if (nWidth < LZW_MAX_WIDTH) {
                ++nWidth;
                nMask = nMask * 2 + 1;
            }
        } else if (nWidth < LZW_MAX_WIDTH) {
            // Minimum code sizes 0 and 1 start with the next free entry at
            // 2^width: the code after the first only widens the codes.
            ++nWidth;
            nMask = nMask * 2 + 1;
        }
    };

    while (pOut < pRowEnd) {
        // A code is read only when the stack is empty.
        if (nBits < nWidth) {
            if (LZW_EXPECT(pInEnd - pIn >= 8, 1)) {
                // A word of the current sub-block; whole bytes of it count.
                qwBits |= LoadWord(pIn) << nBits;
                const int32_t nTake = (63 - nBits) >> 3;
                pIn += nTake;
                nBits += nTake * 8;
            } else {
                while (nBits < nWidth && pIn < pInEnd) {
                    qwBits |= static_cast<uint64_t>(*pIn++) << nBits;
                    nBits += 8;
                }
                if (LZW_EXPECT(nBits < nWidth, 0)) {
                    SaveState();
                    const bool fMore = Refill();
                    LoadState();
                    if (!fMore) {
                        nSt = LZW_READ_ERROR;
                        break;
                    }
                }
            }
        }
        const int32_t nRead = static_cast<int32_t>(qwBits & static_cast<uint64_t>(nMask));
        qwBits >>= nWidth;
        nBits -= nWidth;

        if (nRead < nClearValue) {
            // Roots, one after another, the common case of photographic
            // data: each byte goes straight into the row. The next code is
            // looked at here while its bits are at hand; anything else goes
            // round the outer loop.
            int32_t nRoot = nRead;
            for (;;) {
                *pOut++ = static_cast<uint8_t>(nRoot);
                AddEntry(nRoot, nRoot);
                if (pOut >= pRowEnd)
                    break;
                if (nBits < nWidth) {
                    if (pInEnd - pIn < 8)
                        break;
                    qwBits |= LoadWord(pIn) << nBits;
                    const int32_t nTake = (63 - nBits) >> 3;
                    pIn += nTake;
                    nBits += nTake * 8;
                }
                const int32_t nPeek = static_cast<int32_t>(qwBits & static_cast<uint64_t>(nMask));
                if (nPeek >= nClearValue)
                    break;
                qwBits >>= nWidth;
                nBits -= nWidth;
                nRoot = nPeek;
            }
            nSt = LZW_OK;
            continue;
        }
        if (LZW_EXPECT(nRead == nClearValue, 0)) {
            SaveState();
            (void)Start();  // its result is nStatus, returned below
            LoadState();
            if (nOld < 0) {
                nSt = LZW_READ_ERROR;
                break;
            }
            if (nOld == nEnd)
                break;
            *pOut++ = static_cast<uint8_t>(nOld);
            continue;
        }
        if (LZW_EXPECT(nRead == nEnd, 0))
            break;
        if (LZW_EXPECT(nRead < nNext, 1)) {
            // Strings of two and three bytes, the common case of
            // photographic data: straight into the row when they fit.
            const int32_t nPrefixCode = pPrefixTable[nRead];
            if (nPrefixCode <= nEnd) {
                if (pRowEnd - pOut >= 2) {
                    pOut[0] = static_cast<uint8_t>(nPrefixCode);
                    pOut[1] = pSuffixTable[nRead];
                    pOut += 2;
                    nSt = LZW_OK;
                    AddEntry(nPrefixCode, nRead);
                    continue;
                }
            } else {
                const int32_t nRootCode = pPrefixTable[nPrefixCode];
                if (nRootCode <= nEnd && pRowEnd - pOut >= 3) {
                    pOut[0] = static_cast<uint8_t>(nRootCode);
                    pOut[1] = pSuffixTable[nPrefixCode];
                    pOut[2] = pSuffixTable[nRead];
                    pOut += 3;
                    nSt = LZW_OK;
                    AddEntry(nRootCode, nRead);
                    continue;
                }
            }
        }
        // The stack is empty whenever a code is read.
        uint8_t* pTop = pStackEnd;
        int32_t nWalk = nRead;
        if (nRead >= nNext) {
            if (LZW_EXPECT(nRead > nNext, 0)) {
                nSt = LZW_BAD_CODE;
                break;
            }
            // The entry about to be made: the previous string and its
            // own first byte, which is the root its walk ends at. The
            // stack is empty, so that byte goes in its last position,
            // filled in after the walk.
            --pTop;
            nWalk = nOld;
        }
        // Each link points below its own entry, so a walk from nWalk
        // pushes at most nWalk - nEnd bytes and the root onto a stack
        // that holds at most the one byte above. Only a walk that could
        // pass the push limit needs the test on each byte; a byte that
        // finds the stack full is dropped.
        if (LZW_EXPECT(nWalk <= nFastWalkLimit, 1)) {
            while (nWalk > nEnd) {
                *--pTop = pSuffixTable[nWalk];
                nWalk = pPrefixTable[nWalk];
            }
            *--pTop = static_cast<uint8_t>(nWalk);
            nSt = LZW_OK;
        } else {
            int32_t fOverflow = 0;
            while (nWalk > nEnd) {
                if (pStackEnd - pTop < nStackSize)
                    *--pTop = pSuffixTable[nWalk];
                else
                    fOverflow = 1;
                nWalk = pPrefixTable[nWalk];
            }
            if (pStackEnd - pTop < nStackSize)
                *--pTop = static_cast<uint8_t>(nWalk);
            else
                fOverflow = 1;
            nSt = fOverflow ? LZW_OVERFLOW : LZW_OK;
        }
        if (nRead == nNext)
            pStackEnd[-1] = static_cast<uint8_t>(nWalk);
        // What does not fit opens the next row, which is then full.
        pOut = PopBytes(pOut, pRowEnd, &pTop, pStackEnd);
        if (pTop != pStackEnd)
            nStackDepth = static_cast<int32_t>(pStackEnd - pTop);
        AddEntry(nWalk, nRead);
    }
    SaveState();

    // One copy per row, a row of no bytes included; never more than the
    // row holds.
    int32_t nCopy = nCount < nRowWidth ? nCount : nRowWidth;
    if (nCopy < 0)
        nCopy = 0;
    HostCopy(pRowStart, pDest, static_cast<uint32_t>(nCopy));
    return nStatus;
}
