// Temporary files: their names, their bytes in memory, and their move to an
// unnamed file on disk when something needs them there.
//
// A temporary file starts in memory, with no descriptor and nothing on
// disk: an import's pixel file is created, written, read by the conversion
// (in place) and deleted without a system call. It goes to disk (Spill)
// only when something needs it there: it would take temporary files in
// memory past TEMP_MEMORY_LIMIT, or a service opens it by name (open,
// create, picture information).
//
// No temporary file of ours ever has a name on disk: there it is an
// unnamed file of the temporary folder (O_TMPFILE | O_EXCL, which can never
// be given a name), whose descriptor the table keeps under the name handed
// out; a service that names it gets a duplicate, and HostFileDelete closes
// it. So nothing is ever visible in the folder, and whatever ends the
// process (SIGKILL included) takes the file with it. Only where the system
// refuses unnamed files (EOPNOTSUPP: a file system without them; EISDIR: a
// kernel without them; Windows) does the file go to disk under its name, by
// an exclusive create, and a kill then leaves it behind.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#if !defined(_WIN32)
#include <pthread.h>
#endif
#include <sys/random.h>
#if defined(__linux__)
#include <sys/mman.h>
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

constexpr uint64_t MEMORY_GRANULE = 64u << 10;  // capacities in memory end on this
constexpr uint64_t HUGE_PAGE = 2u << 20;
constexpr size_t MAP_SIZE = TEMP_MEMORY_LIMIT + HUGE_PAGE;  // a large block's reservation
std::atomic<uint64_t> g_nTempMemory{0};                     // capacity of the temporary files in memory

// Every temporary file made and not yet deleted, by name; under
// g_tableMutex. In memory: its file (open: hOpen is its handle, and its
// slot's lock guards it; closed: owned here, waiting for its delete). On
// disk: the table's descriptor of its unnamed file, or -1 where it is on
// disk under its name.
struct Temp {
    File* pMemory = nullptr;
    FileHandle hOpen = 0;
    int fd = -1;
};
std::map<std::string, Temp> g_temps;
std::atomic<size_t> g_nTemps{0};  // g_temps.size(), for a look without the lock
uint64_t g_nNameState = 0;        // the names' generator; 0 until seeded

// Gives the bytes of a temporary file in memory back.
void FreeMemory(File* pFile)
{
#if defined(__linux__)
    if (pFile->pMapBase != nullptr)
        (void)munmap(pFile->pMapBase, MAP_SIZE);
    else
#endif
        free(pFile->pBuf);
    pFile->pMapBase = pFile->pBuf = nullptr;
    g_nTempMemory.fetch_sub(pFile->nCap, std::memory_order_relaxed);
    pFile->nCap = 0;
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

// Writes an in-memory temporary file to an unnamed file of its folder (or,
// where there are none, a file made under its name, exclusively); from then
// on it is an ordinary file. *pfdKept is the descriptor the table keeps (-1
// when the name keeps it); fOpen: the file is open, and gets a descriptor
// of its own. On failure nothing is left on disk and the file stays in
// memory. Under g_tableMutex.
Status Spill(File* pFile, const std::string& sName, bool fOpen, int* pfdKept)
{
    *pfdKept = -1;
    if (pFile->qwSize > FileSizeLimit())
        return VM_ERR_FILE_TOO_LARGE;
    uint8_t* const pBuffer = fOpen ? TakeBuffer() : nullptr;
    if (fOpen && pBuffer == nullptr)
        return VM_ERR_NO_MEMORY;
    int fd = -1;
    bool fUnnamed = false;
    bool fByName = true;
#if defined(O_TMPFILE)
    do {
        fd = open(sName.substr(0, sName.rfind('/') + 1).c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    fUnnamed = fd >= 0;
    fByName = fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR);  // the system has no unnamed files
#endif
    while (fByName && (fd = open(sName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)) < 0 && errno == EINTR) {
    }
    Status nStatus = fd < 0 ? StatusFromErrno(errno) : WriteAllAt(fd, pFile->pBuf, pFile->qwSize, 0);
    int fdOwn = fd;
    if (nStatus == 0 && fUnnamed && fOpen && (fdOwn = Duplicate(fd)) < 0)
        nStatus = StatusFromErrno(errno);
    if (nStatus != 0) {
        if (fd >= 0)
            close(fd);
        if (fd >= 0 && !fUnnamed)
            (void)unlink(sName.c_str());
        if (pBuffer != nullptr)
            ReturnBuffer(pBuffer);
        return nStatus;
    }
    if (fUnnamed)
        *pfdKept = fd;
    else if (!fOpen)
        close(fd);  // the name keeps it
    FreeMemory(pFile);
    pFile->pBuf = pBuffer;
    pFile->nCap = BUFFER_SIZE;
    pFile->nBufLen = 0;
    pFile->fd = fOpen ? fdOwn : -1;
    pFile->fInMemory = false;
    pFile->qwDiskSize = pFile->qwReserved = pFile->qwSize;
    return 0;
}

// Spills a closed one and drops its memory; under g_tableMutex.
Status SpillClosed(std::map<std::string, Temp>::iterator it)
{
    const Status nStatus = Spill(it->second.pMemory, it->first, false, &it->second.fd);
    if (nStatus == 0) {
        delete it->second.pMemory;
        it->second.pMemory = nullptr;
    }
    return nStatus;
}

// Ends the tracking of a name; under g_tableMutex. Returns the descriptor
// of its unnamed file, for the caller to close outside the lock, or -1.
int Untrack(std::map<std::string, Temp>::iterator it)
{
    const int fd = it->second.fd;
    if (it->second.pMemory != nullptr && it->second.hOpen == 0)
        delete it->second.pMemory;
    g_temps.erase(it);
    g_nTemps.store(g_temps.size(), std::memory_order_relaxed);
    return fd;
}

// A temporary file ends with the process: the closed ones still in memory
// are dropped, as the unnamed ones on disk end with their descriptors.
struct DropAtExit {
    ~DropAtExit()
    {
        std::lock_guard<ShortLock> lock(g_tableMutex);
        for (auto& entry : g_temps) {
            if (entry.second.hOpen == 0)
                delete entry.second.pMemory;
        }
        g_temps.clear();
    }
} g_dropAtExit;

}  // namespace

File::~File()
{
    if (fInMemory)
        FreeMemory(this);
    else if (pBuf != nullptr)
        ReturnBuffer(pBuf);
}

uint32_t TempFilesTracked()
{
    return static_cast<uint32_t>(g_temps.size());
}

Status SpillOpenTemp(File* pFile)
{
    std::lock_guard<ShortLock> lock(g_tableMutex);
    auto it = g_temps.find(pFile->sTempName);
    int fdKept = -1;
    const Status nStatus = Spill(pFile, pFile->sTempName, true, &fdKept);
    if (nStatus != 0)
        return nStatus;
    if (it != g_temps.end() && it->second.pMemory == pFile) {
        it->second.pMemory = nullptr;
        it->second.hOpen = 0;
        it->second.fd = fdKept;
    } else {
        // Deleted while open: nothing may name it any more.
        if (fdKept >= 0)
            close(fdKept);
        else
            (void)unlink(pFile->sTempName.c_str());
    }
    return 0;
}

void KeepClosedTemp(File* pFile)
{
    auto it = g_temps.find(pFile->sTempName);
    if (it == g_temps.end() || it->second.pMemory != pFile) {
        delete pFile;  // deleted while open
        return;
    }
    it->second.hOpen = 0;  // waits for its delete, within the bound of memory
}

bool GrowMemory(File* pFile, uint64_t qwNeeded)
{
    if (qwNeeded > TEMP_MEMORY_LIMIT)
        return false;
    // Twice what it holds, so that a file written from start to end grows a
    // few times only; what it needs when that much is not left.
    const uint64_t qwOld = pFile->nCap;
    uint64_t qwCap = 2 * qwOld > qwNeeded ? 2 * qwOld : qwNeeded;
    qwCap = (qwCap + MEMORY_GRANULE - 1) / MEMORY_GRANULE * MEMORY_GRANULE;
    const uint64_t qwExact = (qwNeeded + MEMORY_GRANULE - 1) / MEMORY_GRANULE * MEMORY_GRANULE;
    uint64_t qwHeld = g_nTempMemory.load(std::memory_order_relaxed);
    do {
        qwCap = qwHeld - qwOld + qwCap > TEMP_MEMORY_LIMIT ? qwExact : qwCap;
        if (qwHeld - qwOld + qwCap > TEMP_MEMORY_LIMIT)
            return false;
    } while (!g_nTempMemory.compare_exchange_weak(qwHeld, qwHeld - qwOld + qwCap, std::memory_order_relaxed));
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // A large block lives in a mapping reserved once for the bound (address
    // space only), aligned on 2 MiB and given huge pages: it grows in place,
    // its new part is fresh zeros, and its pages are had and freed 512 at a
    // time. A 4000 x 3000 photo's import took 24.3 ms with 4 KiB pages, 18.7
    // with the page cache of a file, 18.8 with huge pages on ext4 (on tmpfs
    // 10-18 % less than with the page cache). Making pages present ahead
    // (MADV_POPULATE_WRITE) bought nothing then: 0-8 % more time.
    if (qwCap >= HUGE_PAGE && pFile->pMapBase == nullptr) {
        void* pMap =
            mmap(nullptr, MAP_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (pMap != MAP_FAILED) {
            uint8_t* const pBase = static_cast<uint8_t*>(pMap);
            uint8_t* const p = pBase + (HUGE_PAGE - reinterpret_cast<uintptr_t>(pMap) % HUGE_PAGE) % HUGE_PAGE;
            (void)madvise(p, TEMP_MEMORY_LIMIT, MADV_HUGEPAGE);
            if (pFile->qwSize > 0)
                memcpy(p, pFile->pBuf, static_cast<size_t>(pFile->qwSize));
            free(pFile->pBuf);
            pFile->pMapBase = pBase;
            pFile->pBuf = p;
            pFile->nZeroFrom = static_cast<uint32_t>(pFile->qwSize);
        }
    }
    if (pFile->pMapBase != nullptr) {
        pFile->nCap = static_cast<uint32_t>(qwCap);
        return true;
    }
#endif
    // Else from realloc, whose new part holds anything.
    uint8_t* const p = static_cast<uint8_t*>(realloc(pFile->pBuf, static_cast<size_t>(qwCap)));
    if (p == nullptr) {
        g_nTempMemory.fetch_sub(qwCap - qwOld, std::memory_order_relaxed);
        return false;
    }
    pFile->pBuf = p;
    pFile->nCap = pFile->nZeroFrom = static_cast<uint32_t>(qwCap);
    return true;
}

Status ReachTemp(const char* pszName, int* pfd)
{
    *pfd = -1;
    while (g_nTemps.load(std::memory_order_relaxed) != 0) {
        FileHandle hOpen = 0;
        {
            std::lock_guard<ShortLock> lock(g_tableMutex);
            auto it = g_temps.find(pszName);
            if (it == g_temps.end())
                return 0;
            if (it->second.pMemory == nullptr) {
                // Under the lock, so that a delete cannot close it in between.
                if (it->second.fd >= 0 && (*pfd = Duplicate(it->second.fd)) < 0)
                    return StatusFromErrno(errno);
                return 0;
            }
            if (it->second.hOpen == 0) {
                const Status nStatus = SpillClosed(it);
                if (nStatus != 0)
                    return nStatus;
                continue;
            }
            hOpen = it->second.hOpen;
        }
        // Open: spilled under its slot's lock, as every service on it does
        // (a close in between has made it a closed one, found next time).
        Slot& slot = g_aSlots[hOpen & SLOT_MASK];
        std::lock_guard<SlotLock> lock(slot.mutex);
        if (slot.pFile != nullptr && slot.nGeneration == (hOpen >> SLOT_BITS) && slot.pFile->fInMemory) {
            const Status nStatus = SpillOpenTemp(slot.pFile);
            if (nStatus != 0)
                return nStatus;
        }
    }
    return 0;
}

// A closed temporary file in memory is dropped; an open one loses its name
// and lives on in memory until its close; an unnamed one on disk loses the
// table's descriptor (and ends with the last handle's). Anything else is
// unlinked.
Status DeleteNamed(const char* pszName)
{
    int fd = -1;
    if (g_nTemps.load(std::memory_order_relaxed) != 0) {
        std::lock_guard<ShortLock> lock(g_tableMutex);
        auto it = g_temps.find(pszName);
        if (it != g_temps.end() && (it->second.pMemory != nullptr || it->second.fd >= 0)) {
            fd = Untrack(it);
            if (fd < 0)
                return 0;
        }
    }
    if (fd >= 0) {
        close(fd);  // nothing buffered here: the handles write their own bytes
        return 0;
    }
    const Status nStatus = unlink(pszName) == 0 ? Status(0) : StatusFromErrno(errno);
    if (nStatus == 0 || nStatus == VM_ERR_FILE_NOT_FOUND) {
        std::lock_guard<ShortLock> lock(g_tableMutex);
        auto it = g_temps.find(pszName);
        if (it != g_temps.end())
            (void)Untrack(it);  // on disk under its name: no descriptor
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
    constexpr int FOLDER_ACCESS = W_OK;
#else
    const char* pszDir = getenv("TMPDIR");
    if (pszDir == nullptr || pszDir[0] == '\0')
        pszDir = "/tmp";
    constexpr int FOLDER_ACCESS = W_OK | X_OK;
#endif
    std::string sBase = pszDir;
    while (sBase.size() > 1 && sBase.back() == '/')
        sBase.pop_back();
    if (sBase != "/")
        sBase += '/';
    // The file meets the disk only when it must (Spill), so the folder is
    // checked now: a folder ("/." fails with ENOTDIR on anything else) that
    // takes new files.
    if (access((sBase + ".").c_str(), FOLDER_ACCESS) != 0)
        return StatusFromErrno(errno);
    sBase += pszPrefix;
    constexpr size_t SUFFIX_LENGTH = 8;
    if (sBase.size() + SUFFIX_LENGTH + 1 > static_cast<size_t>(nNameSize))
        return VM_ERR_NAME_TOO_LONG;
    File* pFile = new File;
    pFile->fWritable = pFile->fRegular = pFile->fInMemory = true;
    FileHandle hFile = 0;
    const Status nStatus = Register(pFile, &hFile);
    if (nStatus != 0) {
        delete pFile;
        return nStatus;
    }
    static const char s_szAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    {
        std::lock_guard<ShortLock> lock(g_tableMutex);
        for (int nTry = 0; nTry < 100; ++nTry) {
            // A name no temporary file of ours has. It is never taken on disk
            // (where unnamed files are refused, Spill's create fails when it
            // is), so the suffix comes from a generator seeded once a
            // process.
            if (g_nNameState == 0) {
                if (getrandom(&g_nNameState, sizeof g_nNameState, 0) != sizeof g_nNameState)
                    g_nNameState = static_cast<uint64_t>(getpid()) << 32 ^ static_cast<uint64_t>(time(nullptr));
#if !defined(_WIN32)
                static bool s_fForkSeen = false;  // a child draws a seed of its own
                if (!s_fForkSeen)
                    s_fForkSeen = pthread_atfork(nullptr, nullptr, [] { g_nNameState = 0; }) == 0;
#endif
            }
            uint64_t n = g_nNameState += 0x9E3779B97F4A7C15u;
            n = (n ^ (n >> 30)) * 0xBF58476D1CE4E5B9u;
            n = (n ^ (n >> 27)) * 0x94D049BB133111EBu;
            std::string sName = sBase;
            for (size_t i = 0; i < SUFFIX_LENGTH; ++i, n /= 36)
                sName += s_szAlphabet[n % 36];
            if (!g_temps.emplace(sName, Temp{pFile, hFile, -1}).second)
                continue;
            g_nTemps.store(g_temps.size(), std::memory_order_relaxed);
            pFile->sTempName = sName;
            memcpy(pszName, sName.c_str(), sName.size() + 1);
            *phFile = hFile;
            return 0;
        }
    }
    (void)vm::FileClose(hFile);  // no name: dropped at its close
    return VM_ERR_IO;
}

}  // namespace vm::files

std::vector<std::string> vm::LiveTempFiles()
{
    std::lock_guard<vm::ShortLock> lock(vm::files::g_tableMutex);
    std::vector<std::string> names;
    names.reserve(vm::files::g_temps.size());
    for (const auto& entry : vm::files::g_temps)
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
            auto it = vm::files::g_temps.find(sName);
            if (it != vm::files::g_temps.end())
                fd = vm::files::Untrack(it);
        }
        if (fd >= 0)
            close(fd);
    }
    return static_cast<uint32_t>(names.size());
}
