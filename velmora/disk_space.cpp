// Disk space: reserving it before bytes are buffered, the process's file
// size limit, and emptying an existing file.
//
// Disk space for buffered bytes is reserved before a write is accepted,
// growing by half of what the file already needs (at most
// MAX_RESERVE_AHEAD ahead up to LARGE_FILE_SIZE, MAX_LARGE_AHEAD past it),
// with fallocate where the file system offers it and zeros written past
// the end where not (ReserveRange). So a disk that cannot take the bytes
// (full, quota, the file size limit) fails the write that makes them, not
// the close. Close releases what was reserved past the end. No call here takes a file past the file size limit: the
// system would answer with SIGXFSZ, which ends the process.
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>

#include "velmora/files.h"

namespace vm::files {

namespace {

constexpr uint64_t MAX_RESERVE_AHEAD = 1u << 20;  // at most 1 MiB ahead ...
constexpr uint64_t LARGE_FILE_SIZE = 16u << 20;   // ... up to this size,
constexpr uint64_t MAX_LARGE_AHEAD = 8u << 20;    // at most 8 MiB ahead past it
constexpr uint32_t ZERO_BLOCK = 64u << 10;        // reservations write zeros from a block this size
constexpr uint32_t ZERO_IOVECS = 32;              // at most 2 MiB of zeros a call
constexpr uint64_t KEEP_BLOCKS_LIMIT = 1u << 20;  // emptied files up to this size keep their blocks

// Reserves [qwLo, qwHi) on disk; returns the errno (0 on success).
// fallocate keeping the size reserves the blocks without writing a byte
// (the system accounts their space there, so a full disk or an exhausted
// quota fail this call) and leaves bytes that are there alone; close
// releases what lies past the end. Where the file system does not offer it
// (Windows, or EOPNOTSUPP), the fallback of the earlier host: holes below
// the end on disk get posix_fallocate, and bytes past it zeros written
// through the page cache, accounted at that write just the same.
int ReserveRange(File* pFile, uint64_t qwLo, uint64_t qwHi)
{
#if defined(FALLOC_FL_KEEP_SIZE)
    if (!pFile->fNoKeepSize) {
        int nErr = 0;
        do {
            nErr = fallocate(pFile->fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(qwLo),
                             static_cast<off_t>(qwHi - qwLo)) == 0
                       ? 0
                       : errno;
        } while (nErr == EINTR);
        if (nErr == 0 && qwHi > pFile->qwDiskSize)
            pFile->fBlocksPastEnd = true;
        if (nErr != EOPNOTSUPP && nErr != ENOSYS)
            return nErr;
        pFile->fNoKeepSize = true;  // not asked again for this file
    }
#endif
    if (qwLo < pFile->qwDiskSize) {
        // Below the end on disk: a hole (the file grown by SetSize, or a
        // gap left by a write past the end) needs blocks; posix_fallocate
        // gives them and leaves bytes that are there alone.
        uint64_t qwTo = qwHi < pFile->qwDiskSize ? qwHi : pFile->qwDiskSize;
        int nErr = posix_fallocate(pFile->fd, static_cast<off_t>(qwLo), static_cast<off_t>(qwTo - qwLo));
        if (nErr != 0)
            return nErr;
    }
    static const uint8_t s_abZeros[ZERO_BLOCK] = {};
    uint64_t qwAt = qwLo > pFile->qwDiskSize ? qwLo : pFile->qwDiskSize;
    while (qwAt < qwHi) {
        struct iovec aIov[ZERO_IOVECS];
        int nIov = 0;
        for (uint64_t dw = qwAt; dw < qwHi && nIov < static_cast<int>(ZERO_IOVECS); dw += ZERO_BLOCK, ++nIov) {
            aIov[nIov].iov_base = const_cast<uint8_t*>(s_abZeros);
            aIov[nIov].iov_len = qwHi - dw < ZERO_BLOCK ? static_cast<size_t>(qwHi - dw) : ZERO_BLOCK;
        }
        ssize_t k = pwritev(pFile->fd, aIov, nIov, static_cast<off_t>(qwAt));
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return k < 0 ? errno : ENOSPC;
        qwAt += static_cast<uint64_t>(k);
        if (qwAt > pFile->qwDiskSize)
            pFile->qwDiskSize = qwAt;
    }
    return 0;
}

}  // namespace

uint64_t FileSizeLimit()
{
    struct rlimit lim;
    if (getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
        return static_cast<uint64_t>(lim.rlim_cur);
    return UINT64_MAX;
}

// Makes sure the bytes [qwFrom, qwTo) can be written back later: reserves
// disk space ahead, exactly what is needed when the space ahead cannot be
// had.
Status ReserveMore(File* pFile, uint64_t qwFrom, uint64_t qwTo)
{
    // From the reserved end when the write is near it (the gap may be
    // written back with the window), else from the write: a write far past
    // the end leaves a hole, which needs no space.
    uint64_t qwLo = pFile->qwReserved;
    if (qwFrom > qwLo + WINDOW_SIZE)
        qwLo = qwFrom;
    // Ahead by half of what the file needs so far: few calls for a large
    // file, little to release at close for a small one.
    uint64_t qwAhead = qwTo / 2;
    uint64_t qwMaxAhead = qwTo + MAX_RESERVE_AHEAD > LARGE_FILE_SIZE ? MAX_LARGE_AHEAD : MAX_RESERVE_AHEAD;
    if (qwAhead > qwMaxAhead)
        qwAhead = qwMaxAhead;
    uint64_t qwHi = (qwTo + qwAhead + RESERVE_GRANULE - 1) / RESERVE_GRANULE * RESERVE_GRANULE;
    if (qwHi > MAX_FILE_SIZE)
        qwHi = MAX_FILE_SIZE;
    // Never reserve past the process's file size limit: the system would
    // answer with SIGXFSZ for bytes nobody asked to write. Bytes that are
    // asked for past it are refused here, without the signal.
    const uint64_t qwLimit = FileSizeLimit();
    if (qwTo > qwLimit)
        return VM_ERR_FILE_TOO_LARGE;
    if (qwHi > qwLimit)
        qwHi = qwLimit;
    int nErr = ReserveRange(pFile, qwLo, qwHi);
    if (nErr != 0 && nErr != EINVAL && nErr != EOPNOTSUPP && qwHi > qwTo) {
        qwHi = qwTo;
        nErr = ReserveRange(pFile, qwLo, qwHi);
    }
    if (nErr == EINVAL || nErr == EOPNOTSUPP)
        return 0;  // the file system cannot reserve; the write-back reports
    if (nErr != 0)
        return StatusFromErrno(nErr, VM_ERR_WRITE_FAILED);
    pFile->qwReserved = qwHi;
    return 0;
}

// A small file's new bytes are reserved by the write-back of the window
// right after the write that makes them: a buffered write on a local file
// system accounts its blocks then (delayed allocation on ext4 and XFS, the
// pages of tmpfs), so a disk that cannot take them fails that write all the
// same. It costs a write-back where fallocate would cost a block
// allocation: 500 new small outputs took 43 ms instead of 52 on ext4, 29
// instead of 31 on tmpfs (docs/benchmarks.md). Past WRITE_BACK_LIMIT a file
// reserves ahead (ReserveMore), so that a large one is not written back
// at every write.
Status CheckWriteBack(uint64_t qwTo, uint64_t* pqwLimit)
{
    *pqwLimit = FileSizeLimit();
    return qwTo > *pqwLimit ? Status(VM_ERR_FILE_TOO_LARGE) : Status(0);
}

void WriteBackReserved(File* pFile, uint64_t qwTo, uint64_t qwLimit)
{
    // The system accounts whole blocks: the rest of the last one is
    // reserved too, short of the file size limit.
    uint64_t qwHi = (qwTo + pFile->nBlockSize - 1) / pFile->nBlockSize * pFile->nBlockSize;
    if (qwHi > qwLimit)
        qwHi = qwLimit;
    if (qwHi < qwTo)
        qwHi = qwTo;
    if (qwHi > pFile->qwReserved)
        pFile->qwReserved = qwHi;
}

// Cuts the old bytes past the logical size from an emptied file: at once
// for a file that does not keep its blocks (OpenFile), else before
// anything could show them: a write past the end (the gap reads as zeros)
// or a larger size. A file that keeps no bytes is cut to one zero byte
// and to its logical size at close, not to 0: ext4 writes back at close a
// file that was cut to 0 bytes (its guard for files rewritten in place),
// and the next truncation of it then waits for that I/O, which made
// creating the same output again cost more than a small import itself.
Status DropStaleTail(File* pFile)
{
    if (!pFile->fStaleTail)
        return 0;
    pFile->fStaleTail = false;
    if (pFile->qwDiskSize <= pFile->qwSize)
        return 0;
    // One zero byte, unless the file size limit is 0 (a byte at 0 would
    // then raise SIGXFSZ).
    const uint64_t qwKeep = pFile->qwSize > 0 ? pFile->qwSize : FileSizeLimit() > 0 ? 1 : 0;
    Status nStatus = Truncate(pFile->fd, qwKeep);
    if (nStatus != 0)
        return nStatus;
    if (qwKeep > pFile->qwSize) {
        static const uint8_t s_bZero = 0;
        nStatus = WriteAllAt(pFile->fd, &s_bZero, 1, 0);
        if (nStatus != 0)
            return nStatus;
    }
    pFile->qwDiskSize = qwKeep;
    if (pFile->qwReserved > qwKeep)
        pFile->qwReserved = qwKeep;
    return 0;
}

// Whether an existing file that is emptied keeps its blocks: a small one
// does, so that it is written over in place and cut to its logical size
// at close, and creating the same output again costs no truncation (and no
// reservation) at all. Its old bytes never show: reads end at the logical
// size and a write or a size that would leave a gap cuts them first
// (DropStaleTail). A file with holes, or a large one, is cut at once; so
// is every file where the system does not tell the blocks a file has
// (Windows).
bool KeepsBlocks(const struct stat& st)
{
#if defined(_WIN32)
    (void)st;
    return false;
#else
    return static_cast<uint64_t>(st.st_size) <= KEEP_BLOCKS_LIMIT &&
           static_cast<uint64_t>(st.st_blocks) * 512u >= static_cast<uint64_t>(st.st_size);
#endif
}

}  // namespace vm::files
