#include "tools/gifimport/common.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>

#include "velmora/velmora.h"

namespace gifimport {

namespace {

// The message routine is process-wide; a batch worker captures the messages
// of its own import in its own buffer.
thread_local bool t_fCapturing = false;
thread_local std::string t_sCaptured;

int32_t HOST_API PrintHostMessage(const char* pszText, int32_t nStyle)
{
    const char* psz = pszText != nullptr ? pszText : "";
    if (t_fCapturing) {
        if (!t_sCaptured.empty())
            t_sCaptured += "; ";
        t_sCaptured += psz;
        return 0;
    }
    fprintf(stderr, "gifimport: host message (style %d): %s\n", static_cast<int>(nStyle), psz);
    return 0;
}

}  // namespace

bool ReadWholeFile(const std::string& sPath, std::vector<uint8_t>* pBytes, std::string* psError)
{
    pBytes->clear();
    FILE* pFile = fopen(sPath.c_str(), "rb");
    if (pFile == nullptr) {
        *psError = sPath + ": " + strerror(errno);
        return false;
    }
    uint8_t ab[65536];
    size_t n;
    while ((n = fread(ab, 1, sizeof ab, pFile)) > 0)
        pBytes->insert(pBytes->end(), ab, ab + n);
    bool fOk = ferror(pFile) == 0;
    if (!fOk)
        *psError = sPath + ": read error";
    fclose(pFile);
    return fOk;
}

bool WriteWholeFile(const std::string& sPath, const uint8_t* pBytes, size_t nSize, std::string* psError)
{
    FILE* pFile = fopen(sPath.c_str(), "wb");
    if (pFile == nullptr) {
        *psError = sPath + ": " + strerror(errno);
        return false;
    }
    bool fOk = nSize == 0 || fwrite(pBytes, 1, nSize, pFile) == nSize;
    if (fclose(pFile) != 0)
        fOk = false;
    if (!fOk)
        *psError = sPath + ": write error";
    return fOk;
}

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

std::string DescribeStatus(Status nStatus)
{
    Status nCode = static_cast<Status>(nStatus & 0x7FFF);
    std::string s = StatusHex(nCode);
    std::string sName = StatusName(nCode);
    s += " " + (sName.empty() ? std::string("(unnamed status)") : sName);
    std::string sText = StatusText(nCode);
    if (!sText.empty())
        s += ": " + sText;
    if ((nStatus & STATUS_REPORTED) != 0)
        s += " (note: returned as " + StatusHex(nStatus) +
             ", with STATUS_REPORTED: the text went to the host's message routine)";
    return s;
}

void InstallMessageHook()
{
    VmSetMessageHook(PrintHostMessage);
}

void BeginMessageCapture()
{
    t_sCaptured.clear();
    t_fCapturing = true;
}

std::string EndMessageCapture()
{
    t_fCapturing = false;
    std::string s;
    s.swap(t_sCaptured);
    return s;
}

std::string JsonString(const std::string& s)
{
    std::string sOut = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                sOut += "\\\"";
                break;
            case '\\':
                sOut += "\\\\";
                break;
            case '\n':
                sOut += "\\n";
                break;
            case '\t':
                sOut += "\\t";
                break;
            case '\r':
                sOut += "\\r";
                break;
            default:
                if (c < 0x20) {
                    char sz[8];
                    snprintf(sz, sizeof sz, "\\u%04x", c);
                    sOut += sz;
                } else {
                    sOut += static_cast<char>(c);
                }
        }
    }
    sOut += "\"";
    return sOut;
}

TempFile::TempFile(const char* pszSuffix)
{
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec)
        dir = ".";
    std::string sTemplate = (dir / "gifimport-XXXXXX").string() + pszSuffix;
    std::vector<char> buf(sTemplate.begin(), sTemplate.end());
    buf.push_back('\0');
    int fd = mkstemps(buf.data(), static_cast<int>(strlen(pszSuffix)));
    if (fd < 0)
        return;
    close(fd);
    m_sPath = buf.data();
}

TempFile::~TempFile()
{
    if (!m_sPath.empty())
        (void)remove(m_sPath.c_str());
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
