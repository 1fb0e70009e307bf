// Shared helpers of the gifimport program: statuses, messages a person
// reads, JSON values, standard input, temporary files and outputs that are
// only replaced once they are complete (output.h).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "giffilter/giffilter.h"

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

// What a command takes from standard input at most: the largest file the
// host opens (4 GiB - 1 bytes), which bounds both a GIF the filter reads
// and a records file it writes.
constexpr uint64_t kLargestInput = 0xFFFFFFFFull;

// The system's temporary folder (TMPDIR, else /tmp), as messages name it.
std::string TempFolder();

// A file of the program's own in the temporary folder, gone when the object
// goes away and also when the process is killed: where the system has them
// it is a file without a name (O_TMPFILE), reached by its name in
// /proc/self/fd; else a unique "gifimport-XXXXXX" file with the suffix,
// removed at once when /proc is there (and then reached through it) and
// otherwise when the object goes away. With fCreateNow false it is only
// created by Make() (a spool for standard input that most runs never need).
class TempFile {
public:
    explicit TempFile(const char* pszSuffix, bool fCreateNow = true);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    bool Ok() const { return m_nFd >= 0; }
    // Creates the file unless that was done or tried; returns Ok(). On
    // failure Errno() says why.
    bool Make();
    // The name by which the host and the readers open the file.
    const std::string& Path() const { return m_sPath; }
    // The file open for reading and writing (at offset 0 after Make()), or
    // -1. It stays the object's.
    int Descriptor() const { return m_nFd; }
    int Errno() const { return m_nErrno; }

private:
    const char* m_pszSuffix;
    bool m_fTried = false;
    int m_nFd = -1;
    std::string m_sPath;
    std::string m_sNamed;  // a name to remove when the object goes, or ""
    int m_nErrno = 0;
};

// Resolves an input name for a reader that opens it by name (the host, a
// records reader). "-" is standard input, copied into pSpool; *psPath then
// names the copy. A name that is standard input itself and not a regular
// file (/dev/stdin on a pipe) is read the same way, so that its stream is
// not taken for an empty file. Standard input longer than qwLimit bytes is
// refused, and so is a copy the temporary folder does not take. Any other
// name must be a regular file that can be opened for reading: a FIFO,
// socket or device is refused at once (VM_ERR_NOT_A_FILE), without waiting
// for a writer. pszRole is the input's role in messages ("input", "records
// file"). On failure prints the line and returns false.
bool ResolveInput(const std::string& sName, const char* pszRole, TempFile* pSpool, std::string* psPath,
                  uint64_t qwLimit = kLargestInput);

// Why writing sOutput would destroy the input sInput, or "" when it would
// not: "cannot write output NAME: it is the input file itself" (without the
// "gifimport: " prefix). Both are names as given, "-" standing for standard
// input and standard output. Files compare by device and inode, so a hard
// or symbolic link to the input is the input too; only an output that is a
// regular file is compared (a device or FIFO is never replaced), and a name
// that cannot be looked up is not the input.
std::string InputAsOutputProblem(const std::string& sInput, const std::string& sOutput);
// Prints that line when there is one and returns false; true otherwise.
bool CheckOutputIsNotInput(const std::string& sInput, const std::string& sOutput);

// True when a file without a name (O_TMPFILE) can be made and reached
// by others in this process as /proc/self/fd/N.
bool UnnamedFilesUsable();

// A temporary file name (".gifimport-" and 16 hex digits) unique in this
// process and not to be guessed by another.
std::string TempName();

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
