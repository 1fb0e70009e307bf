// Shared helpers of the gifimport program: statuses, messages a person
// reads, JSON values, standard input, temporary files and outputs that are
// only replaced once they are complete.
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
    bool fVerbose = false;  // host messages and status bits on stderr
    bool fQuiet = false;    // no line on success (batch: no progress)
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

// An output that is only replaced when it is complete.
//
// A regular file (or a name not yet taken) is written under a temporary
// name in its own folder and renamed over the name by Commit(); Abandon()
// removes the temporary file, and the old file stays as it was. With
// fAppend an existing regular file is written in place and Abandon() cuts
// it back to the length it had. A device, FIFO or other file that is not
// regular is written directly and never removed, replaced or cut. "-" (when
// allowed) is standard output.
class Output {
public:
    Output() = default;
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // The host writes the file by its name (an import), not Open(): a new
    // output is then first an unnamed file in the output's folder, given
    // its name by Commit() (Linux, where the folder's file system allows
    // it; else a temporary name as below). Call before Prepare().
    void HostWrites() { m_fHostWrites = true; }
    // Prepares the output; on failure prints the line and returns false.
    // fKnownMissing: the caller knows no file has the name (batch reads
    // its output folders once), so it is not looked up.
    bool Prepare(const std::string& sName, bool fAppend, bool fStdoutAllowed, bool fKnownMissing = false);
    // Where the writer writes (a temporary name, the name itself, or
    // /dev/stdout for "-").
    const std::string& WritePath() const { return m_sWritePath; }
    // True when the output existed before as a regular file (append).
    bool Appending() const { return m_fAppending; }
    // True for a device, FIFO or standard output: written directly.
    bool NotRegular() const { return !m_fTemp && !m_fAppending; }
    // Opens WritePath() for writing (standard output for "-"); null with
    // the line printed on failure.
    FILE* Open();
    // Closes what Open() opened; false (line printed) when the data did not
    // all reach the file.
    bool Close();
    // Makes the written file the output: renames the temporary file over
    // the name. False (line printed) on failure, and the output is then
    // as before.
    bool Commit();
    // Undoes what was written: the temporary file goes, an appended file is
    // cut back. fKeep leaves what was written in place (under the output's
    // name) for debugging.
    void Abandon(bool fKeep = false);
    // After a failed import: why the output's folder does not take a new
    // file (an errno), or 0 when it would.
    int FolderProblem() const;
    // Keeps failure lines in *psErrors (without the "gifimport: " prefix)
    // instead of printing them; for batch, which reports them per input.
    void CollectErrors(std::string* psErrors) { m_psErrors = psErrors; }

private:
    void Problem(const std::string& sWhat, int nErrno, bool fOutput);
    // Gives the unnamed file the output's name (or, when a file took the
    // name meanwhile, replaces that file); errno on failure.
    bool LinkUnnamed();
    void CloseUnnamed();

    std::string* m_psErrors = nullptr;
    std::string m_sName;
    std::string m_sWritePath;
    bool m_fTemp = false;
    bool m_fAppending = false;
    bool m_fStdout = false;
    bool m_fDone = false;
    bool m_fHostWrites = false;
    int m_nUnnamed = -1;  // the descriptor of the unnamed file, or -1
    uint64_t m_qwOldSize = 0;
    bool m_fHadMode = false;
    unsigned m_nMode = 0;
    FILE* m_pFile = nullptr;
};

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
