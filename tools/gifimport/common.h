// Shared helpers of the gifimport program: files, statuses, messages, JSON
// text and temporary files.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "filter/giffilter.h"

namespace gifimport {

// Exit codes of every subcommand.
enum : int {
    EXIT_OK = 0,
    EXIT_FAILED = 1,        // the import or the operation failed
    EXIT_USAGE = 2,         // bad command line
    EXIT_INTERRUPTED = 130  // batch stopped by SIGINT
};

// Reads a whole file. On failure returns false and sets sError.
bool ReadWholeFile(const std::string& sPath, std::vector<uint8_t>* pBytes, std::string* psError);
bool WriteWholeFile(const std::string& sPath, const uint8_t* pBytes, size_t nSize, std::string* psError);

// "0x3610 ERR_GIF_NOT_GIF: the file is not a GIF87a or GIF89a picture":
// the code without STATUS_REPORTED, its name and text, and a note when the
// returned status had STATUS_REPORTED set.
std::string DescribeStatus(Status nStatus);
// "0x3610" (four hex digits, bit 15 included).
std::string StatusHex(Status nStatus);
// The symbolic name without STATUS_REPORTED, or "" when the host has none.
std::string StatusName(Status nStatus);
std::string StatusText(Status nStatus);

// Installs the message routine: messages go to stderr as
// "gifimport: host: TEXT", or, while a capture is active on the calling
// thread, into that thread's capture buffer.
void InstallMessageHook();
void BeginMessageCapture();
std::string EndMessageCapture();

// JSON string literal with quotes.
std::string JsonString(const std::string& s);

// A unique file name in the system's temporary folder; the file is removed
// when the object goes away.
class TempFile {
public:
    explicit TempFile(const char* pszSuffix);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    bool Ok() const { return !m_sPath.empty(); }
    const std::string& Path() const { return m_sPath; }

private:
    std::string m_sPath;
};

// Parses a non-negative decimal number that fits in 32 bits.
bool ParseUnsigned(const std::string& s, uint32_t* pnValue);

// Little-endian readers over a byte buffer (the caller checks bounds).
inline uint16_t Get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace gifimport
