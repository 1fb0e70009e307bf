#include "tools/gifimport/input.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "giffilter/velmora/velmora.h"
#include "tools/gifimport/messages.h"

namespace gifimport {

bool UnnamedFilesUsable()
{
#if defined(O_TMPFILE)
    static const bool s_fUsable = access("/proc/self/fd", X_OK) == 0;
    return s_fUsable;
#else
    return false;
#endif
}

namespace {

// The file that holds standard input (fd 0), when it can be looked at.
bool IsStandardInput(const struct stat& st)
{
    struct stat stIn = {};
    return fstat(0, &stIn) == 0 && stIn.st_dev == st.st_dev && stIn.st_ino == st.st_ino;
}

// Writes all of n bytes at p to fd; 0 or the errno.
int WriteAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t nDone = write(fd, p, n);
        if (nDone < 0 && errno == EINTR)
            continue;
        if (nDone <= 0)
            return nDone < 0 ? errno : EIO;
        p += nDone;
        n -= static_cast<size_t>(nDone);
    }
    return 0;
}

// Copies standard input into pSpool, at most qwLimit bytes. sName is the
// name the input was given by ("-", /dev/stdin).
bool SpoolStandardInput(const std::string& sName, const std::string& sRole, TempFile* pSpool, uint64_t qwLimit,
                        std::string* psPath)
{
    auto tooLong = [&]() {
        Fail("cannot read " + sRole, sName,
             "standard input goes on past " + std::to_string(qwLimit) + " bytes, the largest file this command reads",
             VM_ERR_FILE_TOO_LARGE);
        return false;
    };
    // A regular file on standard input tells its length: one too long is
    // refused before any of it is copied.
    struct stat st = {};
    if (fstat(0, &st) == 0 && S_ISREG(st.st_mode)) {
        off_t nAt = lseek(0, 0, SEEK_CUR);
        if (nAt >= 0 && st.st_size > nAt && static_cast<uint64_t>(st.st_size - nAt) > qwLimit)
            return tooLong();
    }
    if (!pSpool->Make()) {
        FailErrno("cannot create a copy of standard input in the temporary folder", TempFolder(), pSpool->Errno(),
                  true);
        return false;
    }
    // Read with read(2) rather than stdio: nothing else reads standard input,
    // and a failed read shows at once.
    std::vector<char> buffer(65536);
    uint64_t qwTotal = 0;
    for (;;) {
        ssize_t nGot = read(0, buffer.data(), buffer.size());
        if (nGot < 0 && errno == EINTR)
            continue;
        if (nGot < 0) {
            FailErrno("cannot read " + sRole, sName, errno, false);
            return false;
        }
        if (nGot == 0)
            break;
        // An endless stream (/dev/zero, a program that never stops) ends
        // here instead of filling the temporary folder.
        if (static_cast<uint64_t>(nGot) > qwLimit - qwTotal)
            return tooLong();
        int nErrno = WriteAll(pSpool->Descriptor(), buffer.data(), static_cast<size_t>(nGot));
        if (nErrno != 0) {
            FailErrno("cannot write the copy of standard input to the temporary folder", TempFolder(), nErrno, true);
            return false;
        }
        qwTotal += static_cast<uint64_t>(nGot);
    }
    *psPath = pSpool->Path();
    return true;
}

int FailNotAFile(const std::string& sRole, const std::string& sName)
{
    return Fail("cannot open " + sRole, sName, StatusText(VM_ERR_NOT_A_FILE), VM_ERR_NOT_A_FILE);
}

}  // namespace

std::string TempFolder()
{
    // The host's choice too, so the program's files and the host's go to one
    // folder, and a TMPDIR that is wrong is reported rather than passed over.
    const char* psz = getenv("TMPDIR");
    std::string sFolder = psz != nullptr && psz[0] != '\0' ? psz : "/tmp";
    while (sFolder.size() > 1 && sFolder.back() == '/')
        sFolder.pop_back();
    return sFolder;
}

int FolderProblemOf(const std::string& sFolder)
{
    struct stat st = {};
    if (stat(sFolder.c_str(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    return access(sFolder.c_str(), W_OK | X_OK) != 0 ? errno : 0;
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
    std::string sFolder = TempFolder();
    // A file without a name cannot outlive the process, however it ends; the
    // readers and the host reach it through /proc, which gives them the same
    // file (the host duplicates the descriptor, a reader opens it anew).
#if defined(O_TMPFILE)
    if (UnnamedFilesUsable()) {
        m_nFd = open(sFolder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (m_nFd >= 0) {
            m_sPath = "/proc/self/fd/" + std::to_string(m_nFd);
            return true;
        }
        // The folder's file system has no unnamed files: a named one below.
    }
#endif
    std::string sTemplate = sFolder + "/gifimport-XXXXXX" + m_pszSuffix;
    std::vector<char> buf(sTemplate.begin(), sTemplate.end());
    buf.push_back('\0');
    m_nFd = mkostemps(buf.data(), static_cast<int>(strlen(m_pszSuffix)), O_CLOEXEC);
    if (m_nFd < 0) {
        m_nErrno = errno;
        return false;
    }
    // With /proc the name goes at once, and a kill leaves nothing; without it
    // the readers need the name until the object goes.
    if (UnnamedFilesUsable() && unlink(buf.data()) == 0) {
        m_sPath = "/proc/self/fd/" + std::to_string(m_nFd);
    } else {
        m_sPath = buf.data();
        m_sNamed = m_sPath;
    }
    return true;
}

TempFile::~TempFile()
{
    if (!m_sNamed.empty())
        (void)unlink(m_sNamed.c_str());
    if (m_nFd >= 0)
        close(m_nFd);
}

namespace {

// The size and the first bytes of the open file fd, for *pHead when given.
void ReadHead(int fd, InputHead* pHead)
{
    if (pHead == nullptr)
        return;
    struct stat st = {};
    uint8_t ab[12];
    ssize_t n = pread(fd, ab, sizeof ab, 0);
    pHead->qwSize = fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    pHead->kind = n < 0 ? FileKind::Other : KindOfBytes(ab, static_cast<size_t>(n));
}

}  // namespace

bool ResolveInput(const std::string& sName, const char* pszRole, TempFile* pSpool, std::string* psPath,
                  uint64_t qwLimit, InputHead* pHead)
{
    std::string sRole = pszRole;
    auto Spool = [&]() {
        if (!SpoolStandardInput(sName, sRole, pSpool, qwLimit, psPath))
            return false;
        ReadHead(pSpool->Descriptor(), pHead);
        return true;
    };
    if (sName == "-")
        return Spool();
    // The name is looked at before it is opened: opening a FIFO waits for a
    // writer, and opening some devices acts on them.
    struct stat st = {};
    if (stat(sName.c_str(), &st) != 0) {
        FailErrno("cannot open " + sRole, sName, errno, false);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        FailErrno("cannot open " + sRole, sName, EISDIR, false);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        // /dev/stdin, /dev/fd/0 on a pipe or a terminal: its size is 0 and it
        // cannot be read in pieces, but it is the stream "-" would read.
        if (IsStandardInput(st))
            return Spool();
        FailNotAFile(sRole, sName);
        return false;
    }
    // Opened without waiting all the same, in case a FIFO took the name since
    // the look; a socket refuses to open with ENXIO.
    int fd = open(sName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENXIO)
            FailNotAFile(sRole, sName);
        else
            FailErrno("cannot open " + sRole, sName, errno, false);
        return false;
    }
    bool fRegular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (fRegular)
        ReadHead(fd, pHead);
    close(fd);
    if (!fRegular) {
        if (S_ISDIR(st.st_mode))
            FailErrno("cannot open " + sRole, sName, EISDIR, false);
        else
            FailNotAFile(sRole, sName);
        return false;
    }
    *psPath = sName;
    return true;
}

std::string InputAsOutputProblem(const std::string& sInput, const std::string& sOutput)
{
    struct stat stIn = {};
    struct stat stOut = {};
    bool fIn = sInput == "-" ? fstat(0, &stIn) == 0 : stat(sInput.c_str(), &stIn) == 0;
    bool fOut = sOutput == "-" ? fstat(1, &stOut) == 0 : stat(sOutput.c_str(), &stOut) == 0;
    if (!fIn || !fOut || !S_ISREG(stOut.st_mode) || stIn.st_dev != stOut.st_dev || stIn.st_ino != stOut.st_ino)
        return "";
    return "cannot write output " + sOutput + ": it is the input file itself";
}

bool CheckOutputIsNotInput(const std::string& sInput, const std::string& sOutput)
{
    std::string sProblem = InputAsOutputProblem(sInput, sOutput);
    if (sProblem.empty())
        return true;
    PutLine(stderr, "gifimport: " + sProblem);
    return false;
}

}  // namespace gifimport
