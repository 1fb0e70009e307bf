/*
 * Turns status codes and system error numbers into text and JSON, and prints the program's failure
 * lines and notes. A failure goes through Fail(), which joins action, path, reason and status tag,
 * and then through PutLine(), which escapes the text before writing it. Messages from the host
 * take another path: the installed hook gathers them in a per-thread string until
 * TakeHostMessages() empties it. That call must therefore come from the thread on which the hook
 * ran.
 */
#include "tools/gifimport/messages.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "giffilter/velmora/velmora.h"
#include "tools/gifimport/common.h"

namespace gifimport {

namespace {

// The message routine is process-wide; each thread keeps the messages of
// its own import.
thread_local std::string t_sMessages;

// A null text counts as empty. The separator depends on what is already kept, so "a" then "b"
// gives "a; b".
int32_t HOST_API KeepHostMessage(const char* pszText, int32_t /*nStyle*/)
{
    const char* psz = pszText != nullptr ? pszText : "";
    if (!t_sMessages.empty())
        t_sMessages += "; ";
    t_sMessages += psz;
    return 0;
}

}  // namespace

std::string StatusHex(Status nStatus)
{
    char sz[16];
    // %04X is a minimum width: 0x12 prints as 0x0012.
    snprintf(sz, sizeof sz, "0x%04X", static_cast<unsigned>(nStatus));
    return sz;
}

std::string StatusName(Status nStatus)
{
    // The mask clears bit 15, so 0xB610 is looked up as 0x3610. A null result becomes "" because a
    // std::string must not be built from a null pointer.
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
    // Masked here because StatusHex() prints bit 15 if it is set.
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
    // An unnamed status gives JSON null, whereas a missing text stays an empty string.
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

std::string EscapeControls(const std::string& s)
{
    std::string sOut;
    sOut.reserve(s.size());
    for (char c : s) {
        // Where char is signed, bytes from 0x80 up would compare as negative and be escaped; the
        // cast lets UTF-8 names through unchanged.
        unsigned char b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b != 0x7F) {
            sOut += c;
            continue;
        }
        char sz[8];
        snprintf(sz, sizeof sz, "\\x%02X", b);
        sOut += sz;
    }
    return sOut;
}

void PutLine(FILE* pFile, const std::string& sLine)
{
    std::string s = EscapeControls(sLine);
    // Added after the escaping, which would otherwise turn it into \x0A.
    s += '\n';
    fwrite(s.data(), 1, s.size(), pFile);
}

int Fail(const std::string& sWhat, const std::string& sPath, const std::string& sReason, Status nStatus)
{
    std::string sLine = "gifimport: " + sWhat;
    if (!sPath.empty())
        sLine += " " + sPath;
    sLine += ": " + sReason;
    if (nStatus != 0)
        sLine += " (" + StatusTag(nStatus) + ")";
    PutLine(stderr, sLine);
    // Shows the status unmasked, since the tag above has dropped bit 15.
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
        PutLine(stderr, "gifimport: note: " + sText);
}

void InstallMessageHook()
{
    VmSetMessageHook(KeepHostMessage);
}

std::string TakeHostMessages()
{
    std::string s;
    // The swap leaves the thread's string empty, so the next message starts without a separator.
    s.swap(t_sMessages);
    return s;
}

}  // namespace gifimport
