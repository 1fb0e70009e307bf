#include "tools/gifimport/messages.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "tools/gifimport/common.h"
#include "velmora/velmora.h"

namespace gifimport {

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

}  // namespace gifimport
