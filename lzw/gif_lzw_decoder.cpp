#include "lzw/gif_lzw_decoder.h"

namespace {

constexpr uint32_t PREFIX_TABLE_BYTES = LZW_TABLE_ENTRIES * sizeof(uint16_t);  // 8192

}  // namespace

GifLzwDecoder::GifLzwDecoder(FileHandle hInputFile, int32_t nMinCodeSize, int32_t nWidth)
    : GifCodeReader(hInputFile, nMinCodeSize + 1),
      nStatus(LZW_OK),
      nClearCode(0),
      nCapacity(LZW_TABLE_ENTRIES),
      nRowWidth(nWidth),
      nInitWidth(nMinCodeSize + 1),
      nCurWidth(0),
      nMaxWidth(LZW_MAX_WIDTH),
      nNextCode(0),
      nCodeLimit(0),
      nFirstChar(0),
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
    nFirstChar = nFirst;
    return nStatus;
}

int32_t GifLzwDecoder::DecodeRow(uint8_t* pDest, int32_t nCount)
{
    if (!fLocked)
        return nStatus;

    uint8_t* const pOut = pRow;
    const int32_t nWidth = nRowWidth;
    int32_t i = 0;
    if (fFirstPending && nWidth >= 1) {
        fFirstPending = 0;
        if (nOldCode >= 0)
            pOut[i++] = static_cast<uint8_t>(nOldCode);
    }

    // Locals for the table state: stores through the byte pointers could
    // alias the members, which would otherwise be reloaded on every byte.
    const uint16_t* const pPrefixTable = pPrefix;
    uint8_t* const pSuffixTable = pSuffix;
    uint8_t* const pStackBytes = pStack;
    const int32_t nEnd = nEndCode;
    const int32_t nStackSize = nCapacity;
    int32_t nDepth = nStackDepth;

    while (nDepth > 0 && i < nWidth)
        pOut[i++] = pStackBytes[--nDepth];

    while (i < nWidth) {
        const int32_t nRead = ReadCode();
        if (nRead < 0) {
            nStatus = LZW_READ_ERROR;
            break;
        }
        if (nRead == nClear) {
            (void)Start();  // its result is nStatus, returned below
            if (nOldCode < 0) {
                nStatus = LZW_READ_ERROR;
                break;
            }
            if (nOldCode == nEnd)
                break;
            pOut[i++] = static_cast<uint8_t>(nOldCode);
            continue;
        }
        if (nRead == nEnd)
            break;
        int32_t nWalk = nRead;
        int32_t fOverflow = 0;
        if (nRead >= nNextCode) {
            if (nRead > nNextCode) {
                nStatus = LZW_BAD_CODE;
                break;
            }
            // The entry about to be made: the previous string and its own
            // first byte. The stack is empty here.
            pStackBytes[nDepth++] = static_cast<uint8_t>(nFirstChar);
            nWalk = nOldCode;
        }
        // Every link points below its own entry, so the walk ends at a root;
        // the push limit only guards against broken links, and a byte that
        // finds the stack full is dropped.
        while (nWalk > nEnd) {
            if (nDepth < nStackSize)
                pStackBytes[nDepth++] = pSuffixTable[nWalk];
            else
                fOverflow = 1;
            nWalk = pPrefixTable[nWalk];
        }
        if (nDepth < nStackSize)
            pStackBytes[nDepth++] = static_cast<uint8_t>(nWalk);
        else
            fOverflow = 1;
        nStatus = fOverflow ? LZW_OVERFLOW : LZW_OK;

        // A full table at width 12 adds nothing and keeps decoding against
        // its entries until a clear code: encoders may defer the clear code.
        if (nNextCode < nCodeLimit) {
            nFirstChar = nWalk;
            pSuffixTable[nNextCode] = static_cast<uint8_t>(nWalk);
            pPrefix[nNextCode] = static_cast<uint16_t>(nOldCode);
            nOldCode = nCode;
            ++nNextCode;
        }
        if (nNextCode >= nCodeLimit && nCurWidth < nMaxWidth) {
            ++nCurWidth;
            nCodeWidth = nCurWidth;
            nCodeLimit <<= 1;
        }

        while (nDepth > 0 && i < nWidth)
            pOut[i++] = pStackBytes[--nDepth];
    }
    nStackDepth = nDepth;

    const int32_t nCopy = nCount < nWidth ? nCount : nWidth;
    if (nCopy > 0)
        HostCopy(pOut, pDest, static_cast<uint32_t>(nCopy));
    return nStatus;
}
