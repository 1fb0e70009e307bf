// The handle table of the file services: a slot per open file with its
// own lock, the free slots, opening a file (what kind of file it may be,
// how an existing one is emptied) and closing it.
//
// Promises: a handle names one open file until its close, and a stale one
// is recognised (misuse, VM_ERR_BAD_FILE_HANDLE); calls on different files
// never wait for each other; the table lock is held for a table update
// only, never during a system call; a close releases the handle whatever
// its status.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "velmora/files.h"

namespace vm::files {

Slot g_aSlots[SLOT_COUNT];
ShortLock g_tableMutex;

namespace {

#if defined(O_NONBLOCK)
constexpr int OPEN_NO_WAIT = O_NONBLOCK;  // a FIFO without a writer does not hold up the open
#else
constexpr int OPEN_NO_WAIT = 0;  // Windows: no FIFOs
#endif

// Opens pszName. A name of the process's own descriptor,
// "/proc/self/fd/N", is that descriptor duplicated (*pfDuplicate set) when
// it is open for what the call needs: the same open file as the system's
// reopen through /proc gives, for a fifth of the cost; a command-line host
// writes its unnamed new outputs that way. The caller takes the duplicate
// only for a regular file (calls here read and write at explicit
// positions, so the position and status flags it shares do not matter) and
// opens anything else again with fByName. Anything else is the system's
// open.
int OpenName(const char* pszName, int nFlags, mode_t nMode, bool fByName, bool* pfDuplicate)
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
        const int nHasFlags = psz != pszDigits && *psz == '\0' ? fcntl(nFd, F_GETFL) : -1;
        const int nNeed = nFlags & O_ACCMODE;
        const int nHas = nHasFlags & O_ACCMODE;
        if (nHasFlags >= 0 && (nHasFlags & O_PATH) == 0 && (nHas == nNeed || nHas == O_RDWR)) {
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
    return open(pszName, nFlags | O_CLOEXEC | OPEN_NO_WAIT, nMode);
}

// Free slots, first-in first-out, so that a stale handle stays detectable
// for as long as possible.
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

Status OpenFile(const char* pszName, int nFlags, mode_t nMode, bool fWritable, FileHandle* phFile, bool fEmpty)
{
    if (pszName == nullptr || phFile == nullptr)
        return VM_ERR_BAD_ARGUMENT;
    if (pszName[0] == '\0')
        return VM_ERR_FILE_NOT_FOUND;
    // A temporary file of ours is reached by its descriptor: on disk it
    // has no name (temp_files.cpp).
    int fd = -1;
    Status nReached = ReachTemp(pszName, &fd);
    if (nReached != 0)
        return nReached;
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) != 0) {
        Status nStatus = StatusFromErrno(errno);
        close(fd);
        return nStatus;
    }
    // Without blocking: opening a FIFO that has no writer would otherwise
    // wait for one for ever. A non-regular file gets its blocking mode
    // back below (when it may be used at all).
    for (bool fByName = false; fd < 0; fByName = true) {
        bool fDuplicate = false;
        do {
            fd = OpenName(pszName, nFlags, nMode, fByName, &fDuplicate);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0)
            return errno == ENXIO ? Status(VM_ERR_NOT_A_FILE) : StatusFromErrno(errno);  // a socket, say
        if (fstat(fd, &st) != 0) {
            Status nStatus = StatusFromErrno(errno);
            close(fd);
            return nStatus;
        }
        if (!fDuplicate || S_ISREG(st.st_mode))
            break;
        close(fd);  // a descriptor of something else: opened by its name, as the system does it
        fd = -1;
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
#if !defined(_WIN32)
    if (st.st_blksize >= 512)
        pFile->nBlockSize =
            st.st_blksize >= 4096 ? 4096u : 512u << (31 - __builtin_clz(static_cast<uint32_t>(st.st_blksize) / 512u));
#endif
    Status nStatus = 0;
    if (pFile->fRegular) {
        pFile->qwSize = pFile->qwDiskSize = pFile->qwReserved = static_cast<uint64_t>(st.st_size);
        // Bytes past the file size limit cannot be written, even over old
        // ones (the system raises SIGXFSZ for a write at or past it): they
        // count as not reserved, so that a write there is refused first.
        if (fWritable && st.st_size > 0) {
            const uint64_t qwLimit = FileSizeLimit();
            if (pFile->qwReserved > qwLimit)
                pFile->qwReserved = qwLimit;
        }
        if (fEmpty && st.st_size > 0) {
            pFile->qwSize = 0;  // the bytes on disk are written, so reserved
            pFile->fStaleTail = true;
            if (!KeepsBlocks(st))
                nStatus = DropStaleTail(pFile);
        }
        if (nStatus == 0 && pFile->qwDiskSize > MAX_FILE_SIZE)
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

}  // namespace vm::files

namespace vm {

using namespace files;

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
    std::lock_guard<ShortLock> lock(g_tableMutex);
    if (fKeep)
        KeepClosedTemp(pFile);
    g_anFreeSlots[(g_nFreeHead + g_nFreeCount) % SLOT_COUNT] = nSlot;
    ++g_nFreeCount;
    --g_nOpenFiles;
    return nStatus;
}

void AddFilesHeld(VmHeldCounts* pCounts)
{
    std::lock_guard<ShortLock> lock(g_tableMutex);
    pCounts->nOpenFiles += g_nOpenFiles;
    pCounts->nTempFiles += files::TempFilesTracked();
}

}  // namespace vm
