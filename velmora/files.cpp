// The handle table, opening and closing, and what a file's buffer does:
// reads, writes, seeks, sizes, disk reservation and write-back.
//
// Promises: a handle names one open file until its close, and a stale one
// is misuse (VM_ERR_BAD_FILE_HANDLE); calls on different files never wait
// for each other; a close releases the handle whatever its status; a write
// the disk cannot take fails at that write; no call takes a file past the
// file size limit (no SIGXFSZ) or past MAX_FILE_SIZE.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "velmora/files.h"

namespace vm::files {

Slot g_aSlots[SLOT_COUNT];
ShortLock g_tableMutex;

namespace {

// Free slots, first-in first-out, so that a stale handle stays detectable
// for as long as possible; under g_tableMutex.
uint32_t g_anFreeSlots[SLOT_COUNT];
uint32_t g_nFreeHead = 0;
uint32_t g_nFreeCount = 0;
bool g_fSlotsReady = false;
uint32_t g_nOpenFiles = 0;

}  // namespace

Status Register(File* pFile, FileHandle* phFile)
{
    uint32_t nSlot = 0;
    {
        std::lock_guard<ShortLock> lock(g_tableMutex);
        if (!g_fSlotsReady) {
            for (uint32_t i = 1; i < SLOT_COUNT; ++i)
                g_anFreeSlots[i - 1] = i;
            g_nFreeCount = SLOT_COUNT - 1;
            g_fSlotsReady = true;
        }
        if (g_nFreeCount == 0)
            return VM_ERR_TOO_MANY_FILES;
        nSlot = g_anFreeSlots[g_nFreeHead];
        g_nFreeHead = (g_nFreeHead + 1) % SLOT_COUNT;
        --g_nFreeCount;
        ++g_nOpenFiles;
    }
    Slot& slot = g_aSlots[nSlot];
    std::lock_guard<SlotLock> lock(slot.mutex);
    slot.pFile = pFile;
    *phFile = (slot.nGeneration << SLOT_BITS) | nSlot;
    return 0;
}

void ReportBadHandle(const char* pszOp, FileHandle hFile)
{
    vm::Misuse("%s with %s file handle (0x%08x)", pszOp, hFile == 0 ? "the null" : "an unknown or closed", hFile);
}

// Buffers of closed files are kept for the next ones opened (at most
// POOL_SIZE of them): the allocator would otherwise give a freed one back
// to the system at once and map it again for the next file, 4 system calls
// a small import.
namespace {
constexpr uint32_t POOL_SIZE = 8;
ShortLock g_poolMutex;
uint8_t* g_apPool[POOL_SIZE];
uint32_t g_nPool = 0;
}  // namespace

uint8_t* TakeBuffer()
{
    std::unique_lock<ShortLock> lock(g_poolMutex);
    if (g_nPool > 0)
        return g_apPool[--g_nPool];
    lock.unlock();
    return static_cast<uint8_t*>(malloc(BUFFER_SIZE));
}

void ReturnBuffer(uint8_t* pBuffer)
{
    std::unique_lock<ShortLock> lock(g_poolMutex);
    if (g_nPool < POOL_SIZE)
        g_apPool[g_nPool++] = pBuffer;
    else
        free(pBuffer);
}

// ---- system calls --------------------------------------------------------------

Status StatusFromErrno(int nErrno, Status nDefault)
{
    static const struct {
        int nErrno;
        Status nStatus;
    } s_aMap[] = {
        {ENOENT, VM_ERR_FILE_NOT_FOUND}, {ENOTDIR, VM_ERR_FILE_NOT_FOUND}, {EACCES, VM_ERR_ACCESS_DENIED},
        {EPERM, VM_ERR_ACCESS_DENIED},   {EROFS, VM_ERR_ACCESS_DENIED},    {EISDIR, VM_ERR_IS_FOLDER},
        {ENOSPC, VM_ERR_DISK_FULL},      {EDQUOT, VM_ERR_DISK_FULL},       {EFBIG, VM_ERR_FILE_TOO_LARGE},
        {EMFILE, VM_ERR_TOO_MANY_FILES}, {ENFILE, VM_ERR_TOO_MANY_FILES},  {ENAMETOOLONG, VM_ERR_NAME_TOO_LONG},
        {ENOMEM, VM_ERR_NO_MEMORY},
    };
    for (const auto& entry : s_aMap) {
        if (entry.nErrno == nErrno)
            return entry.nStatus;
    }
    return nDefault;
}

Status WriteAllAt(int fd, const uint8_t* p, size_t n, uint64_t qwAt)
{
    while (n > 0) {
        const ssize_t k = pwrite(fd, p, n, static_cast<off_t>(qwAt));
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return k < 0 ? StatusFromErrno(errno, VM_ERR_WRITE_FAILED) : Status(VM_ERR_WRITE_FAILED);
        p += k;
        n -= static_cast<size_t>(k);
        qwAt += static_cast<uint64_t>(k);
    }
    return 0;
}

uint64_t FileSizeLimit()
{
    struct rlimit lim;
    if (getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
        return static_cast<uint64_t>(lim.rlim_cur);
    return UINT64_MAX;
}

namespace {

// pread of up to n bytes; *pnRead is what arrived before the end.
Status ReadAt(int fd, uint8_t* p, size_t n, uint64_t qwAt, size_t* pnRead)
{
    size_t nDone = 0;
    while (nDone < n) {
        const ssize_t k = pread(fd, p + nDone, n - nDone, static_cast<off_t>(qwAt + nDone));
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0) {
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

Status Truncate(int fd, uint64_t qwSize)
{
    while (ftruncate(fd, static_cast<off_t>(qwSize)) != 0) {
        if (errno != EINTR)
            return StatusFromErrno(errno, VM_ERR_WRITE_FAILED);
    }
    return 0;
}

// ---- opening -------------------------------------------------------------------

#if defined(O_NONBLOCK)
constexpr int OPEN_NO_WAIT = O_NONBLOCK;  // a FIFO without a writer does not hold up the open
#else
constexpr int OPEN_NO_WAIT = 0;  // Windows: no FIFOs
#endif

// Opens pszName. A name of the process's own descriptor, "/proc/self/fd/N",
// is that descriptor duplicated (*pfDuplicate set) when it is open for what
// the call needs: the same open file as the system's reopen through /proc
// gives, for a fifth of the cost (gifimport hands its unnamed new outputs
// over so). The caller keeps the duplicate only for a regular file and
// opens anything else again with fByName.
int OpenName(const char* pszName, int nFlags, bool fByName, bool* pfDuplicate)
{
    *pfDuplicate = false;
#if defined(__linux__)
    static const char s_szOwnFd[] = "/proc/self/fd/";
    if (!fByName && strncmp(pszName, s_szOwnFd, sizeof s_szOwnFd - 1) == 0) {
        const char* const pszDigits = pszName + sizeof s_szOwnFd - 1;
        const char* psz = pszDigits;
        int nFd = 0;
        while (*psz >= '0' && *psz <= '9' && nFd < 1000000)
            nFd = nFd * 10 + (*psz++ - '0');
        const int nHas = psz != pszDigits && *psz == '\0' ? fcntl(nFd, F_GETFL) : -1;
        if (nHas >= 0 && (nHas & O_PATH) == 0 &&
            ((nHas & O_ACCMODE) == (nFlags & O_ACCMODE) || (nHas & O_ACCMODE) == O_RDWR)) {
            const int fd = fcntl(nFd, F_DUPFD_CLOEXEC, 0);
            if (fd >= 0) {
                *pfDuplicate = true;
                return fd;
            }
        }
    }
#else
    (void)fByName;
#endif
    return open(pszName, nFlags | O_CLOEXEC | OPEN_NO_WAIT, 0666);
}

// The descriptor a service opens pszName by (a temporary file's own, a
// duplicate of the process's, or the system's open), with its fstat.
Status OpenDescriptor(const char* pszName, int nFlags, int* pfd, struct stat* pst)
{
    Status nStatus = ReachTemp(pszName, pfd);
    for (bool fByName = false; nStatus == 0 && *pfd < 0; fByName = true) {
        bool fDuplicate = false;
        do {
            *pfd = OpenName(pszName, nFlags, fByName, &fDuplicate);
        } while (*pfd < 0 && errno == EINTR);
        if (*pfd < 0)
            return errno == ENXIO ? Status(VM_ERR_NOT_A_FILE) : StatusFromErrno(errno);  // a socket, say
        if (!fDuplicate)
            break;
        if (fstat(*pfd, pst) == 0 && S_ISREG(pst->st_mode))
            return 0;
        close(*pfd);  // a descriptor of something else: opened by its name, as the system does it
        *pfd = -1;
    }
    if (nStatus == 0 && fstat(*pfd, pst) != 0)
        nStatus = StatusFromErrno(errno);
    if (nStatus != 0 && *pfd >= 0) {
        close(*pfd);
        *pfd = -1;
    }
    return nStatus;
}

}  // namespace

Status OpenFile(const char* pszName, int nFlags, bool fWritable, bool fEmpty, FileHandle* phFile)
{
    if (pszName == nullptr || phFile == nullptr)
        return VM_ERR_BAD_ARGUMENT;
    if (pszName[0] == '\0')
        return VM_ERR_FILE_NOT_FOUND;
    int fd = -1;
    struct stat st = {};
    Status nStatus = OpenDescriptor(pszName, nFlags, &fd, &st);
    if (nStatus != 0)
        return nStatus;
    // Bytes past the file size limit cannot be written, even over old ones
    // (the system raises SIGXFSZ there): read once, for an emptied file's
    // byte and for what counts as reserved below.
    const uint64_t qwLimit = fWritable && S_ISREG(st.st_mode) && st.st_size > 0 ? FileSizeLimit() : UINT64_MAX;
    if (S_ISDIR(st.st_mode))
        nStatus = VM_ERR_IS_FOLDER;
    else if (!S_ISREG(st.st_mode)) {
        // An input must be read as a file: its size known, its parts
        // reached by seeking. A FIFO, socket or device is refused for
        // reading; one opened for writing (/dev/full, say) is written
        // straight through, blocking as usual.
        nStatus = VM_ERR_NOT_A_FILE;
#if !defined(_WIN32)
        const int nNow = fWritable ? fcntl(fd, F_GETFL) : -1;
        if (nNow >= 0 && fcntl(fd, F_SETFL, nNow & ~O_NONBLOCK) == 0)
            nStatus = 0;
#endif
    } else if (static_cast<uint64_t>(st.st_size) > MAX_FILE_SIZE && !fEmpty) {
        nStatus = VM_ERR_FILE_TOO_LARGE;
    } else if (fEmpty && st.st_size > 0) {
        // Emptied to one zero byte, cut at close when nothing is written
        // past it: ext4 writes back at close a file cut to 0 bytes (its
        // guard for files rewritten in place), and the next cut waits for
        // that I/O. Writing the same output again took 7 times as long
        // (bench_import, 500 small files over one output). Under a file
        // size limit of 0 no byte may be written, and a disk may be too
        // full for the byte: cut to 0 then.
        static const uint8_t s_bZero = 0;
        bool fKeepByte = qwLimit > 0;
        nStatus = Truncate(fd, fKeepByte ? 1 : 0);
        if (nStatus == 0 && fKeepByte && WriteAllAt(fd, &s_bZero, 1, 0) != 0) {
            fKeepByte = false;
            nStatus = Truncate(fd, 0);
        }
        st.st_size = fKeepByte ? 1 : 0;
    }
    File* pFile = nStatus == 0 ? new File : nullptr;
    if (pFile != nullptr) {
        pFile->fd = fd;
        pFile->fWritable = fWritable;
        pFile->fRegular = S_ISREG(st.st_mode);
        if (pFile->fRegular) {
            pFile->qwSize = pFile->qwDiskSize = pFile->qwReserved = static_cast<uint64_t>(st.st_size);
            if (fEmpty)
                pFile->qwSize = 0;  // the zero byte on disk is not the file's
#if !defined(_WIN32)
            if (st.st_blksize >= 512 && st.st_blksize <= 4096)
                pFile->nBlockSize = static_cast<uint32_t>(st.st_blksize);
#endif
            // Bytes past the limit count as not reserved, so that a write
            // there is refused first.
            if (pFile->qwReserved > qwLimit)
                pFile->qwReserved = qwLimit;
            pFile->nCap = BUFFER_SIZE;
            if ((pFile->pBuf = TakeBuffer()) == nullptr)
                nStatus = VM_ERR_NO_MEMORY;
        }
        if (nStatus == 0)
            nStatus = Register(pFile, phFile);
    }
    if (nStatus != 0) {
        close(fd);
        delete pFile;
    }
    return nStatus;
}

namespace {

// ---- the buffer ----------------------------------------------------------------

// Writes the dirty span back. On failure the buffer is dropped (the caller
// reports the status), so that one failure is not repeated by every later
// call, and bytes that reached the disk past the end are cut at close.
Status Flush(File* pFile)
{
    if (pFile->nDirtyLo == pFile->nDirtyHi)
        return 0;
    const uint64_t qwEnd = pFile->qwBufStart + pFile->nDirtyHi;
    const Status nStatus = WriteAllAt(pFile->fd, pFile->pBuf + pFile->nDirtyLo, pFile->nDirtyHi - pFile->nDirtyLo,
                                      pFile->qwBufStart + pFile->nDirtyLo);
    if (qwEnd > pFile->qwDiskSize)
        pFile->qwDiskSize = qwEnd;
    pFile->nDirtyLo = pFile->nDirtyHi = 0;
    if (nStatus != 0)
        pFile->nBufLen = 0;
    return nStatus;
}

// Makes the buffer start at qwPos, empty (after writing it back).
Status MoveBuffer(File* pFile, uint64_t qwPos)
{
    const Status nStatus = Flush(pFile);
    pFile->qwBufStart = qwPos;
    pFile->nBufLen = 0;
    return nStatus;
}

// While a file is small, a write that reaches past the reserved bytes is
// written back at once: a buffered write on a local file system accounts
// its blocks at that call (delayed allocation on ext4 and XFS, the pages
// of tmpfs), so a disk that cannot take them fails the write all the same,
// for a write-back where fallocate would cost a block allocation (500 new
// small outputs: 43 ms instead of 52 on ext4). Past SMALL_FILE the space
// is reserved with fallocate, ahead by half of what the file needs but at
// most MAX_AHEAD (LARGE_AHEAD past LARGE_FILE), exactly what is needed when
// that much cannot be had. On tmpfs the reservation allocates the pages, and
// what lies past the end at close was allocated for nothing: ahead by at most
// 1 MiB rather than 8 up to 16 MiB, imports took 10-16 % less time there and
// 2-3 % more on ext4 (photo and text, 14 and 22 fallocate calls); past it,
// 8 MiB steps, since 1 MiB ones made embedding 200 MB 10 % slower on ext4
// (198 calls instead of 46).
constexpr uint64_t SMALL_FILE = 16u << 10;
constexpr uint64_t MAX_AHEAD = 1u << 20;
constexpr uint64_t LARGE_FILE = 16u << 20;  // past it, ahead by at most LARGE_AHEAD
constexpr uint64_t LARGE_AHEAD = 8u << 20;

// Before the bytes [qwFrom, qwTo) are taken: makes sure that the disk can
// take them. *pqwWriteBack, when not 0: by the write-back of the buffer
// right after the write, not by a reservation now; it is then the file
// size limit.
Status Reserve(File* pFile, [[maybe_unused]] uint64_t qwFrom, uint64_t qwTo, uint64_t* pqwWriteBack)
{
    *pqwWriteBack = 0;
    if (qwTo <= pFile->qwReserved)
        return 0;
    const uint64_t qwLimit = FileSizeLimit();
    if (qwTo > qwLimit)
        return VM_ERR_FILE_TOO_LARGE;
    if (qwTo <= SMALL_FILE || pFile->fNoKeepSize) {
        *pqwWriteBack = qwTo <= SMALL_FILE ? qwLimit : 0;
        return 0;
    }
    const uint64_t qwMaxAhead = qwTo > LARGE_FILE ? LARGE_AHEAD : MAX_AHEAD;
    uint64_t qwHi = qwTo + (qwTo / 2 < qwMaxAhead ? qwTo / 2 : qwMaxAhead);
    qwHi = (qwHi + 4095) / 4096 * 4096;
    if (qwHi > MAX_FILE_SIZE)
        qwHi = MAX_FILE_SIZE;
    if (qwHi > qwLimit)
        qwHi = qwLimit;
    int nErr = ENOSYS;
#if defined(FALLOC_FL_KEEP_SIZE)
    // From the reserved end when the write is near it, else from the write:
    // a write far past the end leaves a hole, which needs no space. Keeping
    // the size: no byte is written, and what lies below the end on disk is
    // left alone; the close cuts what is reserved past the end.
    const uint64_t qwLo = qwFrom > pFile->qwReserved + BUFFER_SIZE ? qwFrom : pFile->qwReserved;
    for (int nTry = 0; nTry < 2; ++nTry, qwHi = qwTo) {
        do {
            nErr = fallocate(pFile->fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(qwLo), static_cast<off_t>(qwHi - qwLo))
                       ? errno
                       : 0;
        } while (nErr == EINTR);
        if (nErr == 0 || nErr == EOPNOTSUPP || nErr == ENOSYS || nErr == EINVAL || qwHi == qwTo)
            break;
    }
#endif
    if (nErr == EOPNOTSUPP || nErr == ENOSYS || nErr == EINVAL) {
        // The file system cannot reserve: its failures show at write-back.
        pFile->fNoKeepSize = true;
        return 0;
    }
    if (nErr != 0)
        return StatusFromErrno(nErr, VM_ERR_WRITE_FAILED);
    pFile->qwReserved = qwHi;
    return 0;
}

// The bytes of a temporary file in memory up to qwSize: new ones are
// zeros, set only where the buffer does not hold zeros already.
void SetMemorySize(File* pFile, uint64_t qwSize)
{
    const uint64_t qwZeroTo = qwSize < pFile->nZeroFrom ? qwSize : pFile->nZeroFrom;
    if (qwZeroTo > pFile->qwSize)
        memset(pFile->pBuf + pFile->qwSize, 0, static_cast<size_t>(qwZeroTo - pFile->qwSize));
    pFile->qwSize = qwSize;
    pFile->nBufLen = static_cast<uint32_t>(qwSize);
}

Status StreamTransfer(File* pFile, uint8_t* pBytes, uint32_t nCount, bool fWrite)
{
    size_t nDone = 0;
    while (nDone < nCount) {
        const ssize_t k =
            fWrite ? write(pFile->fd, pBytes + nDone, nCount - nDone) : read(pFile->fd, pBytes + nDone, nCount - nDone);
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0)
            return StatusFromErrno(errno, fWrite ? VM_ERR_WRITE_FAILED : VM_ERR_READ_FAILED);
        if (k == 0 && !fWrite)
            return VM_ERR_END_OF_FILE;
        nDone += static_cast<size_t>(k);
        pFile->qwPos += static_cast<uint64_t>(k);
    }
    if (pFile->qwPos > pFile->qwSize)
        pFile->qwSize = pFile->qwPos;
    return 0;
}

Status DoRead(File* pFile, uint8_t* pDest, uint32_t nCount)
{
    if (!pFile->fRegular)
        return StreamTransfer(pFile, pDest, nCount, false);
    const uint64_t qwPos = pFile->qwPos;
    if (qwPos + nCount > pFile->qwSize)
        return VM_ERR_END_OF_FILE;
    if (nCount == 0)
        return 0;
    if (qwPos < pFile->qwBufStart || qwPos + nCount > pFile->qwBufStart + pFile->nBufLen) {
        Status nStatus = MoveBuffer(pFile, qwPos);
        if (nStatus != 0)
            return nStatus;
        size_t nRead = 0;
        if (nCount >= BUFFER_SIZE) {
            nStatus = ReadAt(pFile->fd, pDest, nCount, qwPos, &nRead);
            if (nStatus == 0 && nRead < nCount)
                nStatus = VM_ERR_END_OF_FILE;  // the file shrank behind our back
            if (nStatus == 0)
                pFile->qwPos += nCount;
            return nStatus;
        }
        // Only what the file holds: a read past its end would cost a second
        // system call to learn that.
        const uint64_t qwLeft = pFile->qwSize - qwPos;
        nStatus = ReadAt(pFile->fd, pFile->pBuf, qwLeft < BUFFER_SIZE ? qwLeft : BUFFER_SIZE, qwPos, &nRead);
        pFile->nBufLen = static_cast<uint32_t>(nRead);
        if (nStatus == 0 && nRead < nCount)
            nStatus = VM_ERR_END_OF_FILE;
        if (nStatus != 0)
            return nStatus;
    }
    memcpy(pDest, pFile->pBuf + (qwPos - pFile->qwBufStart), nCount);
    pFile->qwPos += nCount;
    return 0;
}

Status DoWrite(File* pFile, const uint8_t* pSource, uint32_t nCount)
{
    if (!pFile->fWritable)
        return VM_ERR_ACCESS_DENIED;
    const uint64_t qwPos = pFile->qwPos;
    const uint64_t qwEnd = qwPos + nCount;
    if (qwEnd > MAX_FILE_SIZE)
        return VM_ERR_FILE_TOO_LARGE;
    if (nCount == 0)
        return 0;
    if (pFile->fInMemory) {
        if (qwEnd <= pFile->nCap || GrowMemory(pFile, qwEnd)) {
            if (qwPos > pFile->qwSize)
                SetMemorySize(pFile, qwPos);  // a gap reads as zeros, as on disk
            memcpy(pFile->pBuf + qwPos, pSource, nCount);
            if (qwEnd > pFile->nZeroFrom)
                pFile->nZeroFrom = static_cast<uint32_t>(qwEnd);
            pFile->qwPos = qwEnd;
            if (qwEnd > pFile->qwSize)
                pFile->qwSize = pFile->nBufLen = static_cast<uint32_t>(qwEnd);
            return 0;
        }
        const Status nStatus = SpillOpenTemp(pFile);
        if (nStatus != 0)
            return nStatus;
    }
    if (!pFile->fRegular)
        return StreamTransfer(pFile, const_cast<uint8_t*>(pSource), nCount, true);
    uint64_t qwWriteBack = 0;
    Status nStatus = Reserve(pFile, qwPos, qwEnd, &qwWriteBack);
    if (nStatus != 0)
        return nStatus;
    // The buffer takes the bytes when they continue or overwrite what it
    // holds and fit; otherwise it moves here, and bytes that would fill it
    // go straight to the system.
    const uint64_t qwBufEnd = pFile->qwBufStart + pFile->nBufLen;
    if (qwPos < pFile->qwBufStart || qwPos > qwBufEnd || qwEnd > pFile->qwBufStart + BUFFER_SIZE) {
        nStatus = MoveBuffer(pFile, qwPos);
        if (nStatus == 0 && nCount >= BUFFER_SIZE) {
            nStatus = WriteAllAt(pFile->fd, pSource, nCount, qwPos);
            if (qwEnd > pFile->qwDiskSize)
                pFile->qwDiskSize = qwEnd;  // some of it may be there when it failed: the close cuts it
            qwWriteBack = 0;
        }
        if (nStatus != 0)
            return nStatus;
    }
    if (nCount < BUFFER_SIZE) {
        const uint32_t nAt = static_cast<uint32_t>(qwPos - pFile->qwBufStart);
        memcpy(pFile->pBuf + nAt, pSource, nCount);
        if (nAt + nCount > pFile->nBufLen)
            pFile->nBufLen = nAt + nCount;
        if (pFile->nDirtyLo == pFile->nDirtyHi) {
            pFile->nDirtyLo = nAt;
            pFile->nDirtyHi = nAt + nCount;
        } else {
            pFile->nDirtyLo = nAt < pFile->nDirtyLo ? nAt : pFile->nDirtyLo;
            pFile->nDirtyHi = nAt + nCount > pFile->nDirtyHi ? nAt + nCount : pFile->nDirtyHi;
        }
    }
    if (qwWriteBack != 0) {
        nStatus = Flush(pFile);
        if (nStatus != 0)
            return nStatus;
        // The system accounts whole blocks: the rest of the last one is
        // reserved too, short of the file size limit.
        uint64_t qwHi = (qwEnd + pFile->nBlockSize - 1) / pFile->nBlockSize * pFile->nBlockSize;
        qwHi = qwHi > qwWriteBack ? qwWriteBack : qwHi;
        if (qwHi > pFile->qwReserved)
            pFile->qwReserved = qwHi;
    }
    pFile->qwPos = qwEnd;
    if (qwEnd > pFile->qwSize)
        pFile->qwSize = qwEnd;
    return 0;
}

}  // namespace

Status DoSetSize(File* pFile, uint32_t dwSize)
{
    if (!pFile->fWritable)
        return VM_ERR_ACCESS_DENIED;
    if (!pFile->fRegular)
        return VM_ERR_BAD_ARGUMENT;
    if (pFile->fInMemory && (dwSize <= pFile->nCap || GrowMemory(pFile, dwSize))) {
        SetMemorySize(pFile, dwSize);
        return 0;
    }
    // Growing a file on disk past the file size limit would raise SIGXFSZ:
    // refused before anything changes (also before a move to disk).
    if (dwSize > pFile->qwSize && dwSize > FileSizeLimit())
        return VM_ERR_FILE_TOO_LARGE;
    Status nStatus = pFile->fInMemory ? SpillOpenTemp(pFile) : Status(0);
    if (nStatus == 0)
        nStatus = MoveBuffer(pFile, 0);
    // Growing leaves a hole (read as zeros) and reserves nothing: a later
    // write into it reserves its own bytes, as any write does.
    if (nStatus == 0)
        nStatus = Truncate(pFile->fd, dwSize);
    if (nStatus != 0)
        return nStatus;
    pFile->qwSize = pFile->qwDiskSize = dwSize;
    if (pFile->qwReserved > dwSize)
        pFile->qwReserved = dwSize;
    return 0;
}

namespace {

// Writes back, cuts what lies on disk past the end (bytes of a failed
// write-back, blocks reserved ahead) and closes the descriptor.
Status DoClose(File* pFile)
{
    Status nStatus = 0;
    if (pFile->fRegular && pFile->fWritable) {
        nStatus = Flush(pFile);
        const uint64_t qwLastBlockEnd = (pFile->qwSize + 4095) / 4096 * 4096;
        if (pFile->qwDiskSize > pFile->qwSize || pFile->qwReserved > qwLastBlockEnd) {
            const Status nCut = Truncate(pFile->fd, pFile->qwSize);
            nStatus = nStatus != 0 ? nStatus : nCut;
        }
    }
    if (close(pFile->fd) != 0 && nStatus == 0 && errno != EINTR)
        nStatus = StatusFromErrno(errno, VM_ERR_WRITE_FAILED);
    pFile->fd = -1;
    return nStatus;
}

}  // namespace

}  // namespace vm::files

extern "C" Status VmStatusOfErrno(int nErrno)
{
    return vm::files::StatusFromErrno(nErrno);
}

namespace vm {

using namespace files;

Status FileOpenRead(const char* pszName, FileHandle* phFile)
{
    return OpenFile(pszName, O_RDONLY, false, false, phFile);
}

Status FileClose(FileHandle hFile)
{
    const uint32_t nSlot = hFile & SLOT_MASK;
    File* pFile = nullptr;
    Status nStatus = 0;
    if (nSlot != 0) {
        Slot& slot = g_aSlots[nSlot];
        std::lock_guard<SlotLock> lock(slot.mutex);
        if (slot.pFile != nullptr && slot.nGeneration == (hFile >> SLOT_BITS)) {
            pFile = slot.pFile;
            nStatus = pFile->fInMemory ? Status(0) : DoClose(pFile);
            slot.pFile = nullptr;
            slot.nGeneration = (slot.nGeneration + 1) & ((1u << (32 - SLOT_BITS)) - 1);
            if (slot.nGeneration == 0)
                slot.nGeneration = 1;
        }
    }
    if (pFile == nullptr) {
        ReportBadHandle("HostFileClose", hFile);
        return VM_ERR_BAD_FILE_HANDLE;
    }
    std::lock_guard<ShortLock> lock(g_tableMutex);
    if (pFile->fInMemory)
        KeepClosedTemp(pFile);  // kept for its delete, or freed
    else
        delete pFile;
    g_anFreeSlots[(g_nFreeHead + g_nFreeCount) % SLOT_COUNT] = nSlot;
    ++g_nFreeCount;
    --g_nOpenFiles;
    return nStatus;
}

void AddFilesHeld(VmHeldCounts* pCounts)
{
    std::lock_guard<ShortLock> lock(g_tableMutex);
    pCounts->nOpenFiles += g_nOpenFiles;
    pCounts->nTempFiles += TempFilesTracked();
}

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
        *ppBytes = pFile->pBuf;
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
    if (pBuffer == nullptr && nCount != 0)
        return VM_ERR_BAD_ARGUMENT;  // a read of nothing may come without a buffer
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
