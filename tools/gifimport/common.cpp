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
#include <new>

#include "giffilter/velmora/velmora.h"

namespace gifimport {

CommonOptions g_common;

namespace {

// The message routine is process-wide; each thread keeps the messages of
// its own import.
thread_local std::string t_sMessages;

// Appends to the calling thread's text, so imports running side by side do not mix their messages
// and no lock is needed. Two messages "a" and "b" end up as "a; b" until TakeHostMessages()
// empties the string.
int32_t HOST_API KeepHostMessage(const char* pszText, int32_t /*nStyle*/)
{
    const char* psz = pszText != nullptr ? pszText : "";
    if (!t_sMessages.empty())
        t_sMessages += "; ";
    t_sMessages += psz;
    return 0;
}

// The length of a valid UTF-8 sequence at p (at most nLeft bytes), or 0.
size_t Utf8Length(const unsigned char* p, size_t nLeft)
{
    unsigned c = p[0];
    // The lead byte's high bits give the length. A continuation byte (0x80 to 0xBF) matches none
    // of the patterns and yields 0, so a sequence cannot start in the middle of a character.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || n > nLeft)
        return 0;
    if (n == 1)
        return 1;
    // Keeps the payload bits of the lead byte. For E2 82 AC, n is 3 and the mask 0x0F leaves 2;
    // the loop then makes 0x82 and finally 0x20AC. The mask suits n of 2 to 4 only, which is why
    // one-byte characters have returned already.
    uint32_t cp = c & (0x7Fu >> n);
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3Fu);
    }
    // The smallest code point that needs n bytes, indexed by n. It rejects overlong forms: C0 AF
    // decodes to 0x2F, below the 0x80 a two-byte sequence must reach. Surrogates and values past
    // 0x10FFFF are refused as well, since UTF-8 does not allow them.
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

// The mask drops bit 15 before the lookup, so 0x8005 and 0x0005 give the same name. An unknown
// status gives an empty string, which callers test for, never a null pointer.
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

// The short form used in messages, the masked code followed by its name. The code as returned, bit
// 15 included, is shown separately by the verbose notes and DescribeStatus().
std::string StatusTag(Status nStatus)
{
    Status nCode = static_cast<Status>(nStatus & 0x7FFF);
    std::string sName = StatusName(nCode);
    return StatusHex(nCode) + " " + (sName.empty() ? std::string("unnamed status") : sName);
}

// "status" holds the number exactly as returned, while "code" is masked, so the two differ when
// bit 15 is set. A status without a name gets a JSON null rather than an empty string.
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

// fOutput matters for ENOENT alone: an input that is missing is itself the missing file, but
// creating an output fails that way when its folder is missing.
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

// Returns EXIT_FAILED in all cases, so a command can report and leave in one statement, as
// RunBatch() does through FailErrno(). A zero nStatus leaves out the status tag, and an empty
// sPath leaves no stray space.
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

// The hook serves the whole process and has to be in place before an import whose messages are
// wanted; until then TakeHostMessages() finds nothing.
void InstallMessageHook()
{
    VmSetMessageHook(KeepHostMessage);
}

// Swapping with an empty string hands over the text and clears the thread's copy in one step, so
// the next import on a reused worker thread starts empty.
std::string TakeHostMessages()
{
    std::string s;
    s.swap(t_sMessages);
    return s;
}

// Stores a file name, which may be any bytes, in JSON, which must be valid UTF-8. When something
// had to be replaced, the exact bytes go beside it under sKey + "_hex": the bytes 61 FF 62 are
// stored as "a", U+FFFD, "b", with the hex string "61ff62".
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
            // Skips a single byte only, so a valid character right after a bad byte is still
            // found.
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

// dump() throws on a string that is not valid UTF-8 when given no other error handler, so names
// belong in the document through PutName().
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

// Unlike WriteJson(), this replaces invalid bytes instead of throwing, so it takes arbitrary text.
// The result includes the surrounding quotes.
std::string JsonString(const std::string& s)
{
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Throws away what earlier work left on this thread, so that EndMessageCapture() returns only
// messages that came in between. Both must run on the thread that does the import.
void BeginMessageCapture()
{
    (void)TakeHostMessages();
}

std::string EndMessageCapture()
{
    return TakeHostMessages();
}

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

// Keeps the suffix pointer rather than a copy. With fCreateNow false it is first read in a later
// Make(), so it must stay valid until then; a string literal does.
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

bool ResolveInput(const std::string& sName, const char* pszRole, TempFile* pSpool, std::string* psPath,
                  uint64_t qwLimit)
{
    std::string sRole = pszRole;
    if (sName == "-")
        return SpoolStandardInput(sName, sRole, pSpool, qwLimit, psPath);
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
            return SpoolStandardInput(sName, sRole, pSpool, qwLimit, psPath);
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
    fprintf(stderr, "gifimport: %s\n", sProblem.c_str());
    return false;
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
    // Each call takes its own counter value, and the mixing steps can be undone, so different
    // counter values never give the same z within a process.
    uint64_t z = s_qwSeed + 0x9E3779B97F4A7C15ull * (s_qwCounter.fetch_add(1) + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    char sz[40];
    snprintf(sz, sizeof sz, ".gifimport-%016llx", static_cast<unsigned long long>(z));
    return sz;
}

// Accepts decimal digits only, with no sign or spaces, and leaves *pnValue alone on failure. Ten
// digits cannot overflow the 64-bit sum, so one range test at the end is enough: 4294967295 passes
// and 4294967296 does not.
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
