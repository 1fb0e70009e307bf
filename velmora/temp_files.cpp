// Temporary files: made in memory, moved to disk under their name when
// something needs them there, tracked until deleted.
//
// A temporary file starts in memory: its bytes live in its window, with no
// descriptor and nothing on disk, and it is written to disk under its name
// (Spill) only when something needs it there: it grows past the window, a
// host service names it (open, create, picture information, delete while
// open), more than MAX_WAITING_TEMPS closed ones wait for their delete, or
// the process ends. A small import's pixel file is thus created, written,
// read back, closed and deleted without touching the file system.
//
// Promises: the name is new (an exclusive create when it goes to disk;
// another program's file of that name is never touched); a move to disk
// that fails leaves nothing on disk and the file in memory; the file lives
// until HostFileDelete, the process's end included.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#if defined(__linux__)
#include <sys/mman.h>
#include <sys/vfs.h>
#endif
#include <time.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "velmora/files.h"
#if defined(_WIN32)
#include "velmora/platform_win32.h"
#endif

namespace vm::files {

namespace {

constexpr size_t MAX_WAITING_TEMPS = 8;  // closed temporary files kept in memory
// Temporary files together hold at most this much memory beyond their
// 512 KiB windows; one that would need more goes to disk. A picture's
// pixel file of up to 64 MiB (8000 x 8000) thus stays in memory, and one
// whose picture declares more (65535 x 65535 is 4 GiB) lives on disk.
constexpr uint64_t TEMP_MEMORY_LIMIT = 64u << 20;
constexpr uint64_t TEMP_MEMORY_GRANULE = 64u << 10;  // grown windows end on this
// Bytes of the grown windows of temporary files in memory.
std::atomic<uint64_t> g_nTempMemory{0};
#if defined(_WIN32)
constexpr int TEMP_FOLDER_ACCESS = W_OK;  // the folder of temporary files takes new files
#else
constexpr int TEMP_FOLDER_ACCESS = W_OK | X_OK;
#endif

// Every temporary file made and not yet deleted, in memory or on disk;
// guarded by g_tableMutex.
std::set<std::string> g_tempFiles;

// Temporary files not yet on disk, open or closed, oldest first. An open
// one is the file of its handle (its slot's lock guards it); a closed one
// is owned here, waiting for its delete.
struct MemoryTemp {
    std::string sName;
    File* pFile;
    FileHandle hFile;  // 0 once closed
};
std::vector<MemoryTemp> g_memoryTemps;  // guarded by g_tableMutex
std::atomic<size_t> g_nMemoryTemps{0};  // its size, for a look without the lock

// How many listed names fall into each of NAME_BUCKETS by their hash, so
// that opening or deleting any other file (a batch's inputs and outputs,
// while other threads hold their pixel files) looks at one counter
// instead of taking the table lock to walk the list. Changed with the
// list, under g_tableMutex.
constexpr uint32_t NAME_BUCKETS = 256;
std::atomic<uint32_t> g_anNamesInBucket[NAME_BUCKETS];

uint32_t NameBucket(const char* pszName)
{
    uint32_t nHash = 2166136261u;  // FNV-1a
    for (const char* p = pszName; *p != '\0'; ++p)
        nHash = (nHash ^ static_cast<uint8_t>(*p)) * 16777619u;
    return nHash % NAME_BUCKETS;
}

// Whether pszName may be that of a listed file.
bool MayBeListed(const char* pszName)
{
    return g_nMemoryTemps.load(std::memory_order_relaxed) != 0 &&
           g_anNamesInBucket[NameBucket(pszName)].load(std::memory_order_relaxed) != 0;
}

// Puts an entry on the list, under g_tableMutex.
void ListMemoryTemp(MemoryTemp temp)
{
    g_anNamesInBucket[NameBucket(temp.sName.c_str())].fetch_add(1, std::memory_order_relaxed);
    g_memoryTemps.push_back(std::move(temp));
    g_nMemoryTemps.store(g_memoryTemps.size(), std::memory_order_relaxed);
}

// Takes an entry off the list, under g_tableMutex; the count follows.
std::vector<MemoryTemp>::iterator EraseMemoryTemp(std::vector<MemoryTemp>::iterator it)
{
    g_anNamesInBucket[NameBucket(it->sName.c_str())].fetch_sub(1, std::memory_order_relaxed);
    it = g_memoryTemps.erase(it);
    g_nMemoryTemps.store(g_memoryTemps.size(), std::memory_order_relaxed);
    return it;
}

// Writes an in-memory temporary file to disk under its name, made as a
// temporary file is (new, mode 0600); from then on it is an ordinary file.
// On failure nothing is left on disk, the file stays in memory and the
// status says why.
Status Spill(File* pFile, const std::string& sName)
{
    if (pFile->qwSize > FileSizeLimit())
        return VM_ERR_FILE_TOO_LARGE;
    int fd = -1;
    do {
        fd = open(sName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return StatusFromErrno(errno);
    Status nStatus = WriteAllAt(fd, pFile->pWindow, static_cast<size_t>(pFile->qwSize), 0);
    if (nStatus != 0) {
        close(fd);
        (void)unlink(sName.c_str());
        return nStatus;
    }
    pFile->fd = fd;
    pFile->fInMemory = false;
    pFile->qwDiskSize = pFile->qwReserved = pFile->qwSize;
    if (pFile->nMemCapacity > WINDOW_SIZE) {
        // Back to an ordinary window: the file's first bytes.
        uint8_t* pSmall = static_cast<uint8_t*>(realloc(pFile->pWindow, WINDOW_SIZE));
        if (pSmall != nullptr) {
            pFile->pWindow = pSmall;
            g_nTempMemory.fetch_sub(pFile->nMemCapacity, std::memory_order_relaxed);
            pFile->nMemCapacity = WINDOW_SIZE;
        }
        if (pFile->nWinLen > WINDOW_SIZE)
            pFile->nWinLen = WINDOW_SIZE;
    }
    return 0;
}

// A temporary file lives until it is deleted: the waiting ones still in
// memory when the process ends go to disk. (An open file's buffered bytes,
// in memory or not, end with the process, as without a close they always
// have.)
struct SpillAtExit {
    ~SpillAtExit()
    {
        std::lock_guard<ShortLock> lock(g_tableMutex);
        for (MemoryTemp& temp : g_memoryTemps) {
            if (temp.hFile == 0) {
                (void)Spill(temp.pFile, temp.sName);
                delete temp.pFile;
            }
        }
        g_memoryTemps.clear();
    }
} g_spillAtExit;

}  // namespace

// Spill for an open file, under its slot's lock: it leaves the list.
Status SpillOpenTemp(File* pFile)
{
    std::lock_guard<ShortLock> lock(g_tableMutex);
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

Status SpillNamed(const char* pszName)
{
    if (!MayBeListed(pszName))
        return 0;
    FileHandle hOpen = 0;
    {
        std::lock_guard<ShortLock> lock(g_tableMutex);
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

// A closed in-memory temporary file waits in the list for its delete,
// under g_tableMutex. Past MAX_WAITING_TEMPS waiting, the oldest go to disk (one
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

namespace {

// Makes the pages of [p, p + qwSize) present in one call: a pixel file
// of 16 MB would otherwise take 4096 page faults as it is written, which
// cost more than writing it to the page cache of a file. Only a hint
// (Linux 5.14 on); where the system has none, the faults happen.
void Populate(uint8_t* p, uint64_t qwSize)
{
#if defined(MADV_POPULATE_WRITE)
    constexpr uintptr_t PAGE = 4096;
    // The whole pages within the range, as offsets from p (the pointer
    // itself is only moved, never made from a number).
    const uintptr_t nAt = reinterpret_cast<uintptr_t>(p);
    const uintptr_t nFrom = (nAt + PAGE - 1) & ~(PAGE - 1);
    const uintptr_t nTo = (nAt + qwSize) & ~(PAGE - 1);
    if (nTo > nFrom)
        (void)madvise(p + (nFrom - nAt), nTo - nFrom, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)qwSize;
#endif
}

// Whether the folder of the temporary file is on a memory file system
// (tmpfs, ramfs), asked once per file; under its slot's lock.
bool FolderInMemory(File* pFile)
{
    if (pFile->nFolderInMemory == 0) {
        pFile->nFolderInMemory = 2;
#if defined(__linux__)
        std::string sFolder;
        {
            std::lock_guard<ShortLock> lock(g_tableMutex);
            for (const MemoryTemp& temp : g_memoryTemps) {
                if (temp.pFile == pFile)
                    sFolder = temp.sName.substr(0, temp.sName.rfind('/') + 1);
            }
        }
        constexpr unsigned long TMPFS = 0x01021994, RAMFS = 0x858458f6;  // linux/magic.h
        struct statfs fs;
        if (!sFolder.empty() && statfs(sFolder.c_str(), &fs) == 0 &&
            (static_cast<unsigned long>(fs.f_type) == TMPFS || static_cast<unsigned long>(fs.f_type) == RAMFS))
            pFile->nFolderInMemory = 1;
#endif
    }
    return pFile->nFolderInMemory == 1;
}

}  // namespace

// Where a temporary file lives past its first window, as measured
// (docs/benchmarks.md, "Where the temporary file lives"): sized before it
// is written (rows placed out of order, an interlaced picture), in memory,
// where each row costs a copy instead of a system call; written from start
// to end, in memory only when its folder is in memory anyway, since on a
// disk's file system the page cache takes sequential bytes for less than
// fresh memory costs (the system zeroes every page of it first).
bool GrowMemory(File* pFile, uint64_t qwNeeded, bool fByWrite)
{
    if (qwNeeded > TEMP_MEMORY_LIMIT)
        return false;
    if (fByWrite && !FolderInMemory(pFile))
        return false;
    const uint64_t qwOld = pFile->nMemCapacity > WINDOW_SIZE ? pFile->nMemCapacity : 0;
    // Twice what it holds, so that a file written from start to end grows
    // a few times only; what it needs when that much is not left.
    uint64_t qwCapacity = 2 * static_cast<uint64_t>(pFile->nMemCapacity);
    if (qwCapacity < qwNeeded)
        qwCapacity = qwNeeded;
    qwCapacity = (qwCapacity + TEMP_MEMORY_GRANULE - 1) / TEMP_MEMORY_GRANULE * TEMP_MEMORY_GRANULE;
    if (qwCapacity > TEMP_MEMORY_LIMIT)
        qwCapacity = TEMP_MEMORY_LIMIT;
    uint64_t qwHeld = g_nTempMemory.load(std::memory_order_relaxed);
    do {
        if (qwHeld - qwOld + qwCapacity > TEMP_MEMORY_LIMIT)
            qwCapacity = qwNeeded;
        if (qwHeld - qwOld + qwCapacity > TEMP_MEMORY_LIMIT)
            return false;
    } while (!g_nTempMemory.compare_exchange_weak(qwHeld, qwHeld - qwOld + qwCapacity, std::memory_order_relaxed));
    uint8_t* p = nullptr;
    uint32_t nZeroFrom = 0;
    if (qwOld == 0) {
        // From the pool's window to a block of its own. calloc's zeros
        // cost nothing for fresh pages, so a file sized before it is
        // written (an interlaced picture's) is never filled with zeros.
        p = static_cast<uint8_t*>(calloc(static_cast<size_t>(qwCapacity), 1));
        if (p != nullptr) {
            memcpy(p, pFile->pWindow, static_cast<size_t>(pFile->qwSize));
            ReturnWindow(pFile->pWindow);
        }
        nZeroFrom = static_cast<uint32_t>(pFile->qwSize);
    } else {
        p = static_cast<uint8_t*>(realloc(pFile->pWindow, static_cast<size_t>(qwCapacity)));
        nZeroFrom = static_cast<uint32_t>(qwCapacity);  // the new part holds anything
    }
    if (p == nullptr) {
        g_nTempMemory.fetch_sub(qwCapacity - qwOld, std::memory_order_relaxed);
        return false;
    }
    pFile->pWindow = p;
    pFile->nMemCapacity = static_cast<uint32_t>(qwCapacity);
    pFile->nZeroFrom = nZeroFrom;
    const uint64_t qwKnown = qwOld != 0 ? qwOld : pFile->qwSize;  // pages already present
    Populate(p + qwKnown, qwCapacity - qwKnown);
    return true;
}

File::~File()
{
    if (pWindow == nullptr)
        return;
    if (nMemCapacity > WINDOW_SIZE) {
        free(pWindow);
        g_nTempMemory.fetch_sub(nMemCapacity, std::memory_order_relaxed);
        return;
    }
    ReturnWindow(pWindow);
}

uint32_t TempFilesTracked()
{
    return static_cast<uint32_t>(g_tempFiles.size());
}

// Deletes a file by name: a waiting in-memory temporary file is dropped;
// an open one goes to disk first, so that its handle keeps working once
// the name is gone, as on any file.
Status DeleteNamed(const char* pszName)
{
    if (MayBeListed(pszName)) {
        std::lock_guard<ShortLock> lock(g_tableMutex);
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
        std::lock_guard<ShortLock> lock(g_tableMutex);
        g_tempFiles.erase(pszName);
    }
    return nStatus;
}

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
            std::lock_guard<ShortLock> lock(g_tableMutex);
            if (!g_tempFiles.insert(sPath).second)
                continue;
        }
        File* pFile = new File;
        pFile->fWritable = true;
        pFile->fRegular = true;
        pFile->fInMemory = true;
        pFile->nMemCapacity = pFile->nZeroFrom = WINDOW_SIZE;  // a pool window holds anything
        Status nStatus = (pFile->pWindow = TakeWindow()) == nullptr ? Status(VM_ERR_NO_MEMORY) : Status(0);
        FileHandle hFile = 0;
        if (nStatus == 0)
            nStatus = Register(pFile, &hFile);
        std::lock_guard<ShortLock> lock(g_tableMutex);
        if (nStatus != 0) {
            g_tempFiles.erase(sPath);
            delete pFile;
            return nStatus;
        }
        ListMemoryTemp(MemoryTemp{sPath, pFile, hFile});
        memcpy(pszName, sPath.c_str(), sPath.size() + 1);
        *phFile = hFile;
        return 0;
    }
    return VM_ERR_IO;
}

}  // namespace vm::files

std::vector<std::string> VmLiveTempFiles()
{
    std::lock_guard<vm::ShortLock> lock(vm::files::g_tableMutex);
    return std::vector<std::string>(vm::files::g_tempFiles.begin(), vm::files::g_tempFiles.end());
}

uint32_t VmDeleteLiveTempFiles()
{
    std::set<std::string> names;
    {
        std::lock_guard<vm::ShortLock> lock(vm::files::g_tableMutex);
        names.swap(vm::files::g_tempFiles);
    }
    for (const std::string& sName : names)
        (void)vm::files::DeleteNamed(sName.c_str());
    return static_cast<uint32_t>(names.size());
}
