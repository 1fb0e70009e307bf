// The file services of the stand-in host, shared by their sources (not
// installed). docs/host.md is the reference for what they promise.
//
// What the filter asks of files decides the design:
//   - a new output, written mostly in order, with a few records rewritten
//     in place further back;
//   - an appended output: the same, from the old end;
//   - a temporary pixel file, written once (in order, or sized first and
//     filled in passes for an interlaced picture), read once by the
//     conversion, deleted;
//   - an input, read in order, in small pieces.
// So:
//   - Each open file has one buffer of BUFFER_SIZE bytes: the bytes of the
//     file from qwBufStart, nBufLen of them valid, one span of them dirty.
//     A read or a write that stays in it is a copy; one that leaves it
//     writes the dirty span back and moves the buffer. Nothing else is
//     cached, and a transfer larger than the buffer goes straight to the
//     system.
//   - A temporary file lives in memory (the buffer is then the whole file,
//     grown as needed) until something needs it on disk, where it is an
//     unnamed file of the temporary folder (temp_files.cpp). A pixel file
//     never meets the disk unless temporary files together pass
//     TEMP_MEMORY_LIMIT.
//   - Disk space is reserved before a write is taken, so that a full disk
//     fails that write: while a file is small by writing the buffer back
//     at once (the system accounts the blocks of a buffered write then),
//     past that with fallocate, ahead by half of what the file needs.
//   - No call ever takes a file past the process's file size limit (the
//     system would raise SIGXFSZ) or past 4 GiB - 1.
//
//   files.cpp       the handle table, opening and closing, the buffer,
//                   reservation, reads, writes, seeks, sizes
//   temp_files.cpp  temporary files: names, memory, the move to disk
//   file_calls.cpp  the traced public entry points
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "velmora/internal.h"

namespace vm::files {

// 512 KiB rather than 256: embedding 200 MB took 11 % less time on ext4,
// a photo-like import 3 % less, a 2000 x 2000 one 4 % more; 1 MiB took 17 %
// less for the embedding but 6 % more for the 500 small files.
constexpr uint32_t BUFFER_SIZE = 512u << 10;
constexpr uint64_t MAX_FILE_SIZE = 0xFFFFFFFFu;  // 4 GiB - 1
// Temporary files in memory together hold at most this much: a pixel file
// of up to 64 MiB (8000 x 8000) stays in memory, and whatever a picture
// declares (65535 x 65535 is 4 GiB), memory stays bounded.
constexpr uint64_t TEMP_MEMORY_LIMIT = 64u << 20;

// One open file. Positions and sizes are 64-bit inside, so that a check
// against MAX_FILE_SIZE never wraps.
struct File {
    int fd = -1;
    bool fWritable = false;
    bool fRegular = false;
    // A temporary file not on disk: fd is -1, pBuf holds the whole file
    // (qwBufStart 0, nBufLen == qwSize) in nCap bytes, of which those from
    // nZeroFrom on are known to be zeros; nothing is dirty.
    bool fInMemory = false;
    bool fNoKeepSize = false;  // fallocate is not offered here: not asked again
    uint32_t nBlockSize = 4096;
    uint64_t qwPos = 0;
    uint64_t qwSize = 0;      // logical size, buffered bytes included
    uint64_t qwDiskSize = 0;  // size of the file on disk
    uint64_t qwReserved = 0;  // bytes below this are backed by disk space
    uint8_t* pBuf = nullptr;  // regular files only
    uint32_t nCap = 0;
    uint64_t qwBufStart = 0;
    uint32_t nBufLen = 0;
    uint32_t nDirtyLo = 0, nDirtyHi = 0;  // the dirty span; empty when equal
    uint32_t nZeroFrom = 0;
    uint8_t* pMapBase = nullptr;  // in memory, a large block: the mapping it lies in
    std::string sTempName;        // a temporary file in memory: its name

    ~File();
};

// ---- the handle table (files.cpp) --------------------------------------------

// A handle is (generation << SLOT_BITS) | slot, slot from 1.
constexpr uint32_t SLOT_BITS = 12;
constexpr uint32_t SLOT_COUNT = 1u << SLOT_BITS;  // 4095 files open at once
constexpr uint32_t SLOT_MASK = SLOT_COUNT - 1;

// The lock of one slot, taken and released without a system call: every
// file service takes it, and a 1-byte read costs little more than a copy.
// A std::mutex in its place cost 2 % on the small files of bench/run.sh.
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
// names (temp_files.cpp). Never held during a system call that may block,
// nor while a slot's lock is taken; a slot's lock may be held while it is.
extern ShortLock g_tableMutex;

void ReportBadHandle(const char* pszOp, FileHandle hFile);

// Runs fn on the open file under its slot's lock; stale handles are misuse.
template <typename Fn>
Status WithFile(FileHandle hFile, const char* pszOp, Fn fn)
{
    const uint32_t nSlot = hFile & SLOT_MASK;
    if (nSlot != 0) {
        Slot& slot = g_aSlots[nSlot];
        std::lock_guard<SlotLock> lock(slot.mutex);
        if (slot.pFile != nullptr && slot.nGeneration == (hFile >> SLOT_BITS))
            return fn(slot.pFile);
    }
    ReportBadHandle(pszOp, hFile);
    return VM_ERR_BAD_FILE_HANDLE;
}

// Puts a new file in a free slot; VM_ERR_TOO_MANY_FILES when none is left.
Status Register(File* pFile, FileHandle* phFile);
// Opens (or creates) a file with open(2) flags and registers it; fEmpty
// empties an existing file (HostFileCreate).
Status OpenFile(const char* pszName, int nFlags, bool fWritable, bool fEmpty, FileHandle* phFile);
Status DoSetSize(File* pFile, uint32_t dwSize);

// A buffer of BUFFER_SIZE bytes (kept from a closed file, or new; null when
// memory is short), and its return.
uint8_t* TakeBuffer();
void ReturnBuffer(uint8_t* pBuffer);
Status StatusFromErrno(int nErrno, Status nDefault = VM_ERR_IO);
// pwrite of all n bytes.
Status WriteAllAt(int fd, const uint8_t* p, size_t n, uint64_t qwAt);
// The process's file size limit (RLIMIT_FSIZE), or UINT64_MAX.
uint64_t FileSizeLimit();

// ---- temporary files (temp_files.cpp) ----------------------------------------

// Makes an in-memory temporary file hold qwNeeded bytes; false, with
// nothing changed, past TEMP_MEMORY_LIMIT or when memory is short (the
// caller puts the file on disk instead).
bool GrowMemory(File* pFile, uint64_t qwNeeded);
// Puts an open in-memory temporary file on disk (under its slot's lock).
Status SpillOpenTemp(File* pFile);
// For a service that names a file: when pszName is a temporary file's,
// puts it on disk (if it is in memory) and, when it is an unnamed file
// there, *pfd is a new descriptor of it (the caller owns it). *pfd is -1
// for any other name, and on failure.
Status ReachTemp(const char* pszName, int* pfd);
// A closed in-memory temporary file waits for its delete; under
// g_tableMutex.
void KeepClosedTemp(File* pFile);
uint32_t TempFilesTracked();  // under g_tableMutex
Status CreateTempFile(const char* pszPrefix, char* pszName, int32_t nNameSize, FileHandle* phFile);
Status DeleteNamed(const char* pszName);

}  // namespace vm::files

namespace vm {

// A public entry point: counts the call; takes an injected fault when one
// is armed (then nothing else happens), else does the work; traces the call
// with what args makes of its arguments and status.
template <typename Work, typename Args>
Status TracedCall(VmOp nOp, Work work, Args args)
{
    Status nStatus = 0;
    const bool fInjected = EnterFailable(nOp, &nStatus);
    if (!fInjected)
        nStatus = work();
    if (Tracing())
        Trace(nOp, args(nStatus), nStatus, fInjected);
    return nStatus;
}

}  // namespace vm
