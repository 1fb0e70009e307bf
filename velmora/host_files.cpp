// File services over POSIX, with buffering in the host, temporary files
// and typed record writes.
//
// Each open regular file has one window of WINDOW_SIZE bytes that serves
// reads and writes, so a 1-byte read or a row-sized write costs a copy, not
// a system call. Dirty bytes are written back when the window moves, on
// SetSize and on close. A write anywhere within the
// window's capacity stays in it: the window keeps a valid prefix (bytes
// read from the file or written over it) and a list of up to MAX_RUNS dirty
// runs, which may lie past the prefix with gaps between them. A write never
// reads the old bytes around it, so rows written out of order (an
// interlaced image) cost one write-back each, not a read and a write-back
// of the whole window per pass.
//
// Disk space for buffered bytes is reserved before a write is accepted,
// growing by half of what the file already needs: up to ZERO_RESERVE_LIMIT
// by writing zeros past the file's end on disk (at most MAX_RESERVE_AHEAD
// ahead), past it with fallocate (at most MAX_FALLOCATE_AHEAD ahead). So a
// disk that cannot take the bytes (full, quota, the file size limit) fails
// the write that makes them, not the close. Close trims the file back to
// its size.
//
// Windows of closed files are kept (up to POOL_SIZE of them) for the next
// files opened, so that many small imports do not map and fault in a new
// window for each file.
//
// A temporary file starts in memory: its bytes live in its window, with no
// descriptor and nothing on disk, and it is written to disk under its name
// (Spill) only when something needs it there: it grows past the window, a
// host service names it (open, create, picture information, delete while
// open), more than MAX_WAITING_TEMPS closed ones wait for their delete, or
// the process ends. A small import's pixel file is thus created, written,
// read back, closed and deleted without touching the file system.
//
// Non-regular files (devices, pipes) are not buffered: every read and
// write goes straight to the system.
//
// Positions and sizes are 32-bit: nothing is ever allowed to make a file
// larger than 0xFFFFFFFF bytes.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <time.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "velmora/internal.h"
#if defined(_WIN32)
#include "velmora/platform_win32.h"
#endif

namespace {

constexpr uint32_t WINDOW_SIZE = 512u << 10;        // 512 KiB per open file
constexpr uint32_t MAX_RUNS = 128;                  // dirty runs per window
constexpr uint64_t MAX_RESERVE_AHEAD = 1u << 20;    // zeros at most 1 MiB ahead
constexpr uint64_t ZERO_RESERVE_LIMIT = 16u << 20;  // past this, fallocate instead of zeros
constexpr uint64_t MAX_FALLOCATE_AHEAD = 8u << 20;  // fallocate at most 8 MiB ahead
constexpr uint64_t RESERVE_GRANULE = 4096;          // reservations end on a block
constexpr uint32_t POOL_SIZE = 8;                   // windows kept for reuse
constexpr uint32_t ZERO_BLOCK = 64u << 10;          // reservations write zeros from a block this size
constexpr uint32_t ZERO_IOVECS = 32;                // at most 2 MiB of zeros a call
constexpr uint64_t MAX_FILE_SIZE = 0xFFFFFFFFu;     // 4 GiB - 1
constexpr uint64_t KEEP_BLOCKS_LIMIT = 1u << 20;    // emptied files up to this size keep their blocks
constexpr size_t MAX_WAITING_TEMPS = 8;             // closed temporary files kept in memory
#if defined(O_NONBLOCK)
constexpr int OPEN_NO_WAIT = O_NONBLOCK;  // a FIFO without a writer does not hold up the open
#else
constexpr int OPEN_NO_WAIT = 0;  // Windows: no FIFOs
#endif
#if defined(_WIN32)
constexpr int TEMP_FOLDER_ACCESS = W_OK;  // the folder of temporary files takes new files
#else
constexpr int TEMP_FOLDER_ACCESS = W_OK | X_OK;
#endif
// A handle is (generation << SLOT_BITS) | slot, slot from 1. Each slot has
// its own lock, so calls on different files never wait for each other;
// only opening and closing take the table lock.
constexpr uint32_t SLOT_BITS = 12;
constexpr uint32_t SLOT_COUNT = 1u << SLOT_BITS;  // 4095 files open at once
constexpr uint32_t SLOT_MASK = SLOT_COUNT - 1;
constexpr uint32_t GENERATION_MASK = (1u << (32 - SLOT_BITS)) - 1;

struct File {
    int fd = -1;
    bool fWritable = false;
    bool fRegular = false;
    uint64_t dwPos = 0;           // next transfer
    uint64_t dwSize = 0;          // logical size, buffered writes included
    uint64_t dwDiskSize = 0;      // size of the file on disk (reserved zeros included)
    uint64_t dwReserved = 0;      // bytes below this are backed by disk space
    bool fBlocksPastEnd = false;  // fallocate reserved blocks past the size on disk
    // The bytes on disk past dwSize (up to dwDiskSize) are what an earlier
    // content of the file left there: a file emptied by HostFileCreate
    // keeps its old blocks and is written over in place.
    bool fStaleTail = false;
    // A temporary file not yet on disk: fd is -1, every byte is in the
    // window (dwWinStart 0, nWinLen == dwSize) and nothing is dirty.
    bool fInMemory = false;
    uint8_t* pWindow = nullptr;  // WINDOW_SIZE bytes, regular files only
    uint64_t dwWinStart = 0;
    uint32_t nWinLen = 0;  // the valid prefix of the window
    // Dirty runs within the window, sorted, neither overlapping nor touching.
    uint32_t nRuns = 0;
    uint32_t anRunLo[MAX_RUNS];
    uint32_t anRunHi[MAX_RUNS];

    ~File();
};

std::mutex g_poolMutex;  // the windows kept for reuse
uint8_t* g_apPool[POOL_SIZE];
uint32_t g_nPool = 0;

uint8_t* TakeWindow()
{
    {
        std::lock_guard<std::mutex> lock(g_poolMutex);
        if (g_nPool > 0)
            return g_apPool[--g_nPool];
    }
    return static_cast<uint8_t*>(malloc(WINDOW_SIZE));
}

File::~File()
{
    if (pWindow == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(g_poolMutex);
        if (g_nPool < POOL_SIZE) {
            g_apPool[g_nPool++] = pWindow;
            return;
        }
    }
    free(pWindow);
}

// The lock of one file's slot, taken and released without a system call
// or a library call: every file service takes it, and a file is rarely
// used by two threads at once. A thread that finds it held yields until
// it is free.
class SlotLock {
public:
    void lock()
    {
        while (m_fHeld.exchange(true, std::memory_order_acquire)) {
            while (m_fHeld.load(std::memory_order_relaxed))
                std::this_thread::yield();
        }
    }
    void unlock() { m_fHeld.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_fHeld{false};
};

struct alignas(64) Slot {  // a cache line each: no false sharing between files
    SlotLock mutex;        // guards the slot and its file
    uint32_t nGeneration = 1;
    File* pFile = nullptr;  // owned; null while the slot is free
};

Slot g_aSlots[SLOT_COUNT];  // slot 0 unused

std::mutex g_mutex;  // the free slots and the temporary file list
// Free slots, first-in first-out, so that a stale handle stays detectable
// for as long as possible.
uint32_t g_anFreeSlots[SLOT_COUNT];
uint32_t g_nFreeHead = 0;
uint32_t g_nFreeCount = 0;
bool g_fSlotsReady = false;
uint32_t g_nOpenFiles = 0;
std::set<std::string> g_tempFiles;

// Temporary files not yet on disk, open or closed, oldest first. An open
// one is the file of its handle (its slot's lock guards it); a closed one
// is owned here, waiting for its delete.
struct MemoryTemp {
    std::string sName;
    File* pFile;
    FileHandle hFile;  // 0 once closed
};
std::vector<MemoryTemp> g_memoryTemps;  // guarded by g_mutex
std::atomic<size_t> g_nMemoryTemps{0};  // its size, for a look without the lock

// Takes an entry off the list, under g_mutex; the count follows.
std::vector<MemoryTemp>::iterator EraseMemoryTemp(std::vector<MemoryTemp>::iterator it)
{
    it = g_memoryTemps.erase(it);
    g_nMemoryTemps.store(g_memoryTemps.size(), std::memory_order_relaxed);
    return it;
}

Status StatusFromErrno(int nErrno, Status nDefault = VM_ERR_IO)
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

Status Register(File* pFile, FileHandle* phFile)
{
    uint32_t nSlot;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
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

// Runs fn on the open file under its slot's lock; stale handles are misuse.
template <typename Fn>
Status WithFile(FileHandle hFile, const char* pszOp, Fn fn)
{
    uint32_t nSlot = hFile & SLOT_MASK;
    if (nSlot != 0) {
        Slot& slot = g_aSlots[nSlot];
        std::lock_guard<SlotLock> lock(slot.mutex);
        if (slot.pFile != nullptr && slot.nGeneration == (hFile >> SLOT_BITS))
            return fn(slot.pFile);
    }
    ReportBadHandle(pszOp, hFile);
    return VM_ERR_BAD_FILE_HANDLE;
}

// pwrite of all n bytes.
Status WriteAllAt(int fd, const uint8_t* p, size_t n, uint64_t dwAt)
{
    while (n > 0) {
        ssize_t k = pwrite(fd, p, n, static_cast<off_t>(dwAt));
        if (k < 0) {
            if (errno == EINTR)
                continue;
            return StatusFromErrno(errno, VM_ERR_WRITE_FAILED);
        }
        if (k == 0)
            return VM_ERR_WRITE_FAILED;
        p += k;
        n -= static_cast<size_t>(k);
        dwAt += static_cast<uint64_t>(k);
    }
    return 0;
}

// pread of up to n bytes; *pnRead is what arrived before the end.
Status ReadAt(int fd, uint8_t* p, size_t n, uint64_t dwAt, size_t* pnRead)
{
    size_t nDone = 0;
    while (nDone < n) {
        ssize_t k = pread(fd, p + nDone, n - nDone, static_cast<off_t>(dwAt + nDone));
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
                             pFile->dwWinStart + pFile->anRunLo[i]);
    uint64_t dwEnd = pFile->dwWinStart + pFile->anRunHi[pFile->nRuns - 1];
    if (nStatus == 0 && dwEnd > pFile->dwDiskSize)
        pFile->dwDiskSize = dwEnd;
    pFile->nRuns = 0;
    if (nStatus != 0)
        pFile->nWinLen = 0;
    return nStatus;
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

// Reserves [dwLo, dwHi) on disk; returns the errno (0 on success). Bytes
// past the file's end on disk get zeros written: the system accounts their
// space at that write (it fails there when the disk is full), and a file
// whose blocks were never allocated is far cheaper to truncate and delete
// than one that fallocate gave blocks. Bytes below the end on disk hold
// data already and are left alone.
int ReserveRange(File* pFile, uint64_t dwLo, uint64_t dwHi)
{
    if (dwHi > ZERO_RESERVE_LIMIT) {
        // A large file: zeros would cost a copy of the whole file more;
        // its blocks are reserved without changing its size where the
        // system offers that, else by posix_fallocate.
#if defined(FALLOC_FL_KEEP_SIZE)
        int nErr = 0;
        while (fallocate(pFile->fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(dwLo), static_cast<off_t>(dwHi - dwLo)) !=
               0) {
            nErr = errno;
            if (nErr != EINTR)
                break;
            nErr = 0;
        }
        if (nErr == 0)
            pFile->fBlocksPastEnd = true;
        if (nErr != EOPNOTSUPP && nErr != ENOSYS)
            return nErr;
#endif
        int nPosixErr = posix_fallocate(pFile->fd, static_cast<off_t>(dwLo), static_cast<off_t>(dwHi - dwLo));
        if (nPosixErr == 0 && dwHi > pFile->dwDiskSize)
            pFile->dwDiskSize = dwHi;
        return nPosixErr;
    }
    if (dwLo < pFile->dwDiskSize) {
        // Below the end on disk: a hole (the file grown by SetSize, or a
        // gap left by a write past the end) needs blocks; fallocate gives
        // them and leaves bytes that are there alone.
        uint64_t dwTo = dwHi < pFile->dwDiskSize ? dwHi : pFile->dwDiskSize;
        int nErr = posix_fallocate(pFile->fd, static_cast<off_t>(dwLo), static_cast<off_t>(dwTo - dwLo));
        if (nErr != 0)
            return nErr;
    }
    static const uint8_t s_abZeros[ZERO_BLOCK] = {};
    uint64_t dwAt = dwLo > pFile->dwDiskSize ? dwLo : pFile->dwDiskSize;
    while (dwAt < dwHi) {
        struct iovec aIov[ZERO_IOVECS];
        int nIov = 0;
        for (uint64_t dw = dwAt; dw < dwHi && nIov < static_cast<int>(ZERO_IOVECS); dw += ZERO_BLOCK, ++nIov) {
            aIov[nIov].iov_base = const_cast<uint8_t*>(s_abZeros);
            aIov[nIov].iov_len = dwHi - dw < ZERO_BLOCK ? static_cast<size_t>(dwHi - dw) : ZERO_BLOCK;
        }
        ssize_t k = pwritev(pFile->fd, aIov, nIov, static_cast<off_t>(dwAt));
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return k < 0 ? errno : ENOSPC;
        dwAt += static_cast<uint64_t>(k);
        if (dwAt > pFile->dwDiskSize)
            pFile->dwDiskSize = dwAt;
    }
    return 0;
}

// The process's file size limit (RLIMIT_FSIZE), or UINT64_MAX.
uint64_t FileSizeLimit()
{
    struct rlimit lim;
    if (getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
        return static_cast<uint64_t>(lim.rlim_cur);
    return UINT64_MAX;
}

// Makes sure the bytes [dwFrom, dwTo) can be written back later: reserves
// disk space ahead, exactly what is needed when the space ahead cannot be
// had.
Status Reserve(File* pFile, uint64_t dwFrom, uint64_t dwTo)
{
    if (dwTo <= pFile->dwReserved)
        return 0;
    // From the reserved end when the write is near it (the gap may be
    // written back with the window), else from the write: a write far past
    // the end leaves a hole, which needs no space.
    uint64_t dwLo = pFile->dwReserved;
    if (dwFrom > dwLo + WINDOW_SIZE)
        dwLo = dwFrom;
    // Ahead by half of what the file needs so far: few calls for a large
    // file, little to release at close for a small one.
    uint64_t dwAhead = dwTo / 2;
    uint64_t dwMaxAhead = dwTo + MAX_RESERVE_AHEAD > ZERO_RESERVE_LIMIT ? MAX_FALLOCATE_AHEAD : MAX_RESERVE_AHEAD;
    if (dwAhead > dwMaxAhead)
        dwAhead = dwMaxAhead;
    uint64_t dwHi = (dwTo + dwAhead + RESERVE_GRANULE - 1) / RESERVE_GRANULE * RESERVE_GRANULE;
    if (dwHi > MAX_FILE_SIZE)
        dwHi = MAX_FILE_SIZE;
    // Never reserve past the process's file size limit: the system would
    // answer with SIGXFSZ for bytes nobody asked to write. Bytes that are
    // asked for past it are refused here, without the signal.
    const uint64_t dwLimit = FileSizeLimit();
    if (dwTo > dwLimit)
        return VM_ERR_FILE_TOO_LARGE;
    if (dwHi > dwLimit)
        dwHi = dwLimit;
    int nErr = ReserveRange(pFile, dwLo, dwHi);
    if (nErr != 0 && nErr != EINVAL && nErr != EOPNOTSUPP && dwHi > dwTo) {
        dwHi = dwTo;
        nErr = ReserveRange(pFile, dwLo, dwHi);
    }
    if (nErr == EINVAL || nErr == EOPNOTSUPP)
        return 0;  // the file system cannot reserve; the write-back reports
    if (nErr != 0)
        return StatusFromErrno(nErr, VM_ERR_WRITE_FAILED);
    pFile->dwReserved = dwHi;
    return 0;
}

// ftruncate, again when interrupted: 0, or the status of the failure.
Status Truncate(int fd, uint64_t dwSize)
{
    while (ftruncate(fd, static_cast<off_t>(dwSize)) != 0) {
        if (errno != EINTR)
            return StatusFromErrno(errno, VM_ERR_WRITE_FAILED);
    }
    return 0;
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
    if (pFile->dwDiskSize <= pFile->dwSize)
        return 0;
    // One zero byte, unless the file size limit is 0 (a byte at 0 would
    // then raise SIGXFSZ).
    const uint64_t dwKeep = pFile->dwSize > 0 ? pFile->dwSize : FileSizeLimit() > 0 ? 1 : 0;
    Status nStatus = Truncate(pFile->fd, dwKeep);
    if (nStatus != 0)
        return nStatus;
    if (dwKeep > pFile->dwSize) {
        static const uint8_t s_bZero = 0;
        nStatus = WriteAllAt(pFile->fd, &s_bZero, 1, 0);
        if (nStatus != 0)
            return nStatus;
    }
    pFile->dwDiskSize = dwKeep;
    if (pFile->dwReserved > dwKeep)
        pFile->dwReserved = dwKeep;
    return 0;
}

// Writes an in-memory temporary file to disk under its name, made as a
// temporary file is (new, mode 0600); from then on it is an ordinary file.
// On failure nothing is left on disk, the file stays in memory and the
// status says why.
Status Spill(File* pFile, const std::string& sName)
{
    if (pFile->dwSize > FileSizeLimit())
        return VM_ERR_FILE_TOO_LARGE;
    int fd;
    do {
        fd = open(sName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return StatusFromErrno(errno);
    Status nStatus = WriteAllAt(fd, pFile->pWindow, static_cast<size_t>(pFile->dwSize), 0);
    if (nStatus != 0) {
        close(fd);
        (void)unlink(sName.c_str());
        return nStatus;
    }
    pFile->fd = fd;
    pFile->fInMemory = false;
    pFile->dwDiskSize = pFile->dwReserved = pFile->dwSize;
    return 0;
}

// Spill for an open file, under its slot's lock: it leaves the list.
Status SpillOpenTemp(File* pFile)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto it = g_memoryTemps.begin(); it != g_memoryTemps.end(); ++it) {
        if (it->pFile != pFile)
            continue;
        Status nStatus = Spill(pFile, it->sName);
        if (nStatus == 0) {
            EraseMemoryTemp(it);
        }
        return nStatus;
    }
    return VM_ERR_IO;  // every in-memory file is listed
}

// Makes the in-memory file hold nSize bytes; new bytes are zeros.
void SetMemorySize(File* pFile, uint64_t dwSize)
{
    if (dwSize > pFile->dwSize)
        memset(pFile->pWindow + pFile->dwSize, 0, static_cast<size_t>(dwSize - pFile->dwSize));
    pFile->dwSize = dwSize;
    pFile->nWinLen = static_cast<uint32_t>(dwSize);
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
            pFile->dwPos += static_cast<uint64_t>(k);
        }
        return 0;
    }
    if (pFile->dwPos + nCount > pFile->dwSize)
        return VM_ERR_END_OF_FILE;
    // The common case first: all in the window.
    uint64_t dwPos = pFile->dwPos;
    if (dwPos >= pFile->dwWinStart && dwPos + nCount <= pFile->dwWinStart + pFile->nWinLen) {
        memcpy(pDest, pFile->pWindow + (dwPos - pFile->dwWinStart), nCount);
        pFile->dwPos += nCount;
        return 0;
    }
    uint32_t nLeft = nCount;
    while (nLeft > 0) {
        if (dwPos >= pFile->dwWinStart && dwPos < pFile->dwWinStart + pFile->nWinLen) {
            uint32_t nAt = static_cast<uint32_t>(dwPos - pFile->dwWinStart);
            uint32_t n = pFile->nWinLen - nAt;
            if (n > nLeft)
                n = nLeft;
            memcpy(pDest, pFile->pWindow + nAt, n);
            pDest += n;
            dwPos += n;
            nLeft -= n;
            continue;
        }
        Status nStatus = Flush(pFile);
        if (nStatus != 0)
            return nStatus;
        size_t nRead = 0;
        if (nLeft >= WINDOW_SIZE) {
            nStatus = ReadAt(pFile->fd, pDest, nLeft, dwPos, &nRead);
            if (nStatus != 0)
                return nStatus;
            if (nRead < nLeft)
                return VM_ERR_END_OF_FILE;
            dwPos += nLeft;
            nLeft = 0;
            break;
        }
        pFile->dwWinStart = dwPos;
        pFile->nWinLen = 0;
        // Only what the file holds: a window past its end would cost a
        // second system call to learn that.
        uint64_t dwFill = pFile->dwSize - dwPos;
        if (dwFill > WINDOW_SIZE)
            dwFill = WINDOW_SIZE;
        nStatus = ReadAt(pFile->fd, pFile->pWindow, static_cast<size_t>(dwFill), dwPos, &nRead);
        if (nStatus != 0)
            return nStatus;
        if (nRead == 0)
            return VM_ERR_END_OF_FILE;  // the file shrank behind our back
        pFile->nWinLen = static_cast<uint32_t>(nRead);
    }
    pFile->dwPos = dwPos;
    return 0;
}

Status DoWrite(File* pFile, const uint8_t* pSource, uint32_t nCount)
{
    if (!pFile->fWritable)
        return VM_ERR_ACCESS_DENIED;
    if (pFile->dwPos + nCount > MAX_FILE_SIZE)
        return VM_ERR_FILE_TOO_LARGE;
    if (nCount == 0)
        return 0;
    if (pFile->fInMemory) {
        const uint64_t dwTo = pFile->dwPos + nCount;
        if (dwTo <= WINDOW_SIZE) {
            // A gap before the bytes reads as zeros, as on disk.
            if (pFile->dwPos > pFile->dwSize)
                SetMemorySize(pFile, pFile->dwPos);
            memcpy(pFile->pWindow + pFile->dwPos, pSource, nCount);
            pFile->dwPos = dwTo;
            if (dwTo > pFile->dwSize) {
                pFile->dwSize = dwTo;
                pFile->nWinLen = static_cast<uint32_t>(dwTo);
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
            pFile->dwPos += static_cast<uint64_t>(k);
        }
        if (pFile->dwPos > pFile->dwSize)
            pFile->dwSize = pFile->dwPos;
        return 0;
    }
    uint64_t dwEnd = pFile->dwPos + nCount;
    Status nStatus = pFile->dwPos > pFile->dwSize ? DropStaleTail(pFile) : Status(0);
    if (nStatus == 0)
        nStatus = Reserve(pFile, pFile->dwPos, dwEnd);
    if (nStatus != 0)
        return nStatus;
    uint64_t dwPos = pFile->dwPos;
    uint32_t nLeft = nCount;
    while (nLeft > 0) {
        // The window takes any bytes within its capacity; otherwise it
        // moves here. Rows written out of order (an interlaced image)
        // thus stay in the window too, as runs of their own.
        if (dwPos < pFile->dwWinStart || dwPos >= pFile->dwWinStart + WINDOW_SIZE) {
            nStatus = Flush(pFile);
            if (nStatus != 0)
                return nStatus;
            pFile->dwWinStart = dwPos;
            pFile->nWinLen = 0;
        }
        uint32_t nAt = static_cast<uint32_t>(dwPos - pFile->dwWinStart);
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
        dwPos += n;
        nLeft -= n;
    }
    pFile->dwPos = dwPos;
    if (dwPos > pFile->dwSize)
        pFile->dwSize = dwPos;
    return 0;
}

Status DoSetSize(File* pFile, uint32_t dwSize)
{
    if (!pFile->fWritable)
        return VM_ERR_ACCESS_DENIED;
    if (!pFile->fRegular)
        return VM_ERR_BAD_ARGUMENT;
    // A file on disk grown past the file size limit: ftruncate would raise
    // SIGXFSZ. Refused before anything changes (also before a spill).
    if (dwSize > pFile->dwSize && !(pFile->fInMemory && dwSize <= WINDOW_SIZE) && dwSize > FileSizeLimit())
        return VM_ERR_FILE_TOO_LARGE;
    if (pFile->fInMemory) {
        if (dwSize <= WINDOW_SIZE) {
            SetMemorySize(pFile, dwSize);
            return 0;
        }
        Status nStatus = SpillOpenTemp(pFile);
        if (nStatus != 0)
            return nStatus;
    }
    Status nStatus = Flush(pFile);
    if (nStatus == 0 && dwSize > pFile->dwSize)
        nStatus = DropStaleTail(pFile);
    if (nStatus != 0)
        return nStatus;
    // Growing leaves a hole (read as zeros) and reserves nothing: a later
    // write into it reserves its own bytes, as any write does.
    nStatus = Truncate(pFile->fd, dwSize);
    if (nStatus != 0)
        return nStatus;
    pFile->dwSize = dwSize;
    pFile->dwDiskSize = dwSize;
    pFile->fStaleTail = false;
    if (pFile->dwReserved > dwSize)
        pFile->dwReserved = dwSize;
    pFile->nWinLen = 0;
    return 0;
}

// Flushes, trims the reservation and closes the descriptor.
Status DoClose(File* pFile)
{
    if (pFile->fInMemory)
        return 0;  // kept for its delete (KeepClosedTemp)
    Status nStatus = 0;
    if (pFile->fRegular && pFile->fWritable) {
        nStatus = Flush(pFile);
        if (pFile->dwDiskSize > pFile->dwSize || pFile->fBlocksPastEnd) {  // reservations or old bytes past the end
            Status nCut = Truncate(pFile->fd, pFile->dwSize);
            if (nStatus == 0)
                nStatus = nCut;
        }
    }
    if (close(pFile->fd) != 0 && nStatus == 0 && errno != EINTR)
        nStatus = StatusFromErrno(errno, VM_ERR_WRITE_FAILED);
    pFile->fd = -1;
    return nStatus;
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

// Puts the in-memory temporary file of this name (if there is one) on disk,
// so that a service that names it finds it there.
Status SpillNamed(const char* pszName)
{
    if (g_nMemoryTemps.load(std::memory_order_relaxed) == 0)
        return 0;
    FileHandle hOpen = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (auto it = g_memoryTemps.begin(); it != g_memoryTemps.end(); ++it) {
            if (it->sName != pszName)
                continue;
            if (it->hFile != 0) {
                hOpen = it->hFile;
                break;
            }
            Status nStatus = Spill(it->pFile, it->sName);
            if (nStatus == 0) {
                delete it->pFile;
                EraseMemoryTemp(it);
            }
            return nStatus;
        }
    }
    if (hOpen == 0)
        return 0;
    // Open: under its slot's lock, as every service on it (a close in
    // between has made it a waiting one, found by the next look).
    Slot& slot = g_aSlots[hOpen & SLOT_MASK];
    {
        std::lock_guard<SlotLock> lock(slot.mutex);
        if (slot.pFile != nullptr && slot.nGeneration == (hOpen >> SLOT_BITS))
            return slot.pFile->fInMemory ? SpillOpenTemp(slot.pFile) : Status(0);
    }
    return SpillNamed(pszName);
}

// Opens (or creates) a file with open(2) flags and registers it.
Status OpenFile(const char* pszName, int nFlags, mode_t nMode, bool fWritable, FileHandle* phFile, bool fEmpty = false)
{
    if (pszName == nullptr || phFile == nullptr)
        return VM_ERR_BAD_ARGUMENT;
    if (pszName[0] == '\0')
        return VM_ERR_FILE_NOT_FOUND;
    Status nSpilled = SpillNamed(pszName);
    if (nSpilled != 0)
        return nSpilled;
    // Without blocking: opening a FIFO that has no writer would otherwise
    // wait for one for ever. A non-regular file gets its blocking mode
    // back below (when it may be used at all).
    int fd;
    do {
        fd = open(pszName, nFlags | O_CLOEXEC | OPEN_NO_WAIT, nMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno == ENXIO ? Status(VM_ERR_NOT_A_FILE) : StatusFromErrno(errno);  // a socket, say
    struct stat st;
    if (fstat(fd, &st) != 0) {
        Status nStatus = StatusFromErrno(errno);
        close(fd);
        return nStatus;
    }
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        return VM_ERR_IS_FOLDER;
    }
    if (!S_ISREG(st.st_mode)) {
        // An input must be read as a file: its size known, its blocks
        // reachable by seeking. A FIFO, socket or device is refused for
        // reading; one opened for writing (a device such as /dev/full)
        // is written straight through, blocking as usual.
        bool fUsable = fWritable;
#if !defined(_WIN32)
        const int nFlagsNow = fUsable ? fcntl(fd, F_GETFL) : -1;
        fUsable = fUsable && nFlagsNow >= 0 && fcntl(fd, F_SETFL, nFlagsNow & ~O_NONBLOCK) == 0;
#endif
        if (!fUsable) {
            close(fd);
            return VM_ERR_NOT_A_FILE;
        }
    }
    File* pFile = new File;
    pFile->fd = fd;
    pFile->fWritable = fWritable;
    pFile->fRegular = S_ISREG(st.st_mode);
    Status nStatus = 0;
    if (pFile->fRegular) {
        pFile->dwSize = pFile->dwDiskSize = pFile->dwReserved = static_cast<uint64_t>(st.st_size);
        // Bytes past the file size limit cannot be written, even over old
        // ones (the system raises SIGXFSZ for a write at or past it): they
        // count as not reserved, so that a write there is refused first.
        if (fWritable && st.st_size > 0) {
            const uint64_t dwLimit = FileSizeLimit();
            if (pFile->dwReserved > dwLimit)
                pFile->dwReserved = dwLimit;
        }
        if (fEmpty && st.st_size > 0) {
            pFile->dwSize = 0;  // the bytes on disk are written, so reserved
            pFile->fStaleTail = true;
            if (!KeepsBlocks(st))
                nStatus = DropStaleTail(pFile);
        }
        if (nStatus == 0 && pFile->dwDiskSize > MAX_FILE_SIZE)
            nStatus = VM_ERR_FILE_TOO_LARGE;
        else if (nStatus == 0 && (pFile->pWindow = TakeWindow()) == nullptr)
            nStatus = VM_ERR_NO_MEMORY;
    }
    if (nStatus == 0)
        nStatus = Register(pFile, phFile);
    if (nStatus != 0) {
        if (fEmpty && pFile->fRegular && ftruncate(fd, 0) != 0) {
            // emptied as far as it goes; the status says why the open failed
        }
        close(fd);
        delete pFile;
    }
    return nStatus;
}

// A closed in-memory temporary file waits in the list for its delete,
// under g_mutex. Past MAX_WAITING_TEMPS waiting, the oldest go to disk (one
// that cannot stays in memory).
void KeepClosedTemp(File* pFile)
{
    size_t nWaiting = 0;
    for (MemoryTemp& temp : g_memoryTemps) {
        if (temp.pFile == pFile)
            temp.hFile = 0;
        if (temp.hFile == 0)
            ++nWaiting;
    }
    for (auto it = g_memoryTemps.begin(); nWaiting > MAX_WAITING_TEMPS && it != g_memoryTemps.end();) {
        if (it->hFile != 0 || Spill(it->pFile, it->sName) != 0) {
            ++it;
            continue;
        }
        delete it->pFile;
        it = EraseMemoryTemp(it);
        --nWaiting;
    }
}

// Deletes a file by name: a waiting in-memory temporary file is dropped;
// an open one goes to disk first, so that its handle keeps working once
// the name is gone, as on any file.
Status DeleteNamed(const char* pszName)
{
    if (g_nMemoryTemps.load(std::memory_order_relaxed) != 0) {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (auto it = g_memoryTemps.begin(); it != g_memoryTemps.end(); ++it) {
            if (it->hFile != 0 || it->sName != pszName)
                continue;
            delete it->pFile;
            EraseMemoryTemp(it);
            g_tempFiles.erase(pszName);
            return 0;
        }
    }
    Status nStatus = SpillNamed(pszName);
    if (nStatus == 0 && unlink(pszName) != 0)
        nStatus = StatusFromErrno(errno);
    if (nStatus == 0 || nStatus == VM_ERR_FILE_NOT_FOUND) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_tempFiles.erase(pszName);
    }
    return nStatus;
}

// A temporary file lives until it is deleted: the waiting ones still in
// memory when the process ends go to disk. (An open file's buffered bytes,
// in memory or not, end with the process, as without a close they always
// have.)
struct SpillAtExit {
    ~SpillAtExit()
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (MemoryTemp& temp : g_memoryTemps) {
            if (temp.hFile == 0) {
                (void)Spill(temp.pFile, temp.sName);
                delete temp.pFile;
            }
        }
        g_memoryTemps.clear();
    }
} g_spillAtExit;

// ---- typed records ---------------------------------------------------------

// The on-disk form of each type code: its fields, in order. A positive
// width is a little-endian integer of that many bytes; a negative one is
// a byte array of that many bytes.
struct TypedForm {
    uint16_t nTypeCode;
    uint32_t nSize;
    int8_t anFields[16];  // 0 ends the list
};

const TypedForm g_aTypedForms[] = {
    {166, 28, {2, 4, 2, 2, -12, 2, 1, 1, -2}},                  // GraphicRecord
    {162, 38, {2, 4, 2, 2, -6, 2, 4, 2, 2, 2, 2, 2, 2, 2, 2}},  // BitmapHeaderRecord
    {541, 10, {2, 4, 2, 2}},                                    // TransparencyRecord
    {164, 6, {2, 4}},                                           // ColorTableRecord
    {165, 6, {2, 4}},                                           // PatternTableRecord
    {705, 28, {2, 4, 2, 2, 2, 4, 4, -8}},                       // ImageHeaderRecord
    {706, 10, {2, 4, 2, 2}},                                    // ImageSegmentRecord
};

const TypedForm* FindForm(uint16_t nTypeCode)
{
    for (const TypedForm& form : g_aTypedForms) {
        if (form.nTypeCode == nTypeCode)
            return &form;
    }
    return nullptr;
}

// Encodes one record from its in-memory (native) form to the disk form.
void EncodeRecord(const TypedForm& form, const uint8_t* pIn, uint8_t* pOut)
{
    for (int8_t nField : form.anFields) {
        if (nField == 0)
            break;
        if (nField < 0) {
            memcpy(pOut, pIn, static_cast<size_t>(-nField));
            pIn += -nField;
            pOut += -nField;
            continue;
        }
        uint32_t dw = 0;
        if (nField == 1) {
            dw = *pIn;
        } else if (nField == 2) {
            uint16_t w;
            memcpy(&w, pIn, 2);
            dw = w;
        } else {
            memcpy(&dw, pIn, 4);
        }
        for (int i = 0; i < nField; ++i)
            pOut[i] = static_cast<uint8_t>(dw >> (8 * i));
        pIn += nField;
        pOut += nField;
    }
}

}  // namespace

namespace vm {

Status FileOpenRead(const char* pszName, FileHandle* phFile)
{
    return OpenFile(pszName, O_RDONLY, 0, false, phFile);
}

Status FileClose(FileHandle hFile)
{
    uint32_t nSlot = hFile & SLOT_MASK;
    File* pFile = nullptr;
    Status nStatus = 0;
    if (nSlot != 0) {
        Slot& slot = g_aSlots[nSlot];
        std::lock_guard<SlotLock> lock(slot.mutex);
        if (slot.pFile != nullptr && slot.nGeneration == (hFile >> SLOT_BITS)) {
            pFile = slot.pFile;
            nStatus = DoClose(pFile);
            slot.pFile = nullptr;
            slot.nGeneration = (slot.nGeneration + 1) & GENERATION_MASK;
            if (slot.nGeneration == 0)
                slot.nGeneration = 1;
        }
    }
    if (pFile == nullptr) {
        ReportBadHandle("HostFileClose", hFile);
        return VM_ERR_BAD_FILE_HANDLE;
    }
    const bool fKeep = pFile->fInMemory;
    if (!fKeep)
        delete pFile;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (fKeep)
        KeepClosedTemp(pFile);
    g_anFreeSlots[(g_nFreeHead + g_nFreeCount) % SLOT_COUNT] = nSlot;
    ++g_nFreeCount;
    --g_nOpenFiles;
    return nStatus;
}

Status FileSize(FileHandle hFile, uint32_t* pdwSize)
{
    if (pdwSize == nullptr)
        return VM_ERR_BAD_ARGUMENT;
    return WithFile(hFile, "HostFileSize", [&](File* pFile) {
        *pdwSize = static_cast<uint32_t>(pFile->dwSize);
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
        pFile->dwPos = dwPosition;
        return Status(0);
    });
}

Status FileFlush(FileHandle hFile)
{
    return WithFile(hFile, "flush", [&](File* pFile) { return pFile->fRegular ? Flush(pFile) : Status(0); });
}

Status FileTell(FileHandle hFile, uint32_t* pdwPosition)
{
    return WithFile(hFile, "position query", [&](File* pFile) {
        *pdwPosition = static_cast<uint32_t>(pFile->dwPos);
        return Status(0);
    });
}

Status FileRead(FileHandle hFile, void* pBuffer, uint32_t nCount)
{
    if (pBuffer == nullptr && nCount != 0)
        return VM_ERR_BAD_ARGUMENT;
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

void AddFilesHeld(VmHeld* pHeld)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    pHeld->nOpenFiles += g_nOpenFiles;
    pHeld->nTempFiles += static_cast<uint32_t>(g_tempFiles.size());
}

}  // namespace vm

std::vector<std::string> VmLiveTempFiles()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return std::vector<std::string>(g_tempFiles.begin(), g_tempFiles.end());
}

uint32_t VmDeleteLiveTempFiles()
{
    std::set<std::string> names;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        names.swap(g_tempFiles);
    }
    for (const std::string& sName : names)
        (void)DeleteNamed(sName.c_str());
    return static_cast<uint32_t>(names.size());
}

// ---- the public entry points -------------------------------------------------

namespace {

std::string Quote(const char* psz)
{
    return psz ? std::string("\"") + psz + "\"" : std::string("null");
}

}  // namespace

extern "C" Status HOST_API HostFileCreate(const char* pszName, int32_t nMode, FileHandle* phFile)
{
    Status nStatus = 0;
    bool fInjected = vm::EnterFailable(VM_OP_HostFileCreate, &nStatus);
    if (!fInjected)
        nStatus =
            nMode != 1 ? Status(VM_ERR_BAD_ARGUMENT) : OpenFile(pszName, O_RDWR | O_CREAT, 0666, true, phFile, true);
    if (vm::Tracing())
        vm::Trace(VM_OP_HostFileCreate,
                  "name=" + Quote(pszName) + " mode=" + std::to_string(nMode) +
                      (nStatus == 0 ? " -> " + vm::Hex(*phFile) : std::string()),
                  nStatus, fInjected);
    return nStatus;
}

extern "C" Status HOST_API HostFileOpen(const char* pszName, FileHandle* phFile)
{
    Status nStatus = 0;
    bool fInjected = vm::EnterFailable(VM_OP_HostFileOpen, &nStatus);
    if (!fInjected)
        nStatus = OpenFile(pszName, O_RDWR, 0, true, phFile);
    if (vm::Tracing())
        vm::Trace(VM_OP_HostFileOpen,
                  "name=" + Quote(pszName) + (nStatus == 0 ? " -> " + vm::Hex(*phFile) : std::string()), nStatus,
                  fInjected);
    return nStatus;
}

extern "C" Status HOST_API HostFileOpenRead(const char* pszName, FileHandle* phFile)
{
    Status nStatus = 0;
    bool fInjected = vm::EnterFailable(VM_OP_HostFileOpenRead, &nStatus);
    if (!fInjected)
        nStatus = vm::FileOpenRead(pszName, phFile);
    if (vm::Tracing())
        vm::Trace(VM_OP_HostFileOpenRead,
                  "name=" + Quote(pszName) + (nStatus == 0 ? " -> " + vm::Hex(*phFile) : std::string()), nStatus,
                  fInjected);
    return nStatus;
}

extern "C" Status HOST_API HostFileClose(FileHandle hFile)
{
    Status nStatus = 0;
    bool fInjected = vm::EnterFailable(VM_OP_HostFileClose, &nStatus);
    // The handle is released even when a failure is injected: a caller
    // cannot retry a close, and the real close(2) releases the descriptor
    // on failure too. The injected status replaces the real one.
    Status nReal = vm::FileClose(hFile);
    if (!fInjected)
        nStatus = nReal;
    if (vm::Tracing())
        vm::Trace(VM_OP_HostFileClose, "file=" + vm::Hex(hFile), nStatus, fInjected);
    return nStatus;
}

extern "C" Status HOST_API HostFileSize(FileHandle hFile, uint32_t* pdwSize)
{
    Status nStatus = 0;
    bool fInjected = vm::EnterFailable(VM_OP_HostFileSize, &nStatus);
    if (!fInjected)
        nStatus = vm::FileSize(hFile, pdwSize);
    if (vm::Tracing())
        vm::Trace(VM_OP_HostFileSize,
                  "file=" + vm::Hex(hFile) + (nStatus == 0 ? " -> " + std::to_string(*pdwSize) : std::string()),
                  nStatus, fInjected);
    return nStatus;
}

extern "C" Status HOST_API HostFileSeek(FileHandle hFile, uint32_t dwPosition)
{
    Status nStatus = 0;
    bool fInjected = vm::EnterFailable(VM_OP_HostFileSeek, &nStatus);
    if (!fInjected)
        nStatus = vm::FileSeek(hFile, dwPosition);
    if (vm::Tracing())
        vm::Trace(VM_OP_HostFileSeek, "file=" + vm::Hex(hFile) + " pos=" + std::to_string(dwPosition), nStatus,
                  fInjected);
    return nStatus;
}

extern "C" Status HOST_API HostFileRead(FileHandle hFile, void* pBuffer, uint32_t nCount)
{
    Status nStatus = 0;
    bool fInjected = vm::EnterFailable(VM_OP_HostFileRead, &nStatus);
    if (!fInjected)
        nStatus = vm::FileRead(hFile, pBuffer, nCount);
    if (vm::Tracing())
        vm::Trace(VM_OP_HostFileRead, "file=" + vm::Hex(hFile) + " count=" + std::to_string(nCount), nStatus,
                  fInjected);
    return nStatus;
}

extern "C" Status HOST_API HostFileWrite(FileHandle hFile, const void* pBytes, uint32_t nCount)
{
    Status nStatus = 0;
    bool fInjected = vm::EnterFailable(VM_OP_HostFileWrite, &nStatus);
    if (!fInjected)
        nStatus = vm::FileWrite(hFile, pBytes, nCount);
    if (vm::Tracing())
        vm::Trace(VM_OP_HostFileWrite, "file=" + vm::Hex(hFile) + " count=" + std::to_string(nCount), nStatus,
                  fInjected);
    return nStatus;
}

extern "C" Status HOST_API HostFileSetSize(FileHandle hFile, uint32_t dwSize)
{
    Status nStatus = 0;
    bool fInjected = vm::EnterFailable(VM_OP_HostFileSetSize, &nStatus);
    if (!fInjected)
        nStatus = WithFile(hFile, "HostFileSetSize", [&](File* pFile) { return DoSetSize(pFile, dwSize); });
    if (vm::Tracing())
        vm::Trace(VM_OP_HostFileSetSize, "file=" + vm::Hex(hFile) + " size=" + std::to_string(dwSize), nStatus,
                  fInjected);
    return nStatus;
}

namespace {

Status CreateTempFile(const char* pszPrefix, char* pszName, int32_t nNameSize, FileHandle* phFile)
{
    if (pszName == nullptr || nNameSize <= 0 || phFile == nullptr)
        return VM_ERR_BAD_ARGUMENT;
    if (pszPrefix == nullptr)
        pszPrefix = "";
    if (strchr(pszPrefix, '/') != nullptr)
        return VM_ERR_BAD_ARGUMENT;
#if defined(_WIN32)
    const std::string sTempDir = vm::PlatformTempDir();
    const char* pszDir = sTempDir.c_str();
#else
    const char* pszDir = getenv("TMPDIR");
    if (pszDir == nullptr || pszDir[0] == '\0')
        pszDir = "/tmp";
#endif
    std::string sBase = pszDir;
    while (sBase.size() > 1 && sBase.back() == '/')
        sBase.pop_back();
    if (sBase != "/")
        sBase += '/';
    // The file is made on disk only when it is needed there (Spill), so
    // the folder is checked now: it must be a folder ("/." fails with
    // ENOTDIR on anything else) that takes new files.
    if (access((sBase + ".").c_str(), TEMP_FOLDER_ACCESS) != 0)
        return StatusFromErrno(errno);
    sBase += pszPrefix;
    constexpr size_t SUFFIX_LENGTH = 8;
    if (sBase.size() + SUFFIX_LENGTH + 1 > static_cast<size_t>(nNameSize))
        return VM_ERR_NAME_TOO_LONG;
    static const char s_szAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int nTry = 0; nTry < 100; ++nTry) {
        uint8_t ab[SUFFIX_LENGTH];
        if (getrandom(ab, sizeof ab, 0) != static_cast<ssize_t>(sizeof ab)) {
            static std::atomic<uint32_t> s_nCounter{0};
            uint64_t n = static_cast<uint64_t>(getpid()) * 2654435761u ^ s_nCounter.fetch_add(1) * 40503u ^
                         static_cast<uint64_t>(time(nullptr));
            for (size_t i = 0; i < SUFFIX_LENGTH; ++i, n = n * 6364136223846793005u + 1442695040888963407u)
                ab[i] = static_cast<uint8_t>(n >> 56);
        }
        std::string sPath = sBase;
        for (uint8_t b : ab)
            sPath += s_szAlphabet[b % 36];
        {
            // A name no temporary file of ours has. On disk the name is
            // taken at Spill, by a create that fails when it exists.
            std::lock_guard<std::mutex> lock(g_mutex);
            if (!g_tempFiles.insert(sPath).second)
                continue;
        }
        File* pFile = new File;
        pFile->fWritable = true;
        pFile->fRegular = true;
        pFile->fInMemory = true;
        Status nStatus = (pFile->pWindow = TakeWindow()) == nullptr ? Status(VM_ERR_NO_MEMORY) : Status(0);
        FileHandle hFile = 0;
        if (nStatus == 0)
            nStatus = Register(pFile, &hFile);
        std::lock_guard<std::mutex> lock(g_mutex);
        if (nStatus != 0) {
            g_tempFiles.erase(sPath);
            delete pFile;
            return nStatus;
        }
        g_memoryTemps.push_back(MemoryTemp{sPath, pFile, hFile});
        g_nMemoryTemps.store(g_memoryTemps.size(), std::memory_order_relaxed);
        memcpy(pszName, sPath.c_str(), sPath.size() + 1);
        *phFile = hFile;
        return 0;
    }
    return VM_ERR_IO;
}

}  // namespace

extern "C" Status HOST_API HostTempFileCreate(int32_t nDrive, const char* pszPrefix, int32_t nUnique, char* pszName,
                                              int32_t nNameSize, FileHandle* phFile)
{
    Status nStatus = 0;
    bool fInjected = vm::EnterFailable(VM_OP_HostTempFileCreate, &nStatus);
    if (!fInjected)
        nStatus = CreateTempFile(pszPrefix, pszName, nNameSize, phFile);
    if (vm::Tracing())
        vm::Trace(VM_OP_HostTempFileCreate,
                  "drive=" + std::to_string(nDrive) + " prefix=" + Quote(pszPrefix) +
                      " unique=" + std::to_string(nUnique) + " size=" + std::to_string(nNameSize) +
                      (nStatus == 0 ? " -> " + Quote(pszName) + " " + vm::Hex(*phFile) : std::string()),
                  nStatus, fInjected);
    return nStatus;
}

extern "C" Status HOST_API HostFileDelete(const char* pszName)
{
    Status nStatus = 0;
    bool fInjected = vm::EnterFailable(VM_OP_HostFileDelete, &nStatus);
    if (!fInjected) {
        nStatus = pszName == nullptr ? Status(VM_ERR_BAD_ARGUMENT) : DeleteNamed(pszName);
    }
    if (vm::Tracing())
        vm::Trace(VM_OP_HostFileDelete, "name=" + Quote(pszName), nStatus, fInjected);
    return nStatus;
}

extern "C" Status HOST_API HostWriteTyped(FileHandle hFile, uint16_t nTypeCode, const void* pRecord, int32_t nCount)
{
    Status nStatus = 0;
    bool fInjected = vm::EnterFailable(VM_OP_HostWriteTyped, &nStatus);
    if (!fInjected) {
        const TypedForm* pForm = FindForm(nTypeCode);
        if (pForm == nullptr) {
            nStatus = VM_ERR_BAD_TYPE_CODE;
        } else if (nCount < 1 || pRecord == nullptr) {
            nStatus = VM_ERR_BAD_ARGUMENT;
        } else if (static_cast<uint64_t>(pForm->nSize) * static_cast<uint64_t>(nCount) > MAX_FILE_SIZE) {
            nStatus = VM_ERR_FILE_TOO_LARGE;
        } else {
            uint32_t nTotal = pForm->nSize * static_cast<uint32_t>(nCount);
            uint8_t abSmall[256];
            std::vector<uint8_t> large;
            uint8_t* pOut = abSmall;
            if (nTotal > sizeof abSmall) {
                large.resize(nTotal);
                pOut = large.data();
            }
            const uint8_t* pIn = static_cast<const uint8_t*>(pRecord);
            for (int32_t i = 0; i < nCount; ++i)
                EncodeRecord(*pForm, pIn + static_cast<size_t>(i) * pForm->nSize,
                             pOut + static_cast<size_t>(i) * pForm->nSize);
            nStatus = vm::FileWrite(hFile, pOut, nTotal);
        }
    }
    if (vm::Tracing())
        vm::Trace(VM_OP_HostWriteTyped,
                  "file=" + vm::Hex(hFile) + " code=" + std::to_string(nTypeCode) + " count=" + std::to_string(nCount),
                  nStatus, fInjected);
    return nStatus;
}
