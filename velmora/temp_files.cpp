// Temporary files: made in memory, moved to an unnamed file on disk when
// something needs them there, tracked by name until deleted.
//
// A temporary file starts in memory: its bytes live in its window, with no
// descriptor and nothing on disk, and it is written to disk (Spill) only
// when something needs it there: it grows past the window, a host service
// names it (open, create, picture information, delete while open), or
// more than MAX_WAITING_TEMPS closed ones wait for their delete. A small
// import's pixel file is thus created, written, read back, closed and
// deleted without touching the file system.
//
// The rule: no temporary file of ours ever has a name on disk. On disk it
// is an unnamed file of the temporary folder (O_TMPFILE | O_EXCL, which
// can never be given a name), kept open here under the name handed out;
// every service that names it gets a duplicate of that descriptor, and
// HostFileDelete closes it. No other program needs to open a temporary
// file, so nothing is ever visible in the folder, and whatever ends the
// process (SIGKILL included) takes the file with it. Only where the
// system refuses unnamed files (EOPNOTSUPP: a file system without them;
// EISDIR: a kernel without them; Windows) does the file go to disk under
// its name, by an exclusive create, and a kill then leaves it behind.
//
// Promises: the name is new, and another program's file of that name is
// never touched; a move to disk that fails leaves nothing on disk and the
// file in memory; the file lives until HostFileDelete or the process's
// end, whichever comes first.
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

#include <map>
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

// Every temporary file made and not yet deleted, by name: the descriptor
// of its unnamed file once it is on disk as one, else -1 (in memory, or
// on disk under its name); guarded by g_tableMutex. The descriptor is the
// table's own: open handles of the file have duplicates of it.
std::map<std::string, int> g_tempFiles;

// Temporary files not yet on disk, open or closed, oldest first. An open
// one is the file of its handle (its slot's lock guards it); a closed one
// is owned here, waiting for its delete.
struct MemoryTemp {
    std::string sName;
    File* pFile;
    FileHandle hFile;  // 0 once closed
};
std::vector<MemoryTemp> g_memoryTemps;  // guarded by g_tableMutex

// How many tracked names fall into each of NAME_BUCKETS by their hash, so
// that opening or deleting any other file (a batch's inputs and outputs,
// while other threads hold their pixel files) looks at one counter
// instead of taking the table lock to look the name up. Changed with
// g_tempFiles, under g_tableMutex.
constexpr uint32_t NAME_BUCKETS = 256;
std::atomic<uint32_t> g_anNamesInBucket[NAME_BUCKETS];
std::atomic<size_t> g_nTracked{0};  // g_tempFiles.size(), for a look without the lock

uint32_t NameBucket(const char* pszName)
{
    uint32_t nHash = 2166136261u;  // FNV-1a
    for (const char* p = pszName; *p != '\0'; ++p)
        nHash = (nHash ^ static_cast<uint8_t>(*p)) * 16777619u;
    return nHash % NAME_BUCKETS;
}

// Whether pszName may be that of a temporary file not yet deleted.
bool MayBeTemp(const char* pszName)
{
    return g_nTracked.load(std::memory_order_relaxed) != 0 &&
           g_anNamesInBucket[NameBucket(pszName)].load(std::memory_order_relaxed) != 0;
}

// Starts tracking a new name, under g_tableMutex; false when it is taken.
bool Track(const std::string& sName)
{
    if (!g_tempFiles.emplace(sName, -1).second)
        return false;
    g_anNamesInBucket[NameBucket(sName.c_str())].fetch_add(1, std::memory_order_relaxed);
    g_nTracked.store(g_tempFiles.size(), std::memory_order_relaxed);
    return true;
}

// Ends the tracking of a name, under g_tableMutex. Returns the descriptor
// of its unnamed file, for the caller to close outside the lock, or -1.
int Untrack(std::map<std::string, int>::iterator it)
{
    const int fd = it->second;
    g_anNamesInBucket[NameBucket(it->first.c_str())].fetch_sub(1, std::memory_order_relaxed);
    g_tempFiles.erase(it);
    g_nTracked.store(g_tempFiles.size(), std::memory_order_relaxed);
    return fd;
}

int UntrackName(const char* pszName)
{
    auto it = g_tempFiles.find(pszName);
    return it == g_tempFiles.end() ? -1 : Untrack(it);
}

// Takes an entry off the list, under g_tableMutex.
std::vector<MemoryTemp>::iterator EraseMemoryTemp(std::vector<MemoryTemp>::iterator it)
{
    return g_memoryTemps.erase(it);
}

// A new descriptor (close-on-exec) of the unnamed file of descriptor fd;
// -1 with errno on failure.
int Duplicate(int fd)
{
#if defined(O_TMPFILE)
    return fcntl(fd, F_DUPFD_CLOEXEC, 0);
#else
    (void)fd;  // no unnamed files here
    errno = ENOSYS;
    return -1;
#endif
}

// A new file for a temporary file of the name sName, open for reading and
// writing, mode 0600: an unnamed one in its folder (*pfUnnamed set), or,
// where the system has none, one made under the name, exclusively.
// -1 with errno on failure.
int OpenForSpill(const std::string& sName, bool* pfUnnamed)
{
    int fd = -1;
#if defined(O_TMPFILE)
    // O_EXCL: the file can never be given a name (linkat refuses it).
    const std::string sFolder = sName.substr(0, sName.rfind('/') + 1);
    do {
        fd = open(sFolder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    *pfUnnamed = fd >= 0;
    // EOPNOTSUPP: a file system without unnamed files; EISDIR: a kernel
    // that does not know the flag and sees a folder opened for writing.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR))
        return fd;
#else
    *pfUnnamed = false;
#endif
    do {
        fd = open(sName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes an in-memory temporary file to disk (OpenForSpill); from then on
// it is an ordinary file, whose descriptor the table keeps when it is
// unnamed. fOpen: the file is open (its handle's file gets a descriptor of
// its own); else it is closed, and none is left in it. On failure nothing
// is left on disk, the file stays in memory and the status says why.
// Under g_tableMutex.
Status Spill(File* pFile, const std::string& sName, bool fOpen)
{
    if (pFile->qwSize > FileSizeLimit())
        return VM_ERR_FILE_TOO_LARGE;
    bool fUnnamed = false;
    int fd = OpenForSpill(sName, &fUnnamed);
    if (fd < 0)
        return StatusFromErrno(errno);
    Status nStatus = WriteAllAt(fd, pFile->pWindow, static_cast<size_t>(pFile->qwSize), 0);
    int fdKept = -1;  // the table's
    if (nStatus == 0 && fUnnamed) {
        fdKept = fd;
        if (fOpen && (fd = Duplicate(fdKept)) < 0) {
            nStatus = StatusFromErrno(errno);
            fd = fdKept;
        }
    }
    if (nStatus != 0) {
        close(fd);
        if (!fUnnamed)
            (void)unlink(sName.c_str());
        return nStatus;
    }
    if (fUnnamed)
        g_tempFiles.find(sName)->second = fdKept;  // every temporary file's name is tracked until its delete
    if (!fOpen && !fUnnamed)
        close(fd);  // the name keeps it
    pFile->fd = fOpen ? fd : -1;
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

// A temporary file ends with the process: the waiting ones still in
// memory are dropped, as the unnamed ones on disk end with their
// descriptors.
struct DropAtExit {
    ~DropAtExit()
    {
        std::lock_guard<ShortLock> lock(g_tableMutex);
        for (MemoryTemp& temp : g_memoryTemps) {
            if (temp.hFile == 0)
                delete temp.pFile;
        }
        g_memoryTemps.clear();
    }
} g_dropAtExit;

}  // namespace

// Spill for an open file, under its slot's lock: it leaves the list.
Status SpillOpenTemp(File* pFile)
{
    std::lock_guard<ShortLock> lock(g_tableMutex);
    for (auto it = g_memoryTemps.begin(); it != g_memoryTemps.end(); ++it) {
        if (it->pFile != pFile)
            continue;
        Status nStatus = Spill(pFile, it->sName, true);
        if (nStatus == 0) {
            EraseMemoryTemp(it);
        }
        return nStatus;
    }
    return VM_ERR_IO;  // every in-memory file is listed
}

namespace {

// Puts the in-memory temporary file of this name (if there is one) on
// disk, so that a service that names it finds it there.
Status SpillNamed(const char* pszName)
{
    if (!MayBeTemp(pszName))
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
            Status nStatus = Spill(it->pFile, it->sName, false);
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

}  // namespace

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
        if (it->hFile != 0 || Spill(it->pFile, it->sName, false) != 0) {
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

Status ReachTemp(const char* pszName, int* pfd)
{
    *pfd = -1;
    Status nStatus = SpillNamed(pszName);
    if (nStatus != 0 || !MayBeTemp(pszName))
        return nStatus;
    std::lock_guard<ShortLock> lock(g_tableMutex);
    auto it = g_tempFiles.find(pszName);
    if (it == g_tempFiles.end() || it->second < 0)
        return 0;
    // Under the lock, so that a delete cannot close it in between; one
    // system call, only when a service names a temporary file on disk.
    *pfd = Duplicate(it->second);
    return *pfd >= 0 ? Status(0) : StatusFromErrno(errno);
}

// Deletes a file by name: a waiting in-memory temporary file is dropped;
// an open one goes to disk first, so that its handle keeps working once
// the name is gone, as on any file; an unnamed one loses the table's
// descriptor (and ends with the last handle's). Anything else is unlinked.
Status DeleteNamed(const char* pszName)
{
    if (MayBeTemp(pszName)) {
        std::lock_guard<ShortLock> lock(g_tableMutex);
        for (auto it = g_memoryTemps.begin(); it != g_memoryTemps.end(); ++it) {
            if (it->hFile != 0 || it->sName != pszName)
                continue;
            delete it->pFile;
            EraseMemoryTemp(it);
            (void)UntrackName(pszName);  // in memory: no descriptor
            return 0;
        }
    }
    Status nStatus = SpillNamed(pszName);
    if (nStatus == 0 && MayBeTemp(pszName)) {
        int fd = -1;
        {
            std::lock_guard<ShortLock> lock(g_tableMutex);
            auto it = g_tempFiles.find(pszName);
            if (it != g_tempFiles.end() && it->second >= 0)
                fd = Untrack(it);
        }
        if (fd >= 0) {
            close(fd);  // nothing buffered: the handles write their own bytes
            return 0;
        }
    }
    if (nStatus == 0 && unlink(pszName) != 0)
        nStatus = StatusFromErrno(errno);
    if (nStatus == 0 || nStatus == VM_ERR_FILE_NOT_FOUND) {
        std::lock_guard<ShortLock> lock(g_tableMutex);
        (void)UntrackName(pszName);  // on disk under its name: no descriptor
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
            // A name no temporary file of ours has. It is never taken on
            // disk (where unnamed files are refused, at Spill, by a
            // create that fails when it exists).
            std::lock_guard<ShortLock> lock(g_tableMutex);
            if (!Track(sPath))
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
            (void)UntrackName(sPath.c_str());  // in memory: no descriptor
            delete pFile;
            return nStatus;
        }
        g_memoryTemps.push_back(MemoryTemp{sPath, pFile, hFile});
        memcpy(pszName, sPath.c_str(), sPath.size() + 1);
        *phFile = hFile;
        return 0;
    }
    return VM_ERR_IO;
}

}  // namespace vm::files

std::vector<std::string> vm::LiveTempFiles()
{
    std::lock_guard<vm::ShortLock> lock(vm::files::g_tableMutex);
    std::vector<std::string> names;
    names.reserve(vm::files::g_tempFiles.size());
    for (const auto& entry : vm::files::g_tempFiles)
        names.push_back(entry.first);
    return names;
}

uint32_t VmDeleteLiveTempFiles()
{
    const std::vector<std::string> names = vm::LiveTempFiles();
    for (const std::string& sName : names) {
        (void)vm::files::DeleteNamed(sName.c_str());
        // Untracked whatever the delete said (a name that could not be
        // unlinked, say): the list is left empty.
        int fd = -1;
        {
            std::lock_guard<vm::ShortLock> lock(vm::files::g_tableMutex);
            fd = vm::files::UntrackName(sName.c_str());
        }
        if (fd >= 0)
            close(fd);
    }
    return static_cast<uint32_t>(names.size());
}
