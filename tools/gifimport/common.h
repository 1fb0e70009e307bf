// Shared helpers of the gifimport program: statuses, messages a person
// reads, JSON values, standard input, temporary files and outputs that are
// only replaced once they are complete (output.h).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <nlohmann/json.hpp>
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

// The options every command takes.
struct CommonOptions {
    bool fVerbose = false;    // host messages and status bits on stderr
    bool fQuiet = false;      // no line on success (batch: no progress)
    bool fForce = false;      // replace (or append to) a file of another kind, or with other links
    bool fNoClobber = false;  // never replace an existing file
};
extern CommonOptions g_common;

// "0x3610" (four hex digits, bit 15 included).
std::string StatusHex(Status nStatus);
// The symbolic name without STATUS_REPORTED, or "" when the host has none.
std::string StatusName(Status nStatus);
std::string StatusText(Status nStatus);
// "0x3610 ERR_GIF_NOT_GIF": the code without STATUS_REPORTED and its name.
std::string StatusTag(Status nStatus);
// The status as JSON: status (as returned), code, name, reported, text.
nlohmann::json StatusJson(Status nStatus);

// Plain words for a system error number: "no such file", "permission
// denied", ... bInput chooses between "no such file" and "no such folder"
// for ENOENT on an output (whose folder is what is missing).
std::string ReasonOfErrno(int nErrno, bool fOutput);

// Prints the one line of a failure:
//   gifimport: WHAT PATH: REASON (0xHHHH NAME)
// WHAT says the action and the file's role ("cannot create output"); the
// status part is left out when nStatus is 0. Returns EXIT_FAILED.
int Fail(const std::string& sWhat, const std::string& sPath, const std::string& sReason, Status nStatus);
// The same for a system error number.
int FailErrno(const std::string& sWhat, const std::string& sPath, int nErrno, bool fOutput);
// With --verbose: "gifimport: note: TEXT" on stderr.
void Verbose(const std::string& sText);

// Installs the message routine. The host's messages are kept, per thread,
// until TakeHostMessages(); the commands show them with --verbose.
void InstallMessageHook();
std::string TakeHostMessages();

// A file name as JSON: valid UTF-8 always. A name that is not UTF-8 is
// written with U+FFFD for every byte that does not fit, and its bytes are
// added in hex under KEY_hex, so that it can be recovered exactly.
void PutName(nlohmann::json* pObject, const std::string& sKey, const std::string& sName);
// Writes one JSON document on stdout, ending with a new line.
void WriteJson(const nlohmann::json& document);

// Older helpers, kept for the commands that still write their own text:
// "0x3610 ERR_GIF_NOT_GIF: TEXT" with a note on STATUS_REPORTED; a JSON
// string literal (bytes as they are); the host's messages of the calling
// thread dropped up to now, and taken.
std::string DescribeStatus(Status nStatus);
std::string JsonString(const std::string& s);
void BeginMessageCapture();
std::string EndMessageCapture();

// A unique file in the system's temporary folder, removed when the object
// goes away. With fCreateNow false it is only created by Make() (a spool
// for standard input that most runs never need).
class TempFile {
public:
    explicit TempFile(const char* pszSuffix, bool fCreateNow = true);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    bool Ok() const { return !m_sPath.empty(); }
    // Creates the file unless that was done or tried; returns Ok().
    bool Make();
    const std::string& Path() const { return m_sPath; }
    int Errno() const { return m_nErrno; }

private:
    const char* m_pszSuffix;
    bool m_fTried = false;
    std::string m_sPath;
    int m_nErrno = 0;
};

// Resolves an input name: "-" copies standard input into pSpool and gives
// its name; any other name is checked to be a readable file. On failure
// prints the line and returns false.
bool ResolveInput(const std::string& sName, const char* pszRole, TempFile* pSpool, std::string* psPath);

// A temporary file name (".gifimport-" and 16 hex digits) unique in this
// process and not to be guessed by another.
std::string TempName();

// Parses a non-negative decimal number that fits in 32 bits.
bool ParseUnsigned(const std::string& s, uint32_t* pnValue);

// Reads a whole file, refusing one whose size is above qwLimit. On failure
// returns false and sets sError.
bool ReadWholeFile(const std::string& sPath, std::vector<uint8_t>* pBytes, std::string* psError,
                   uint64_t qwLimit = 1ull << 30);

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
