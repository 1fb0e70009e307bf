// The pieces the stand-in host's file services share across their sources
// (not installed). Who owns what:
//
//   file_table.cpp   the handle table, each slot's lock, opening and closing
//   file_window.cpp  a file's window with its dirty runs: reads, writes,
//                    seeks, sizes, write-back
//   disk_space.cpp   disk reservation, the file size limit, emptying an
//                    existing file
//   temp_files.cpp   temporary files: in memory, their move to an unnamed
//                    file on disk, their tracking until deleted
//   file_calls.cpp   the traced public entry points and typed records
//
// docs/host.md is the reference for what the services promise.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "velmora/internal.h"

namespace vm::files {

constexpr uint32_t WINDOW_SIZE = 512u << 10;     // 512 KiB per open file
constexpr uint32_t MAX_RUNS = 128;               // dirty runs per window
constexpr uint64_t MAX_FILE_SIZE = 0xFFFFFFFFu;  // 4 GiB - 1
constexpr uint64_t RESERVE_GRANULE = 4096;       // reservations end on a block
// A file this small has its new bytes reserved by writing them back at
// once (disk_space.cpp), not by fallocate.
constexpr uint64_t WRITE_BACK_LIMIT = 16u << 10;

// One open file. Positions and sizes are 64-bit inside, so that a check
// against MAX_FILE_SIZE never wraps.
struct File {
    int fd = -1;
    bool fWritable = false;
    bool fRegular = false;
    uint64_t qwPos = 0;           // next transfer
    uint64_t qwSize = 0;          // logical size, buffered writes included
    uint64_t qwDiskSize = 0;      // size of the file on disk (reserved zeros included)
    uint64_t qwReserved = 0;      // bytes below this are backed by disk space
    bool fBlocksPastEnd = false;  // fallocate reserved blocks past the size on disk
    bool fNoKeepSize = false;     // the file system cannot reserve without growing the file
    uint32_t nBlockSize = 512;    // the file system's block, as the system gives it (512 to 4096)
    // The bytes on disk past qwSize (up to qwDiskSize) are what an earlier
    // content of the file left there: a file emptied by HostFileCreate
    // keeps its old blocks and is written over in place.
    bool fStaleTail = false;
    // A temporary file not yet on disk: fd is -1, every byte is in the
    // window (qwWinStart 0, nWinLen == qwSize) and nothing is dirty. Its
    // window holds nMemCapacity bytes: WINDOW_SIZE, or more once grown
    // (GrowMemory); bytes from nZeroFrom to nMemCapacity are zeros.
    bool fInMemory = false;
    // Whether its folder is on a memory file system: 0 not yet asked, 1
    // yes, 2 no (temp_files.cpp).
    uint8_t nFolderInMemory = 0;
    uint32_t nMemCapacity = 0;
    uint32_t nZeroFrom = 0;
    uint8_t* pWindow = nullptr;  // WINDOW_SIZE bytes (more in memory, see above), regular files only
    uint64_t qwWinStart = 0;
    uint32_t nWinLen = 0;  // the valid prefix of the window
    // Dirty runs within the window, sorted, neither overlapping nor touching.
    uint32_t nRuns = 0;
    uint32_t anRunLo[MAX_RUNS];
    uint32_t anRunHi[MAX_RUNS];

    ~File();  // gives the window back to the pool, or frees a grown one (temp_files.cpp)
};

// ---- the handle table (file_table.cpp) ---------------------------------------

// A handle is (generation << SLOT_BITS) | slot, slot from 1. Each slot has
// its own lock, so calls on different files never wait for each other;
// only opening and closing take the table lock.
constexpr uint32_t SLOT_BITS = 12;
constexpr uint32_t SLOT_COUNT = 1u << SLOT_BITS;  // 4095 files open at once
constexpr uint32_t SLOT_MASK = SLOT_COUNT - 1;
constexpr uint32_t GENERATION_MASK = (1u << (32 - SLOT_BITS)) - 1;

// The lock of one file's slot, taken and released without a system call
// or a library call. Every file service takes it, a row-sized write or a
// 1-byte read costs little more than a copy, and a file is rarely used by
// two threads at once. With std::mutex in its place a whole import takes
// 8.4 instead of 8.3 instructions a pixel (screenshot kind of bench/run.sh)
// and 37.6 instead of 35.9 on the small files. A thread that finds it
// held yields until it is free.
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

extern Slot g_aSlots[SLOT_COUNT];  // slot 0 unused
// The table lock: the free slots, the open count, and the temporary files'
// lists (temp_files.cpp). Never held during a call that takes a slot's
// lock; a slot's lock may be held while it is taken.
extern ShortLock g_tableMutex;

// Puts a new file in a free slot; VM_ERR_TOO_MANY_FILES when none is left.
Status Register(File* pFile, FileHandle* phFile);
void ReportBadHandle(const char* pszOp, FileHandle hFile);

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

// Opens (or creates) a file with open(2) flags and registers it; fEmpty
// empties an existing file (HostFileCreate).
Status OpenFile(const char* pszName, int nFlags, mode_t nMode, bool fWritable, FileHandle* phFile, bool fEmpty = false);

// ---- system calls and the window (file_window.cpp) ---------------------------

Status StatusFromErrno(int nErrno, Status nDefault = VM_ERR_IO);
// pwrite of all n bytes.
Status WriteAllAt(int fd, const uint8_t* p, size_t n, uint64_t qwAt);
// ftruncate, again when interrupted: 0, or the status of the failure.
Status Truncate(int fd, uint64_t qwSize);
// A window from the pool, or a new one; null when memory is short.
uint8_t* TakeWindow();
// Gives a window back to the pool (or frees it when the pool is full).
void ReturnWindow(uint8_t* pWindow);

Status DoSetSize(File* pFile, uint32_t dwSize);
// Flushes, trims the reservation and closes the descriptor.
Status DoClose(File* pFile);

// ---- disk space (disk_space.cpp) ---------------------------------------------

// The process's file size limit (RLIMIT_FSIZE), or UINT64_MAX.
uint64_t FileSizeLimit();
Status ReserveMore(File* pFile, uint64_t qwFrom, uint64_t qwTo);
// Makes sure the bytes [qwFrom, qwTo) can be written back later (see
// ReserveMore); nothing to do, and no call, when they are reserved.
inline Status Reserve(File* pFile, uint64_t qwFrom, uint64_t qwTo)
{
    return qwTo <= pFile->qwReserved ? Status(0) : ReserveMore(pFile, qwFrom, qwTo);
}
// Whether the write of [qwFrom, qwTo) reserves its new blocks by being
// written back at once (WriteBackReserved after it) rather than by Reserve.
inline bool ReservesByWriteBack(const File* pFile, uint64_t qwTo)
{
    return qwTo > pFile->qwReserved && qwTo <= WRITE_BACK_LIMIT;
}
// Before such a write: the file size limit, as Reserve checks it.
Status CheckWriteBack(uint64_t qwTo, uint64_t* pqwLimit);
// After its write-back: the blocks the bytes up to qwTo reach are reserved.
void WriteBackReserved(File* pFile, uint64_t qwTo, uint64_t qwLimit);
// Cuts the old bytes past the logical size from an emptied file.
Status DropStaleTail(File* pFile);
// Whether an existing file that is emptied keeps its blocks.
bool KeepsBlocks(const struct stat& st);

// ---- temporary files (temp_files.cpp) ----------------------------------------

// Puts an open in-memory temporary file on disk (under its slot's lock).
Status SpillOpenTemp(File* pFile);
// Makes an in-memory temporary file's window hold qwNeeded bytes, for a
// write (fByWrite) or a size. False, with nothing changed, past the bound
// of memory for temporary files, when memory is short, or for a write
// when the temporary folder is on a disk: the caller puts the file on
// disk instead.
bool GrowMemory(File* pFile, uint64_t qwNeeded, bool fByWrite);
// For a service that names a file: puts the in-memory temporary file of
// this name (if there is one) on disk, and when that makes it, or it is,
// an unnamed file, *pfd is a new descriptor of it (open for reading and
// writing; the caller owns it). *pfd is -1 for any other name (the
// system's open of the name follows) and on failure.
Status ReachTemp(const char* pszName, int* pfd);
// A closed in-memory temporary file waits for its delete; under
// g_tableMutex.
void KeepClosedTemp(File* pFile);
// Temporary files made and not yet deleted; under g_tableMutex.
uint32_t TempFilesTracked();
Status CreateTempFile(const char* pszPrefix, char* pszName, int32_t nNameSize, FileHandle* phFile);
Status DeleteNamed(const char* pszName);

}  // namespace vm::files
