#include "tools/gifimport/common.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <new>

#include "velmora/velmora.h"

namespace gifimport {

CommonOptions g_common;

namespace {

// The message routine is process-wide; each thread keeps the messages of
// its own import.
thread_local std::string t_sMessages;

int32_t HOST_API KeepHostMessage(const char* pszText, int32_t /*nStyle*/)
{
    const char* psz = pszText != nullptr ? pszText : "";
    if (!t_sMessages.empty())
        t_sMessages += "; ";
    t_sMessages += psz;
    return 0;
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

// The length of a valid UTF-8 sequence at p (at most nLeft bytes), or 0.
size_t Utf8Length(const unsigned char* p, size_t nLeft)
{
    unsigned c = p[0];
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || n > nLeft)
        return 0;
    if (n == 1)
        return 1;
    uint32_t cp = c & (0x7Fu >> n);
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3Fu);
    }
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

std::string StatusHex(Status nStatus)
{
    char sz[16];
    snprintf(sz, sizeof sz, "0x%04X", static_cast<unsigned>(nStatus));
    return sz;
}

std::string StatusName(Status nStatus)
{
    const char* psz = VmStatusName(static_cast<Status>(nStatus & 0x7FFF));
    return psz != nullptr ? psz : "";
}

std::string StatusText(Status nStatus)
{
    const char* psz = VmStatusText(static_cast<Status>(nStatus & 0x7FFF));
    return psz != nullptr ? psz : "";
}

std::string StatusTag(Status nStatus)
{
    Status nCode = static_cast<Status>(nStatus & 0x7FFF);
    std::string sName = StatusName(nCode);
    return StatusHex(nCode) + " " + (sName.empty() ? std::string("unnamed status") : sName);
}

nlohmann::json StatusJson(Status nStatus)
{
    nlohmann::json status = nlohmann::json::object();
    std::string sName = StatusName(nStatus);
    status["status"] = nStatus;
    status["code"] = StatusHex(static_cast<Status>(nStatus & 0x7FFF));
    status["name"] = sName.empty() ? nlohmann::json() : nlohmann::json(sName);
    status["reported"] = (nStatus & STATUS_REPORTED) != 0;
    status["text"] = StatusText(nStatus);
    return status;
}

std::string ReasonOfErrno(int nErrno, bool fOutput)
{
    switch (nErrno) {
        case ENOENT:
            return fOutput ? "no such folder" : "no such file";
        case ENOTDIR:
            return "a part of the path is not a folder";
        case EACCES:
        case EPERM:
            return "permission denied";
        case EROFS:
            return "the file system is read-only";
        case ENOSPC:
            return "no space left on the device";
        case EDQUOT:
            return "disk quota exceeded";
        case EFBIG:
            return "the file would pass the size limit";
        case ENAMETOOLONG:
            return "the name is too long";
        case EISDIR:
            return "it is a folder";
        case EMFILE:
        case ENFILE:
            return "too many open files";
        case ENOMEM:
            return "out of memory";
        case EXDEV:
            return "it is on another file system";
        default:
            return strerror(nErrno);
    }
}

int Fail(const std::string& sWhat, const std::string& sPath, const std::string& sReason, Status nStatus)
{
    std::string sLine = "gifimport: " + sWhat;
    if (!sPath.empty())
        sLine += " " + sPath;
    sLine += ": " + sReason;
    if (nStatus != 0)
        sLine += " (" + StatusTag(nStatus) + ")";
    fprintf(stderr, "%s\n", sLine.c_str());
    if (nStatus != 0 && g_common.fVerbose)
        fprintf(stderr, "gifimport: note: status returned as %s%s\n", StatusHex(nStatus).c_str(),
                (nStatus & STATUS_REPORTED) != 0 ? ", with STATUS_REPORTED: the text went to the host's message routine"
                                                 : "");
    return EXIT_FAILED;
}

int FailErrno(const std::string& sWhat, const std::string& sPath, int nErrno, bool fOutput)
{
    return Fail(sWhat, sPath, ReasonOfErrno(nErrno, fOutput), VmStatusOfErrno(nErrno));
}

void Verbose(const std::string& sText)
{
    if (g_common.fVerbose)
        fprintf(stderr, "gifimport: note: %s\n", sText.c_str());
}

void InstallMessageHook()
{
    VmSetMessageHook(KeepHostMessage);
}

std::string TakeHostMessages()
{
    std::string s;
    s.swap(t_sMessages);
    return s;
}

void PutName(nlohmann::json* pObject, const std::string& sKey, const std::string& sName)
{
    std::string sValid;
    bool fValid = true;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(sName.data());
    size_t nSize = sName.size();
    for (size_t i = 0; i < nSize;) {
        size_t n = Utf8Length(p + i, nSize - i);
        if (n == 0) {
            sValid += "\xEF\xBF\xBD";  // U+FFFD
            fValid = false;
            ++i;
        } else {
            sValid.append(sName, i, n);
            i += n;
        }
    }
    (*pObject)[sKey] = sValid;
    if (!fValid) {
        static const char kHex[] = "0123456789abcdef";
        std::string sHex;
        for (unsigned char c : sName) {
            sHex += kHex[c >> 4];
            sHex += kHex[c & 15];
        }
        (*pObject)[sKey + "_hex"] = sHex;
    }
}

void WriteJson(const nlohmann::json& document)
{
    std::string s = document.dump(2);
    s += '\n';
    fwrite(s.data(), 1, s.size(), stdout);
}

std::string DescribeStatus(Status nStatus)
{
    std::string s = StatusTag(nStatus);
    std::string sText = StatusText(nStatus);
    if (!sText.empty())
        s += ": " + sText;
    if ((nStatus & STATUS_REPORTED) != 0)
        s += " (note: returned as " + StatusHex(nStatus) +
             ", with STATUS_REPORTED: the text went to the host's message routine)";
    return s;
}

std::string JsonString(const std::string& s)
{
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void BeginMessageCapture()
{
    (void)TakeHostMessages();
}

std::string EndMessageCapture()
{
    return TakeHostMessages();
}

TempFile::TempFile(const char* pszSuffix, bool fCreateNow) : m_pszSuffix(pszSuffix)
{
    if (fCreateNow)
        (void)Make();
}

bool TempFile::Make()
{
    if (m_fTried)
        return Ok();
    m_fTried = true;
    const char* pszSuffix = m_pszSuffix;
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec)
        dir = ".";
    std::string sTemplate = (dir / "gifimport-XXXXXX").string() + pszSuffix;
    std::vector<char> buf(sTemplate.begin(), sTemplate.end());
    buf.push_back('\0');
    int fd = mkstemps(buf.data(), static_cast<int>(strlen(pszSuffix)));
    if (fd < 0) {
        m_nErrno = errno;
        return false;
    }
    close(fd);
    m_sPath = buf.data();
    return true;
}

TempFile::~TempFile()
{
    if (!m_sPath.empty())
        (void)unlink(m_sPath.c_str());
}

bool ResolveInput(const std::string& sName, const char* pszRole, TempFile* pSpool, std::string* psPath)
{
    std::string sRole = pszRole;
    if (sName == "-") {
        if (!pSpool->Make()) {
            FailErrno("cannot create a temporary file for standard input in", "the temporary folder", pSpool->Errno(),
                      true);
            return false;
        }
        FILE* pOut = fopen(pSpool->Path().c_str(), "wb");
        if (pOut == nullptr) {
            FailErrno("cannot write the copy of standard input to", pSpool->Path(), errno, true);
            return false;
        }
        static char ab[65536];
        size_t n = 0;
        bool fOk = true;
        while ((n = fread(ab, 1, sizeof ab, stdin)) > 0)
            fOk = fOk && fwrite(ab, 1, n, pOut) == n;
        int nErrno = errno;
        if (ferror(stdin) != 0) {
            fclose(pOut);
            FailErrno("cannot read " + sRole, "-", nErrno, false);
            return false;
        }
        if (fclose(pOut) != 0 || !fOk) {
            FailErrno("cannot write the copy of standard input to", pSpool->Path(), errno, true);
            return false;
        }
        *psPath = pSpool->Path();
        return true;
    }
    int fd = open(sName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        FailErrno("cannot open " + sRole, sName, errno, false);
        return false;
    }
    struct stat st = {};
    bool fFolder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    close(fd);
    if (fFolder) {
        FailErrno("cannot open " + sRole, sName, EISDIR, false);
        return false;
    }
    *psPath = sName;
    return true;
}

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

void Output::Problem(const std::string& sWhat, int nErrno, bool fOutput)
{
    std::string sName = m_fStdout ? "-" : m_sName;
    if (m_psErrors == nullptr) {
        FailErrno(sWhat, sName, nErrno, fOutput);
        return;
    }
    if (!m_psErrors->empty())
        *m_psErrors += "; ";
    *m_psErrors +=
        sWhat + " " + sName + ": " + ReasonOfErrno(nErrno, fOutput) + " (" + StatusTag(VmStatusOfErrno(nErrno)) + ")";
}

Output::~Output()
{
    if (m_pFile != nullptr && !m_fStdout)
        fclose(m_pFile);
    if (!m_fDone)
        Abandon();
    CloseUnnamed();
}

namespace {

// An unnamed file is reached by the host through /proc/self/fd/N; without
// /proc the named temporary file is used.
bool UnnamedFilesUsable()
{
#if defined(O_TMPFILE)
    static const bool s_fUsable = access("/proc/self/fd", X_OK) == 0;
    return s_fUsable;
#else
    return false;
#endif
}

}  // namespace

void Output::CloseUnnamed()
{
    if (m_nUnnamed >= 0)
        close(m_nUnnamed);
    m_nUnnamed = -1;
}

namespace {

// Gives the unnamed file nFd the name pszName: linked by its descriptor
// where the system lets a process do that to its own unnamed files (Linux
// 6.10 on, or with the capability to read any folder), else through
// /proc/self/fd/N. Returns 0 or the errno.
int LinkDescriptor(int nFd, const std::string& sThrough, const char* pszName)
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
        if (linkat(AT_FDCWD, sThrough.c_str(), AT_FDCWD, pszName, AT_SYMLINK_FOLLOW) != 0)
            return errno;
        s_fByDescriptor.store(false, std::memory_order_relaxed);
        return 0;
    }
#else
    (void)nFd;
#endif
    return linkat(AT_FDCWD, sThrough.c_str(), AT_FDCWD, pszName, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

}  // namespace

bool Output::LinkUnnamed()
{
    int nErrno = LinkDescriptor(m_nUnnamed, m_sWritePath, m_sName.c_str());
    if (nErrno == 0)
        return true;
    errno = nErrno;
    if (nErrno != EEXIST)
        return false;
    // A file took the name since Prepare(): it is replaced, as a temporary
    // file's rename replaces it.
    std::string sTemp = FolderOf(m_sName) + "/" + TempName();
    nErrno = LinkDescriptor(m_nUnnamed, m_sWritePath, sTemp.c_str());
    errno = nErrno;
    if (nErrno != 0)
        return false;
    if (rename(sTemp.c_str(), m_sName.c_str()) != 0) {
        nErrno = errno;
        (void)unlink(sTemp.c_str());
        errno = nErrno;
        return false;
    }
    return true;
}

bool Output::Prepare(const std::string& sName, bool fAppend, bool fStdoutAllowed, bool fKnownMissing)
{
    m_sName = sName;
    if (sName == "-" && fStdoutAllowed) {
        m_fStdout = true;
        m_sWritePath = "/dev/stdout";
        return true;
    }
    struct stat st = {};
    bool fExists = !fKnownMissing && stat(sName.c_str(), &st) == 0;
    if (fExists && S_ISDIR(st.st_mode))
        return Problem("cannot create output", EISDIR, true), false;
    if (fExists && !S_ISREG(st.st_mode)) {
        m_sWritePath = sName;  // a device or FIFO: written directly
        return true;
    }
    if (fAppend && !fExists)
        return Problem("cannot open output to append to", ENOENT, false), false;
    if (fAppend) {
        if (access(sName.c_str(), W_OK) != 0)
            return Problem("cannot open output", errno, true), false;
        m_fAppending = true;
        m_qwOldSize = static_cast<uint64_t>(st.st_size);
        m_sWritePath = sName;
        return true;
    }
    if (fExists) {
        if (access(sName.c_str(), W_OK) != 0)
            return Problem("cannot replace output", errno, true), false;
        m_fHadMode = true;
        m_nMode = st.st_mode & 07777;
    }
    // A new output the host writes starts as a file without a name in the
    // output's folder: it appears under its name only when complete, and a
    // failure or a crash leaves nothing behind; no temporary name goes into
    // the folder and out again (on ext4 each of those is a walk of the
    // folder).
#if defined(O_TMPFILE)
    if (m_fHostWrites && !fExists && UnnamedFilesUsable()) {
        int fd = open(FolderOf(sName).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_nUnnamed = fd;
            m_sWritePath = "/proc/self/fd/" + std::to_string(fd);
            m_fTemp = true;
            return true;
        }
        // The file system has no unnamed files, or the folder refuses
        // them: the import meets the same folder through the name below.
    }
#endif
    // The temporary name is short whatever the output's name, and lies in
    // the output's folder so that the rename replaces the file at once. It
    // is not created here: whoever writes creates it (the host for an
    // import), which saves a create and a close a file in a batch; the name
    // cannot be guessed beforehand, and our own writes create it with
    // O_EXCL.
    m_sWritePath = FolderOf(sName) + "/" + TempName();
    m_fTemp = true;
    return true;
}

int Output::FolderProblem() const
{
    std::string sFolder = FolderOf(m_sName);
    struct stat st = {};
    if (stat(sFolder.c_str(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    if (access(sFolder.c_str(), W_OK | X_OK) != 0)
        return errno;
    return 0;
}

FILE* Output::Open()
{
    if (m_fStdout) {
        m_pFile = stdout;
        return m_pFile;
    }
    if (m_fTemp) {
        int fd = open(m_sWritePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        m_pFile = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (m_pFile == nullptr) {
            int nErrno = errno;
            if (fd >= 0)
                close(fd);
            Problem("cannot create output", nErrno, true);
        }
        return m_pFile;
    }
    m_pFile = fopen(m_sWritePath.c_str(), m_fAppending ? "ab" : "wb");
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
    if (m_fStdout) {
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

bool Output::Commit()
{
    m_fDone = true;
    if (!m_fTemp)
        return true;
    if (m_nUnnamed >= 0) {
        bool fOk = LinkUnnamed();
        int nErrno = errno;
        CloseUnnamed();
        if (!fOk)
            return Problem("cannot rename the finished output to", nErrno, true), false;
        return true;
    }
    if (m_fHadMode)
        (void)chmod(m_sWritePath.c_str(), static_cast<mode_t>(m_nMode));
    if (rename(m_sWritePath.c_str(), m_sName.c_str()) != 0) {
        int nErrno = errno;
        (void)unlink(m_sWritePath.c_str());
        return Problem("cannot rename the finished output to", nErrno, true), false;
    }
    return true;
}

void Output::Abandon(bool fKeep)
{
    m_fDone = true;
    if (m_pFile != nullptr && !m_fStdout)
        fclose(m_pFile);
    m_pFile = nullptr;
    struct stat st = {};
    if (fKeep && m_fTemp && stat(m_sWritePath.c_str(), &st) == 0 && st.st_size == 0)
        fKeep = false;  // the filter wrote nothing: there is nothing to keep
    if (m_nUnnamed >= 0) {
        // Dropped with its descriptor, or given the name to be kept.
        if (fKeep)
            (void)LinkUnnamed();
        CloseUnnamed();
        return;
    }
    if (fKeep) {
        if (m_fTemp) {
            if (m_fHadMode)
                (void)chmod(m_sWritePath.c_str(), static_cast<mode_t>(m_nMode));
            (void)rename(m_sWritePath.c_str(), m_sName.c_str());
        }
        return;
    }
    if (m_fTemp) {
        (void)unlink(m_sWritePath.c_str());
    } else if (m_fAppending) {
        if (truncate(m_sWritePath.c_str(), static_cast<off_t>(m_qwOldSize)) != 0)
            Problem("cannot cut back to its old length of " + std::to_string(m_qwOldSize) + " bytes output", errno,
                    true);
    }
}

bool ParseUnsigned(const std::string& s, uint32_t* pnValue)
{
    if (s.empty() || s.size() > 10)
        return false;
    uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (n > 0xFFFFFFFFu)
        return false;
    *pnValue = static_cast<uint32_t>(n);
    return true;
}

}  // namespace gifimport
