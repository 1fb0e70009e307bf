#include "tools/gifimport/output.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <vector>

#include "giffilter/velmora/velmora.h"
#include "tools/gifimport/common.h"
#include "tools/gifimport/file_kind.h"
#include "tools/gifimport/input.h"
#include "tools/gifimport/messages.h"

namespace gifimport {

namespace {

// The old length of a document while an append into it runs, in decimal.
constexpr char APPEND_MARK[] = "user.gifimport.append";
constexpr int MAX_SYMLINKS = 40;  // as the system's own path walk
constexpr int MAX_PARTIAL_NAMES = 100;

// What the signal handlers undo: one slot an output being written. A slot
// is filled while its state is TAKEN and read by a handler only when LIVE.
enum : int { SLOT_FREE = 0, SLOT_TAKEN = 1, SLOT_LIVE = 2 };
struct Slot {
    std::atomic<int> nState{SLOT_FREE};
    std::atomic<int> nAppendFd{-1};  // a document to cut back to qwOldSize
    std::atomic<uint64_t> qwOldSize{0};
    std::atomic<const char*> pszRemove{nullptr};  // a named temporary file
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free &&
                  std::atomic<const char*>::is_always_lock_free,
              "the signal handlers read the slots");
constexpr int SLOT_COUNT = 1040;  // batch runs at most 1024 workers
Slot g_aSlots[SLOT_COUNT];
// Set by a handler before it cuts the appended files back: a worker of
// batch whose picture reached its file after the cut must not take the
// mark away, so it waits for the end the handler is bringing.
std::atomic<bool> g_fUndoing{false};

[[noreturn]] void WaitForTheEnd()
{
    for (;;)
        pause();
}

int TakeSlot()
{
    for (int i = 0; i < SLOT_COUNT; ++i) {
        int nFree = SLOT_FREE;
        if (g_aSlots[i].nState.compare_exchange_strong(nFree, SLOT_TAKEN))
            return i;
    }
    return -1;  // no slot: the output is undone by the next run only
}

void PublishSlot(int nSlot, int nAppendFd, uint64_t qwOldSize, const char* pszRemove)
{
    if (nSlot < 0)
        return;
    Slot& slot = g_aSlots[nSlot];
    slot.nState.store(SLOT_TAKEN);
    slot.nAppendFd.store(nAppendFd);
    slot.qwOldSize.store(qwOldSize);
    slot.pszRemove.store(pszRemove);
    slot.nState.store(SLOT_LIVE);
}

void FreeSlot(int nSlot)
{
    if (nSlot < 0)
        return;
    Slot& slot = g_aSlots[nSlot];
    slot.nState.store(SLOT_TAKEN);
    slot.nAppendFd.store(-1);
    slot.pszRemove.store(nullptr);
    slot.nState.store(SLOT_FREE);
}

void OnInterrupt(int nSignal)
{
    UndoOutputsAndDie(nSignal, false);
}

std::string FolderOf(const std::string& sPath)
{
    size_t n = sPath.find_last_of('/');
    if (n == std::string::npos)
        return ".";
    if (n == 0)
        return "/";
    return sPath.substr(0, n);
}

// Follows the symlinks of the last part of sName: *psTarget is the file
// they lead to (which may not exist: a dangling link is created at its
// target). Returns 0 or the errno.
int ResolveLinks(const std::string& sName, std::string* psTarget)
{
    std::string sPath = sName;
    for (int i = 0; i <= MAX_SYMLINKS; ++i) {
        struct stat st = {};
        if (lstat(sPath.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *psTarget = sPath;
            return 0;
        }
        char sz[PATH_MAX];
        ssize_t n = readlink(sPath.c_str(), sz, sizeof sz);
        if (n < 0)
            return errno;
        if (n == static_cast<ssize_t>(sizeof sz))
            return ENAMETOOLONG;
        std::string sLink(sz, static_cast<size_t>(n));
        if (sLink[0] != '/') {
            std::string sFrom = FolderOf(sPath);
            sFrom += '/';
            sLink.insert(0, sFrom);
        }
        sPath = sLink;
    }
    return ELOOP;
}

// The longest name sFolder's file system takes, or 0 when it does not say.
// pathconf() costs a statfs; the outputs of a batch all lie in one folder,
// so the answer for the folder of the last call is kept (a failure is not:
// it is asked again).
long NameMaxOf(const std::string& sFolder)
{
    static std::mutex s_mutex;
    static std::string s_sFolder;
    static long s_nMax = 0;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (s_nMax > 0 && s_sFolder == sFolder)
            return s_nMax;
    }
    long nMax = pathconf(sFolder.c_str(), _PC_NAME_MAX);
    if (nMax <= 0)
        return 0;
    std::lock_guard<std::mutex> lock(s_mutex);
    s_sFolder = sFolder;
    s_nMax = nMax;
    return nMax;
}

// True when a part of sName is longer than its folder's file system takes,
// or the whole longer than a path may be.
bool NameTooLong(const std::string& sName)
{
    if (sName.size() >= PATH_MAX)
        return true;
    size_t nPart = sName.find_last_of('/');
    std::string sLast = nPart == std::string::npos ? sName : sName.substr(nPart + 1);
    long nMax = NameMaxOf(FolderOf(sName));
    return sLast.size() > static_cast<size_t>(nMax > 0 ? nMax : NAME_MAX);
}

// Gives the unnamed file nFd the name pszName: linked by its descriptor
// where the system lets a process do that to its own unnamed files (Linux
// 6.10 on, or with the capability to read any folder), else through
// /proc/self/fd/N. Returns 0 or the errno.
int LinkDescriptor(int nFd, const char* pszName)
{
#if defined(AT_EMPTY_PATH)
    static std::atomic<bool> s_fByDescriptor{true};
    if (s_fByDescriptor.load(std::memory_order_relaxed)) {
        if (linkat(nFd, "", AT_FDCWD, pszName, AT_EMPTY_PATH) == 0)
            return 0;
        if (errno != ENOENT && errno != EPERM)
            return errno;
        // Refused, or the name's folder is missing: the name through
        // /proc tells which.
        std::string sThrough = "/proc/self/fd/" + std::to_string(nFd);
        if (linkat(AT_FDCWD, sThrough.c_str(), AT_FDCWD, pszName, AT_SYMLINK_FOLLOW) != 0)
            return errno;
        s_fByDescriptor.store(false, std::memory_order_relaxed);
        return 0;
    }
#endif
    std::string sThrough = "/proc/self/fd/" + std::to_string(nFd);
    return linkat(AT_FDCWD, sThrough.c_str(), AT_FDCWD, pszName, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Waits for the exclusive lock of fd, saying so once when another program
// holds it. Systems without locks for the file (some network file systems)
// go on without it.
void LockFile(int fd, int nHow, const std::string& sName)
{
    if (flock(fd, nHow | LOCK_NB) == 0 || errno != EWOULDBLOCK)
        return;
    if (!g_common.fQuiet)
        PutLine(stderr, "gifimport: note: waiting for another gifimport that writes " + sName);
    while (flock(fd, nHow) != 0 && errno == EINTR) {
    }
}

// The old length kept in fd's attribute, or false when there is none.
bool ReadMark(int fd, uint64_t* pqwOldSize)
{
    char sz[24];
    ssize_t n = fgetxattr(fd, APPEND_MARK, sz, sizeof sz - 1);
    if (n <= 0)
        return false;
    sz[n] = '\0';
    uint64_t qw = 0;
    for (ssize_t i = 0; i < n; ++i) {
        if (sz[i] < '0' || sz[i] > '9')
            return false;
        qw = qw * 10 + static_cast<uint64_t>(sz[i] - '0');
    }
    *pqwOldSize = qw;
    return true;
}

// Under the exclusive lock: an append that did not finish is undone. Returns
// 0 or the errno of the cut.
int UndoStaleAppend(int fd, const std::string& sName)
{
    uint64_t qwOldSize = 0;
    if (!ReadMark(fd, &qwOldSize))
        return 0;
    struct stat st = {};
    if (fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > qwOldSize &&
        ftruncate(fd, static_cast<off_t>(qwOldSize)) != 0)
        return errno;
    (void)fremovexattr(fd, APPEND_MARK);
    if (!g_common.fQuiet)
        PutLine(stderr, "gifimport: note: cut " + sName + " back to its " + std::to_string(qwOldSize) +
                            " bytes from before an append that did not finish");
    return 0;
}

// Copies nFrom into nTo from the start, qwSize bytes.
bool CopyBytes(int nFrom, int nTo, uint64_t qwSize)
{
    off_t nIn = 0;
    off_t nOut = 0;
    while (static_cast<uint64_t>(nIn) < qwSize) {
        ssize_t n = copy_file_range(nFrom, &nIn, nTo, &nOut, static_cast<size_t>(qwSize - nIn), 0);
        if (n > 0)
            continue;
        if (n == 0)
            return false;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return false;
        // No copy in the kernel between these files: by hand.
        char ab[65536];
        while (static_cast<uint64_t>(nIn) < qwSize) {
            ssize_t nRead = pread(nFrom, ab, sizeof ab, nIn);
            if (nRead <= 0 || pwrite(nTo, ab, static_cast<size_t>(nRead), nOut) != nRead)
                return false;
            nIn += nRead;
            nOut += nRead;
        }
    }
    return true;
}

// A temporary file name (".gifimport-" and 16 hex digits) unique in this
// process and not to be guessed by another.
std::string TempName()
{
    // 64 bits from the system once, then a counter mixed through
    // splitmix64: names differ between threads and processes and cannot be
    // guessed from the process id or the time.
    static const uint64_t s_qwSeed = []() {
        uint64_t qw = 0;
        if (getrandom(&qw, sizeof qw, 0) != static_cast<ssize_t>(sizeof qw))
            qw = static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(time(nullptr));
        return qw;
    }();
    static std::atomic<uint64_t> s_qwCounter{0};
    uint64_t z = s_qwSeed + 0x9E3779B97F4A7C15ull * (s_qwCounter.fetch_add(1) + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    char sz[40];
    snprintf(sz, sizeof sz, ".gifimport-%016llx", static_cast<unsigned long long>(z));
    return sz;
}

}  // namespace

void UndoOutputsAndDie(int nSignal, bool fManyWriters)
{
    g_fUndoing.store(true);
    for (Slot& slot : g_aSlots) {
        if (slot.nState.load() != SLOT_LIVE)
            continue;
        int fd = slot.nAppendFd.load();
        if (fd >= 0 && ftruncate(fd, static_cast<off_t>(slot.qwOldSize.load())) == 0 && !fManyWriters)
            (void)fremovexattr(fd, APPEND_MARK);
        const char* psz = slot.pszRemove.load();
        if (psz != nullptr)
            (void)unlink(psz);
    }
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(nSignal, &action, nullptr);
    raise(nSignal);  // delivered when the handler returns
}

void InstallInterruptCleanup()
{
    for (int nSignal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous = {};
        sigaction(nSignal, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN)
            continue;  // started to ignore it (nohup, a background job): it stays ignored
        struct sigaction action = {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(nSignal, &action, nullptr);
    }
}

bool RecoverAppend(const std::string& sPath, std::string* psError)
{
    int fd = open(sPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return true;  // the reader says why
    struct stat st = {};
    uint64_t qwOldSize = 0;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !ReadMark(fd, &qwOldSize)) {
        close(fd);
        return true;
    }
    // An append runs or was stopped: its lock tells which.
    LockFile(fd, LOCK_SH, sPath);
    bool fStale = ReadMark(fd, &qwOldSize);
    close(fd);
    if (!fStale)
        return true;
    fd = open(sPath.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *psError = "it holds an append that did not finish (behind its first " + std::to_string(qwOldSize) +
                   " bytes), which only a run with write access can cut back";
        return false;
    }
    LockFile(fd, LOCK_EX, sPath);
    int nErrno = UndoStaleAppend(fd, sPath);
    close(fd);
    if (nErrno != 0) {
        *psError = "it holds an append that did not finish, and cutting it back failed: " + ReasonOfErrno(nErrno, true);
        return false;
    }
    return true;
}

void Output::Emit(const std::string& sLine)
{
    if (m_psErrors == nullptr) {
        PutLine(stderr, "gifimport: " + sLine);
        return;
    }
    if (!m_psErrors->empty())
        *m_psErrors += "; ";
    *m_psErrors += sLine;
}

void Output::Problem(const std::string& sWhat, int nErrno, bool fOutput)
{
    std::string sName = m_mode == Mode::Stdout ? "-" : m_sName;
    if (m_psErrors == nullptr) {
        FailErrno(sWhat, sName, nErrno, fOutput);  // with its note of the status under --verbose
        return;
    }
    Emit(sWhat + " " + sName + ": " + ReasonOfErrno(nErrno, fOutput) + " (" + StatusTag(VmStatusOfErrno(nErrno)) + ")");
}

void Output::Refuse(const std::string& sReason)
{
    Emit(std::string(m_fAppending ? "cannot append to output " : "cannot replace output ") + m_sName + ": " + sReason);
}

Output::~Output()
{
    if (m_pFile != nullptr && m_mode != Mode::Stdout)
        fclose(m_pFile);
    m_pFile = nullptr;
    if (!m_fDone && m_mode != Mode::None)
        Abandon();
    Release();
}

void Output::Release()
{
    FreeSlot(m_nSlot);
    m_nSlot = -1;
    if (m_nNewFd >= 0)
        close(m_nNewFd);
    m_nNewFd = -1;
    if (m_nOldFd >= 0)
        close(m_nOldFd);  // and with it the lock
    m_nOldFd = -1;
}

bool Output::Prepare(const std::string& sName, bool fAppend, bool fStdoutAllowed, bool fKnownMissing)
{
    m_sName = sName;
    m_sTarget = sName;
    if (sName == "-" && fStdoutAllowed) {
        m_mode = Mode::Stdout;
        m_sWritePath = "/dev/stdout";
        return true;
    }
    // What a name alone tells is told before any work: an empty name, and
    // a name the file system cannot hold.
    if (sName.empty())
        return Emit("cannot create output: the name is empty (" + StatusTag(VmStatusOfErrno(ENOENT)) + ")"), false;
    if (NameTooLong(sName))
        return Problem("cannot create output", ENAMETOOLONG, true), false;
    if (!fKnownMissing) {
        int nErrno = ResolveLinks(sName, &m_sTarget);
        if (nErrno != 0)
            return Problem("cannot open output", nErrno, true), false;
    }
    struct stat st = {};
    bool fExists = !fKnownMissing && stat(m_sTarget.c_str(), &st) == 0;
    if (fExists && S_ISDIR(st.st_mode))
        return Problem("cannot create output", EISDIR, true), false;
    if (fExists && m_fRewrites && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
        return Emit("cannot write output " + m_sName +
                    ": a bitmap import writes its records and then rewrites two of them, which a pipe or socket "
                    "cannot take (embed writes in order) (" +
                    StatusTag(VM_ERR_NOT_A_FILE) + ")"),
               false;
    if (fExists && !S_ISREG(st.st_mode)) {
        m_mode = Mode::Direct;  // a device or FIFO: written directly
        m_sWritePath = m_sTarget;
        return true;
    }
    if (fAppend && !fExists)
        return Problem("cannot open output to append to", ENOENT, false), false;
    if (fExists && !fAppend && access(m_sTarget.c_str(), W_OK) != 0)
        return Problem("cannot replace output", errno, true), false;
    m_fAppending = fAppend;
    if (fExists && !LockExisting(fAppend))
        return false;
    if (m_nOldFd >= 0 && !CheckReplaceable(m_stOld, fAppend)) {
        Release();
        return false;
    }
    if (!fAppend)
        return MakeNewFile();

    m_mode = Mode::Append;
    m_sWritePath = m_sTarget;
    m_qwOldSize = static_cast<uint64_t>(m_stOld.st_size);
    m_nSlot = TakeSlot();
    PublishSlot(m_nSlot, m_nOldFd, m_qwOldSize, nullptr);
    // The old length goes with the file, and reaches the disk before any
    // byte of the picture does.
    std::string sMark = std::to_string(m_qwOldSize);
    if (fsetxattr(m_nOldFd, APPEND_MARK, sMark.data(), sMark.size(), 0) == 0) {
        m_fMarked = true;
        if (fsync(m_nOldFd) != 0 && errno != EINVAL) {
            int nErrno = errno;
            (void)fremovexattr(m_nOldFd, APPEND_MARK);
            m_fDone = true;
            Release();
            return Problem("cannot open output", nErrno, true), false;
        }
    }
    // A file system without user attributes: the append is undone on a
    // failure or a signal, but not after a kill.
    return true;
}

bool Output::LockExisting(bool fAppend)
{
    const char* pszWhat = fAppend ? "cannot open output" : "cannot replace output";
    for (int nTry = 0;; ++nTry) {
        int fd = open(m_sTarget.c_str(), (fAppend ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return Problem(pszWhat, errno, true), false;
        LockFile(fd, LOCK_EX, m_sName);
        struct stat stNow = {};
        if (fstat(fd, &m_stOld) != 0) {
            int nErrno = errno;
            close(fd);
            return Problem(pszWhat, nErrno, true), false;
        }
        if (stat(m_sTarget.c_str(), &stNow) == 0 && stNow.st_dev == m_stOld.st_dev && stNow.st_ino == m_stOld.st_ino &&
            S_ISREG(m_stOld.st_mode)) {
            m_nOldFd = fd;
            break;
        }
        // Replaced or removed while we waited: the name's file now.
        close(fd);
        if (!fAppend && stat(m_sTarget.c_str(), &stNow) != 0)
            return true;  // gone: the output is new
        if (nTry == 100)
            return Problem(pszWhat, EAGAIN, true), false;
    }
    if (fAppend) {
        int nErrno = UndoStaleAppend(m_nOldFd, m_sName);
        if (nErrno == 0 && fstat(m_nOldFd, &m_stOld) != 0)
            nErrno = errno;
        if (nErrno != 0) {
            Release();
            return Problem("cannot cut back an unfinished append of output", nErrno, true), false;
        }
    }
    m_fHadOld = true;
    return true;
}

bool Output::CheckReplaceable(const struct stat& st, bool fAppend)
{
    if (!fAppend && g_common.fNoClobber)
        return Refuse("it exists, and --no-clobber keeps it"), false;
    if (g_common.fForce)
        return true;
    uint8_t ab[8];
    ssize_t n = st.st_size > 0 ? pread(m_nOldFd, ab, sizeof ab, 0) : 0;
    FileKind kind = KindOfBytes(ab, n > 0 ? static_cast<size_t>(n) : 0);
    if (st.st_size > 0 && kind != m_kind)
        return Refuse(std::string("it is ") + KindName(kind) + ", not " + KindName(m_kind) + " (--force " +
                      (fAppend ? "appends to" : "replaces") + " it)"),
               false;
    if (!fAppend && st.st_nlink > 1)
        return Refuse("it has " + std::to_string(st.st_nlink - 1) +
                      " other name(s) (hard links), which would keep the old bytes (--force replaces this name "
                      "alone)"),
               false;
    return true;
}

bool Output::MakeNewFile()
{
    std::string sFolder = FolderOf(m_sTarget);
#if defined(O_TMPFILE)
    // An unnamed file in the folder the file goes to: it appears under its
    // name only when complete, and a failure or a kill leaves nothing.
    // A replacement starts with no access for anyone else and gets the old
    // file's owner, mode and attributes before its first byte; a new file
    // is made as a plain create would make it.
    if (UnnamedFilesUsable()) {
        int fd = open(sFolder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, m_fHadOld ? 0600 : 0666);
        if (fd >= 0) {
            if (m_fHadOld && !CopyOldAttributes(fd)) {
                close(fd);
                Release();
                return false;
            }
            m_nNewFd = fd;
            m_mode = Mode::Unnamed;
            m_sWritePath = "/proc/self/fd/" + std::to_string(fd);
            return true;
        }
        // The file system has no unnamed files, or the folder refuses
        // them: a named file below, or the import meets the same folder.
    }
#endif
    // The temporary name is short whatever the output's name, and lies in
    // the target's folder so that the rename replaces the file at once.
    m_sWritePath = sFolder + "/" + TempName();
    m_mode = Mode::Named;
    int fd = open(m_sWritePath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, m_fHadOld ? 0600 : 0666);
    if (fd < 0) {
        // An import's create fails the same way and says why; Open() says
        // it for extract and render.
        m_nCreateErrno = errno;
        return true;
    }
    m_nNewFd = fd;
    m_nSlot = TakeSlot();
    PublishSlot(m_nSlot, -1, 0, m_sWritePath.c_str());
    if (m_fHadOld && !CopyOldAttributes(fd)) {
        (void)unlink(m_sWritePath.c_str());
        m_fDone = true;
        Release();
        return false;
    }
    return true;
}

bool Output::CopyOldAttributes(int fd)
{
    // Owner and group first: a change of owner clears the set-id bits,
    // which the mode then gives back.
    if (fchown(fd, m_stOld.st_uid, m_stOld.st_gid) != 0) {
        struct stat st = {};
        if (fstat(fd, &st) != 0 || st.st_uid != m_stOld.st_uid || st.st_gid != m_stOld.st_gid)
            return Refuse("it belongs to user " + std::to_string(m_stOld.st_uid) + " and group " +
                          std::to_string(m_stOld.st_gid) +
                          ", which this program may not give a new file (--append writes it in place)"),
                   false;
    }
    if (fchmod(fd, m_stOld.st_mode & 07777) != 0)
        return Problem("cannot replace output", errno, true), false;
    // Extended attributes, the access ACL among them (which also sets the
    // group bits of the mode to its mask, as they were).
    std::vector<char> names(1024);
    ssize_t n = 0;
    while ((n = flistxattr(m_nOldFd, names.data(), names.size())) < 0 && errno == ERANGE)
        names.resize(names.size() * 4);
    if (n < 0)
        return true;  // no attributes on this file system
    std::vector<char> value(256);
    for (ssize_t i = 0; i < n; i += static_cast<ssize_t>(strlen(names.data() + i)) + 1) {
        const char* pszName = names.data() + i;
        if (strcmp(pszName, APPEND_MARK) == 0)
            continue;
        ssize_t nValue = 0;
        while ((nValue = fgetxattr(m_nOldFd, pszName, value.data(), value.size())) < 0 && errno == ERANGE)
            value.resize(value.size() * 4);
        bool fAccess = strncmp(pszName, "system.posix_acl", 16) == 0;
        if (nValue >= 0 && fsetxattr(fd, pszName, value.data(), static_cast<size_t>(nValue), 0) == 0)
            continue;
        // An attribute this process may not set (another's security label,
        // say) is left out; one that grants access is not.
        if (fAccess)
            return Refuse(std::string("its access list (") + pszName +
                          ") cannot be given to a new file: " + ReasonOfErrno(errno, true)),
                   false;
        Verbose(std::string("the attribute ") + pszName + " of " + m_sName +
                " is not kept: " + ReasonOfErrno(errno, true));
    }
    return true;
}

int Output::FolderProblem() const
{
    return FolderProblemOf(FolderOf(m_sTarget));
}

bool BlameFolder(const Output& output, bool fBitmap, Status nStatus, FolderBlame* pBlame)
{
    Status nCode = static_cast<Status>(nStatus & 0x7FFF);
    if (nCode != VM_ERR_FILE_NOT_FOUND && nCode != VM_ERR_ACCESS_DENIED && nCode != VM_ERR_IS_FOLDER)
        return false;
    if ((pBlame->nErrno = output.FolderProblem()) != 0) {
        pBlame->sWhat = "cannot create output";
        pBlame->sPath = output.Name();
        return true;
    }
    if (fBitmap && (pBlame->nErrno = FolderProblemOf(TempFolder())) != 0) {
        pBlame->sWhat = "cannot create the pixel file in the temporary folder";
        pBlame->sPath = TempFolder();
        return true;
    }
    return false;
}

FILE* Output::Open()
{
    if (m_mode == Mode::Stdout) {
        m_pFile = stdout;
        return m_pFile;
    }
    if (m_mode == Mode::Unnamed || m_mode == Mode::Named) {
        if (m_nNewFd < 0) {
            Problem("cannot create output", m_nCreateErrno, true);
            return nullptr;
        }
        int fd = fcntl(m_nNewFd, F_DUPFD_CLOEXEC, 0);
        m_pFile = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (m_pFile == nullptr) {
            int nErrno = errno;
            if (fd >= 0)
                close(fd);
            Problem("cannot create output", nErrno, true);
        }
        return m_pFile;
    }
    m_pFile = fopen(m_sWritePath.c_str(), m_mode == Mode::Append ? "ab" : "wb");
    if (m_pFile == nullptr)
        Problem("cannot open output", errno, true);
    return m_pFile;
}

bool Output::Close()
{
    if (m_pFile == nullptr)
        return true;
    bool fOk = ferror(m_pFile) == 0;
    int nErrno = errno;
    if (m_mode == Mode::Stdout) {
        if (fflush(m_pFile) != 0) {
            fOk = false;
            nErrno = errno;
        }
    } else if (fclose(m_pFile) != 0) {
        fOk = false;
        nErrno = errno;
    }
    m_pFile = nullptr;
    if (!fOk)
        Problem("cannot write output", nErrno != 0 ? nErrno : EIO, true);
    return fOk;
}

bool Output::LinkUnnamed(const std::string& sName, bool fReplace)
{
    int nErrno = fReplace ? EEXIST : LinkDescriptor(m_nNewFd, sName.c_str());
    if (nErrno == 0)
        return true;
    errno = nErrno;
    if (nErrno != EEXIST || (!fReplace && g_common.fNoClobber))
        return false;
    // Over a file: a temporary name, renamed over it. (A file that took a
    // new output's name since Prepare() is replaced the same way, as by
    // any other writer of that name.) The rename over a file makes ext4
    // (auto_da_alloc) start writing the new file before its journal can
    // hold the rename, when the file has a delayed block, as the host's
    // first block is; exchanging the names (RENAME_EXCHANGE) and unlinking
    // the old file skips that, and a power loss then left the name on a
    // file of zeros. Beyond a new name, a replacement costs mostly the
    // freeing of the old file at the last close of m_nOldFd (4000x3000
    // picture: 25 ms against 18 on an ext4 without a journal mounted with
    // discard, which waits for a discard of each freed extent; 21 against
    // 19 on a default ext4).
    std::string sTemp = FolderOf(sName) + "/" + TempName();
    nErrno = LinkDescriptor(m_nNewFd, sTemp.c_str());
    if (nErrno == 0 && rename(sTemp.c_str(), sName.c_str()) != 0) {
        nErrno = errno;
        (void)unlink(sTemp.c_str());
    }
    errno = nErrno;
    return nErrno == 0;
}

bool Output::Commit()
{
    m_fDone = true;
    bool fOk = true;
    int nErrno = 0;
    switch (m_mode) {
        case Mode::Append:
            // The picture reaches the disk before the mark goes: a power
            // loss leaves the old bytes or the old and the whole picture.
            if (m_fMarked && fsync(m_nOldFd) != 0 && errno != EINVAL) {
                nErrno = errno;
                m_fDone = false;
                Abandon();
                Release();
                return Problem("cannot write output", nErrno, true), false;
            }
            if (g_fUndoing.load())
                WaitForTheEnd();
            if (m_fMarked)
                (void)fremovexattr(m_nOldFd, APPEND_MARK);
            break;
        case Mode::Unnamed:
            fOk = LinkUnnamed(m_sTarget, m_fHadOld);
            nErrno = errno;
            break;
        case Mode::Named:
            if (rename(m_sWritePath.c_str(), m_sTarget.c_str()) != 0) {
                fOk = false;
                nErrno = errno;
                (void)unlink(m_sWritePath.c_str());
            }
            break;
        case Mode::None:
        case Mode::Stdout:
        case Mode::Direct:
            break;
    }
    Release();
    if (!fOk)
        return Problem("cannot rename the finished output to", nErrno, true), false;
    return true;
}

bool Output::KeepBeside()
{
    // NAME.partial, or NAME.partial-2, ... when that is taken: never over
    // a file.
    for (int i = 1; i <= MAX_PARTIAL_NAMES; ++i) {
        std::string sPartial = m_sTarget + ".partial" + (i == 1 ? std::string() : "-" + std::to_string(i));
        int nErrno = 0;
        if (m_mode == Mode::Named)
            nErrno = link(m_sWritePath.c_str(), sPartial.c_str()) == 0 ? 0 : errno;
        else
            nErrno = LinkDescriptor(m_nNewFd, sPartial.c_str());
        if (nErrno == 0) {
            m_sPartial = sPartial;
            return true;
        }
        if (nErrno != EEXIST)
            return false;
    }
    return false;
}

void Output::Abandon(bool fKeep)
{
    m_fDone = true;
    if (m_pFile != nullptr && m_mode != Mode::Stdout)
        fclose(m_pFile);
    m_pFile = nullptr;
    struct stat st = {};
    switch (m_mode) {
        case Mode::Append:
            if (fKeep && fstat(m_nOldFd, &st) == 0 && static_cast<uint64_t>(st.st_size) > m_qwOldSize) {
                // The whole document with the partial picture, in a copy.
                int fd = -1;
#if defined(O_TMPFILE)
                if (UnnamedFilesUsable())
                    fd = open(FolderOf(m_sTarget).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
                if (fd >= 0) {
                    m_nNewFd = fd;
                    (void)fchmod(fd, m_stOld.st_mode & 0777);
                    if (!CopyBytes(m_nOldFd, fd, static_cast<uint64_t>(st.st_size)) || !KeepBeside())
                        m_sPartial.clear();
                }
            }
            if (g_fUndoing.load())
                WaitForTheEnd();
            if (ftruncate(m_nOldFd, static_cast<off_t>(m_qwOldSize)) != 0)
                Problem("cannot cut back to its old length of " + std::to_string(m_qwOldSize) + " bytes output", errno,
                        true);
            else if (m_fMarked)
                (void)fremovexattr(m_nOldFd, APPEND_MARK);
            break;
        case Mode::Unnamed:
            if (fKeep && fstat(m_nNewFd, &st) == 0 && st.st_size > 0)
                (void)KeepBeside();
            break;
        case Mode::Named:
            if (fKeep && stat(m_sWritePath.c_str(), &st) == 0 && st.st_size > 0)
                (void)KeepBeside();
            (void)unlink(m_sWritePath.c_str());
            break;
        case Mode::None:
        case Mode::Stdout:
        case Mode::Direct:
            break;
    }
    Release();
}

}  // namespace gifimport
