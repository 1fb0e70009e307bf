// A file's window with its dirty runs: reads, writes, seeks, sizes and
// write-back, the system calls under them, and the pool of windows.
//
// Each open regular file has one window of WINDOW_SIZE bytes that serves
// reads and writes, so a 1-byte read or a row-sized write costs a copy, not
// a system call. Dirty bytes are written back when the window moves, on
// SetSize and on close. A write anywhere within the window's capacity
// stays in it: the window keeps a valid prefix (bytes read from the file or
// written over it) and a list of up to MAX_RUNS dirty runs, which may lie
// past the prefix with gaps between them. A write never reads the old
// bytes around it, so rows written out of order (an interlaced image) cost
// one write-back each, not a read and a write-back of the whole window per
// pass. Before a write is taken its bytes are reserved on disk
// (disk_space.cpp), so that a disk that cannot take them fails that write.
//
// Windows of closed files are kept (up to POOL_SIZE of them) for the next
// files opened, so that many small imports do not map and fault in a new
// window for each file.
//
// Non-regular files (devices, pipes) are not buffered: every read and
// write goes straight to the system; a seek where the file cannot seek
// fails. Positions and sizes are 32-bit: nothing is ever allowed to make a
// file larger than MAX_FILE_SIZE.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "velmora/files.h"

namespace vm::files {

namespace {

constexpr uint32_t POOL_SIZE = 8;  // windows kept for reuse

ShortLock g_poolMutex;  // the windows kept for reuse
uint8_t* g_apPool[POOL_SIZE];
uint32_t g_nPool = 0;

}  // namespace

uint8_t* TakeWindow()
{
    {
        std::lock_guard<ShortLock> lock(g_poolMutex);
        if (g_nPool > 0)
            return g_apPool[--g_nPool];
    }
    return static_cast<uint8_t*>(malloc(WINDOW_SIZE));
}

void ReturnWindow(uint8_t* pWindow)
{
    {
        std::lock_guard<ShortLock> lock(g_poolMutex);
        if (g_nPool < POOL_SIZE) {
            g_apPool[g_nPool++] = pWindow;
            return;
        }
    }
    free(pWindow);
}

Status StatusFromErrno(int nErrno, Status nDefault)
{
    switch (nErrno) {
        case ENOENT:
        case ENOTDIR:
            return VM_ERR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
            return VM_ERR_ACCESS_DENIED;
        case EISDIR:
            return VM_ERR_IS_FOLDER;
        case ENOSPC:
        case EDQUOT:
            return VM_ERR_DISK_FULL;
        case EFBIG:
            return VM_ERR_FILE_TOO_LARGE;
        case EMFILE:
        case ENFILE:
            return VM_ERR_TOO_MANY_FILES;
        case ENAMETOOLONG:
            return VM_ERR_NAME_TOO_LONG;
        case ENOMEM:
            return VM_ERR_NO_MEMORY;
        default:
            return nDefault;
    }
}

}  // namespace vm::files

extern "C" Status VmStatusOfErrno(int nErrno)
{
    return vm::files::StatusFromErrno(nErrno);
}

namespace vm::files {

Status WriteAllAt(int fd, const uint8_t* p, size_t n, uint64_t qwAt)
{
    while (n > 0) {
        ssize_t k = pwrite(fd, p, n, static_cast<off_t>(qwAt));
        if (k < 0) {
            if (errno == EINTR)
                continue;
            return StatusFromErrno(errno, VM_ERR_WRITE_FAILED);
        }
        if (k == 0)
            return VM_ERR_WRITE_FAILED;
        p += k;
        n -= static_cast<size_t>(k);
        qwAt += static_cast<uint64_t>(k);
    }
    return 0;
}

Status Truncate(int fd, uint64_t qwSize)
{
    while (ftruncate(fd, static_cast<off_t>(qwSize)) != 0) {
        if (errno != EINTR)
            return StatusFromErrno(errno, VM_ERR_WRITE_FAILED);
    }
    return 0;
}

namespace {

// pread of up to n bytes; *pnRead is what arrived before the end.
Status ReadAt(int fd, uint8_t* p, size_t n, uint64_t qwAt, size_t* pnRead)
{
    size_t nDone = 0;
    while (nDone < n) {
        ssize_t k = pread(fd, p + nDone, n - nDone, static_cast<off_t>(qwAt + nDone));
        if (k < 0) {
            if (errno == EINTR)
                continue;
            *pnRead = nDone;
            return StatusFromErrno(errno, VM_ERR_READ_FAILED);
        }
        if (k == 0)
            break;
        nDone += static_cast<size_t>(k);
    }
    *pnRead = nDone;
    return 0;
}

// Marks [nLo, nHi) of the window dirty. False when that would take a run
// more than the window can track (the caller flushes first).
bool AddRun(File* pFile, uint32_t nLo, uint32_t nHi)
{
    uint32_t n = pFile->nRuns;
    uint32_t* pLo = pFile->anRunLo;
    uint32_t* pHi = pFile->anRunHi;
    // The common cases first: past the last run, or touching it.
    if (n == 0 || nLo > pHi[n - 1]) {
        if (n == MAX_RUNS)
            return false;
        pLo[n] = nLo;
        pHi[n] = nHi;
        pFile->nRuns = n + 1;
        return true;
    }
    if (nLo >= pLo[n - 1]) {
        if (nHi > pHi[n - 1])
            pHi[n - 1] = nHi;
        return true;
    }
    // Anywhere else: runs i .. j - 1 touch [nLo, nHi) and merge with it.
    uint32_t i = 0;
    while (pHi[i] < nLo)
        ++i;
    uint32_t j = i;
    while (j < n && pLo[j] <= nHi)
        ++j;
    if (i == j) {  // touches none: a new run at i
        if (n == MAX_RUNS)
            return false;
        memmove(pLo + i + 1, pLo + i, (n - i) * sizeof *pLo);
        memmove(pHi + i + 1, pHi + i, (n - i) * sizeof *pHi);
        pLo[i] = nLo;
        pHi[i] = nHi;
        pFile->nRuns = n + 1;
        return true;
    }
    uint32_t nNewLo = pLo[i] < nLo ? pLo[i] : nLo;
    uint32_t nNewHi = pHi[j - 1] > nHi ? pHi[j - 1] : nHi;
    pLo[i] = nNewLo;
    pHi[i] = nNewHi;
    memmove(pLo + i + 1, pLo + j, (n - j) * sizeof *pLo);
    memmove(pHi + i + 1, pHi + j, (n - j) * sizeof *pHi);
    pFile->nRuns = n - (j - i - 1);
    return true;
}

// Makes the in-memory file hold nSize bytes (within its capacity); new
// bytes are zeros, set only where the window does not hold zeros already.
void SetMemorySize(File* pFile, uint64_t qwSize)
{
    const uint64_t qwZeroTo = qwSize < pFile->nZeroFrom ? qwSize : pFile->nZeroFrom;
    if (qwZeroTo > pFile->qwSize)
        memset(pFile->pWindow + pFile->qwSize, 0, static_cast<size_t>(qwZeroTo - pFile->qwSize));
    pFile->qwSize = qwSize;
    pFile->nWinLen = static_cast<uint32_t>(qwSize);
}

// Writes the window's dirty bytes back. On failure the dirty bytes are
// dropped (the caller reports the status) so that one failure is not
// repeated by every later call.
Status Flush(File* pFile)
{
    if (pFile->nRuns == 0)
        return 0;
    Status nStatus = 0;
    for (uint32_t i = 0; i < pFile->nRuns && nStatus == 0; ++i)
        nStatus = WriteAllAt(pFile->fd, pFile->pWindow + pFile->anRunLo[i], pFile->anRunHi[i] - pFile->anRunLo[i],
                             pFile->qwWinStart + pFile->anRunLo[i]);
    uint64_t qwEnd = pFile->qwWinStart + pFile->anRunHi[pFile->nRuns - 1];
    if (nStatus == 0 && qwEnd > pFile->qwDiskSize)
        pFile->qwDiskSize = qwEnd;
    pFile->nRuns = 0;
    if (nStatus != 0)
        pFile->nWinLen = 0;
    return nStatus;
}

Status DoRead(File* pFile, uint8_t* pDest, uint32_t nCount)
{
    if (!pFile->fRegular) {
        size_t nDone = 0;
        while (nDone < nCount) {
            ssize_t k = read(pFile->fd, pDest + nDone, nCount - nDone);
            if (k < 0) {
                if (errno == EINTR)
                    continue;
                return StatusFromErrno(errno, VM_ERR_READ_FAILED);
            }
            if (k == 0)
                return VM_ERR_END_OF_FILE;
            nDone += static_cast<size_t>(k);
            pFile->qwPos += static_cast<uint64_t>(k);
        }
        return 0;
    }
    if (pFile->qwPos + nCount > pFile->qwSize)
        return VM_ERR_END_OF_FILE;
    // The common case first: all in the window.
    uint64_t qwPos = pFile->qwPos;
    if (qwPos >= pFile->qwWinStart && qwPos + nCount <= pFile->qwWinStart + pFile->nWinLen) {
        memcpy(pDest, pFile->pWindow + (qwPos - pFile->qwWinStart), nCount);
        pFile->qwPos += nCount;
        return 0;
    }
    uint32_t nLeft = nCount;
    while (nLeft > 0) {
        if (qwPos >= pFile->qwWinStart && qwPos < pFile->qwWinStart + pFile->nWinLen) {
            uint32_t nAt = static_cast<uint32_t>(qwPos - pFile->qwWinStart);
            uint32_t n = pFile->nWinLen - nAt;
            if (n > nLeft)
                n = nLeft;
            memcpy(pDest, pFile->pWindow + nAt, n);
            pDest += n;
            qwPos += n;
            nLeft -= n;
            continue;
        }
        Status nStatus = Flush(pFile);
        if (nStatus != 0)
            return nStatus;
        size_t nRead = 0;
        if (nLeft >= WINDOW_SIZE) {
            nStatus = ReadAt(pFile->fd, pDest, nLeft, qwPos, &nRead);
            if (nStatus != 0)
                return nStatus;
            if (nRead < nLeft)
                return VM_ERR_END_OF_FILE;
            qwPos += nLeft;
            break;
        }
        pFile->qwWinStart = qwPos;
        pFile->nWinLen = 0;
        // Only what the file holds: a window past its end would cost a
        // second system call to learn that.
        uint64_t qwFill = pFile->qwSize - qwPos;
        if (qwFill > WINDOW_SIZE)
            qwFill = WINDOW_SIZE;
        nStatus = ReadAt(pFile->fd, pFile->pWindow, static_cast<size_t>(qwFill), qwPos, &nRead);
        if (nStatus != 0)
            return nStatus;
        if (nRead == 0)
            return VM_ERR_END_OF_FILE;  // the file shrank behind our back
        pFile->nWinLen = static_cast<uint32_t>(nRead);
    }
    pFile->qwPos = qwPos;
    return 0;
}

Status DoWrite(File* pFile, const uint8_t* pSource, uint32_t nCount)
{
    if (!pFile->fWritable)
        return VM_ERR_ACCESS_DENIED;
    if (pFile->qwPos + nCount > MAX_FILE_SIZE)
        return VM_ERR_FILE_TOO_LARGE;
    if (nCount == 0)
        return 0;
    if (pFile->fInMemory) {
        const uint64_t qwTo = pFile->qwPos + nCount;
        if (qwTo <= pFile->nMemCapacity || GrowMemory(pFile, qwTo, true)) {
            // A gap before the bytes reads as zeros, as on disk.
            if (pFile->qwPos > pFile->qwSize)
                SetMemorySize(pFile, pFile->qwPos);
            memcpy(pFile->pWindow + pFile->qwPos, pSource, nCount);
            if (qwTo > pFile->nZeroFrom)
                pFile->nZeroFrom = static_cast<uint32_t>(qwTo);
            pFile->qwPos = qwTo;
            if (qwTo > pFile->qwSize) {
                pFile->qwSize = qwTo;
                pFile->nWinLen = static_cast<uint32_t>(qwTo);
            }
            return 0;
        }
        Status nStatus = SpillOpenTemp(pFile);
        if (nStatus != 0)
            return nStatus;
    }
    if (!pFile->fRegular) {
        size_t nDone = 0;
        while (nDone < nCount) {
            ssize_t k = write(pFile->fd, pSource + nDone, nCount - nDone);
            if (k < 0) {
                if (errno == EINTR)
                    continue;
                return StatusFromErrno(errno, VM_ERR_WRITE_FAILED);
            }
            nDone += static_cast<size_t>(k);
            pFile->qwPos += static_cast<uint64_t>(k);
        }
        if (pFile->qwPos > pFile->qwSize)
            pFile->qwSize = pFile->qwPos;
        return 0;
    }
    uint64_t qwEnd = pFile->qwPos + nCount;
    Status nStatus = pFile->qwPos > pFile->qwSize ? DropStaleTail(pFile) : Status(0);
    const bool fWriteBack = ReservesByWriteBack(pFile, qwEnd);
    uint64_t qwLimit = 0;
    if (nStatus == 0)
        nStatus = fWriteBack ? CheckWriteBack(qwEnd, &qwLimit) : Reserve(pFile, pFile->qwPos, qwEnd);
    if (nStatus != 0)
        return nStatus;
    uint64_t qwPos = pFile->qwPos;
    uint32_t nLeft = nCount;
    while (nLeft > 0) {
        // The window takes any bytes within its capacity; otherwise it
        // moves here. Rows written out of order (an interlaced image)
        // thus stay in the window too, as runs of their own.
        if (qwPos < pFile->qwWinStart || qwPos >= pFile->qwWinStart + WINDOW_SIZE) {
            nStatus = Flush(pFile);
            if (nStatus != 0)
                return nStatus;
            pFile->qwWinStart = qwPos;
            pFile->nWinLen = 0;
        }
        uint32_t nAt = static_cast<uint32_t>(qwPos - pFile->qwWinStart);
        uint32_t n = WINDOW_SIZE - nAt;
        if (n > nLeft)
            n = nLeft;
        if (!AddRun(pFile, nAt, nAt + n)) {
            nStatus = Flush(pFile);  // every run slot taken
            if (nStatus != 0)
                return nStatus;
            (void)AddRun(pFile, nAt, nAt + n);  // the list is empty now
        }
        memcpy(pFile->pWindow + nAt, pSource, n);
        if (nAt <= pFile->nWinLen && nAt + n > pFile->nWinLen) {
            // The valid prefix grows, over any runs it now reaches.
            uint32_t nLen = nAt + n;
            for (uint32_t i = 0; i < pFile->nRuns; ++i) {
                if (pFile->anRunLo[i] <= nLen && pFile->anRunHi[i] > nLen)
                    nLen = pFile->anRunHi[i];
            }
            pFile->nWinLen = nLen;
        }
        pSource += n;
        qwPos += n;
        nLeft -= n;
    }
    if (fWriteBack) {
        nStatus = Flush(pFile);
        if (nStatus != 0) {
            // Some of the bytes may have reached the disk past the end:
            // the close cuts them.
            if (qwEnd > pFile->qwDiskSize)
                pFile->qwDiskSize = qwEnd;
            return nStatus;
        }
        WriteBackReserved(pFile, qwEnd, qwLimit);
    }
    pFile->qwPos = qwPos;
    if (qwPos > pFile->qwSize)
        pFile->qwSize = qwPos;
    return 0;
}

}  // namespace

Status DoSetSize(File* pFile, uint32_t dwSize)
{
    if (!pFile->fWritable)
        return VM_ERR_ACCESS_DENIED;
    if (!pFile->fRegular)
        return VM_ERR_BAD_ARGUMENT;
    if (pFile->fInMemory && (dwSize <= pFile->nMemCapacity || GrowMemory(pFile, dwSize, false))) {
        SetMemorySize(pFile, dwSize);
        return 0;
    }
    // A file on disk grown past the file size limit: ftruncate would raise
    // SIGXFSZ. Refused before anything changes (also before a spill).
    if (dwSize > pFile->qwSize && dwSize > FileSizeLimit())
        return VM_ERR_FILE_TOO_LARGE;
    if (pFile->fInMemory) {
        Status nStatus = SpillOpenTemp(pFile);
        if (nStatus != 0)
            return nStatus;
    }
    Status nStatus = Flush(pFile);
    if (nStatus == 0 && dwSize > pFile->qwSize)
        nStatus = DropStaleTail(pFile);
    if (nStatus != 0)
        return nStatus;
    // Growing leaves a hole (read as zeros) and reserves nothing: a later
    // write into it reserves its own bytes, as any write does.
    nStatus = Truncate(pFile->fd, dwSize);
    if (nStatus != 0)
        return nStatus;
    pFile->qwSize = dwSize;
    pFile->qwDiskSize = dwSize;
    pFile->fStaleTail = false;
    if (pFile->qwReserved > dwSize)
        pFile->qwReserved = dwSize;
    pFile->nWinLen = 0;
    return 0;
}

Status DoClose(File* pFile)
{
    if (pFile->fInMemory)
        return 0;  // kept for its delete (KeepClosedTemp)
    Status nStatus = 0;
    if (pFile->fRegular && pFile->fWritable) {
        nStatus = Flush(pFile);
        // Old bytes or zeros past the end are cut; blocks reserved past the
        // block that holds the end are released (none in the common case
        // of a file whose reservation ended in its last block).
        const uint64_t qwLastBlockEnd = (pFile->qwSize + RESERVE_GRANULE - 1) / RESERVE_GRANULE * RESERVE_GRANULE;
        if (pFile->qwDiskSize > pFile->qwSize || (pFile->fBlocksPastEnd && pFile->qwReserved > qwLastBlockEnd)) {
            Status nCut = Truncate(pFile->fd, pFile->qwSize);
            if (nStatus == 0)
                nStatus = nCut;
        }
    }
    if (close(pFile->fd) != 0 && nStatus == 0 && errno != EINTR)
        nStatus = StatusFromErrno(errno, VM_ERR_WRITE_FAILED);
    pFile->fd = -1;
    return nStatus;
}

}  // namespace vm::files

namespace vm {

using namespace files;

Status FileSize(FileHandle hFile, uint32_t* pdwSize)
{
    if (pdwSize == nullptr)
        return VM_ERR_BAD_ARGUMENT;
    return WithFile(hFile, "HostFileSize", [&](File* pFile) {
        *pdwSize = static_cast<uint32_t>(pFile->qwSize);
        return Status(0);
    });
}

Status FileSeek(FileHandle hFile, uint32_t dwPosition)
{
    return WithFile(hFile, "HostFileSeek", [&](File* pFile) {
        // A pipe, socket or terminal cannot seek: the bytes would go where
        // the stream is, not where the caller asked (a record rewritten in
        // place would follow the others instead), so that is refused.
        if (!pFile->fRegular && lseek(pFile->fd, static_cast<off_t>(dwPosition), SEEK_SET) < 0)
            return errno == ESPIPE ? Status(VM_ERR_NOT_A_FILE) : StatusFromErrno(errno);
        pFile->qwPos = dwPosition;
        return Status(0);
    });
}

bool FileMemory(FileHandle hFile, const uint8_t** ppBytes, uint32_t* pdwSize)
{
    bool fInMemory = false;
    (void)WithFile(hFile, "memory query", [&](File* pFile) {
        fInMemory = pFile->fInMemory;
        *ppBytes = pFile->pWindow;
        *pdwSize = static_cast<uint32_t>(pFile->qwSize);
        return Status(0);
    });
    return fInMemory;
}

Status FileFlush(FileHandle hFile)
{
    return WithFile(hFile, "flush", [&](File* pFile) { return pFile->fRegular ? Flush(pFile) : Status(0); });
}

Status FileRead(FileHandle hFile, void* pBuffer, uint32_t nCount)
{
    if (pBuffer == nullptr) {
        // A read of nothing may come without a buffer. DoRead copies its
        // 0 bytes all the same (the common path has no test for a count
        // of 0), and a copy to a null pointer is undefined even then: it
        // gets a byte that takes nothing instead.
        if (nCount != 0)
            return VM_ERR_BAD_ARGUMENT;
        static uint8_t s_bNothing;
        pBuffer = &s_bNothing;
    }
    return WithFile(hFile, "HostFileRead",
                    [&](File* pFile) { return DoRead(pFile, static_cast<uint8_t*>(pBuffer), nCount); });
}

Status FileWrite(FileHandle hFile, const void* pBytes, uint32_t nCount)
{
    if (pBytes == nullptr && nCount != 0)
        return VM_ERR_BAD_ARGUMENT;
    return WithFile(hFile, "HostFileWrite",
                    [&](File* pFile) { return DoWrite(pFile, static_cast<const uint8_t*>(pBytes), nCount); });
}

}  // namespace vm
