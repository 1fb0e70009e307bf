// Inputs named on the command line and the program's temporary files: a
// name resolved for a reader that opens it by name (standard input copied
// to a temporary file, anything but a regular file refused), and the check
// that an output is not the input itself.
#pragma once

#include <stdint.h>

#include <string>

#include "tools/gifimport/file_kind.h"

namespace gifimport {

// What a command takes from standard input at most: the largest file the
// host opens (4 GiB - 1 bytes), which bounds both a GIF the filter reads
// and a records file it writes.
constexpr uint64_t kLargestInput = 0xFFFFFFFFull;

// The system's temporary folder (TMPDIR, else /tmp), as messages name it.
std::string TempFolder();
// Why the folder sFolder takes no new file (an errno: missing, not a
// folder, not writable), or 0 when it would.
int FolderProblemOf(const std::string& sFolder);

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
// file"). On failure prints the line and returns false. *pHead (when
// given) is then what was seen of the file the name resolved to.
struct InputHead {
    uint64_t qwSize = 0;
    FileKind kind = FileKind::Other;  // what its first bytes say it is
};
bool ResolveInput(const std::string& sName, const char* pszRole, TempFile* pSpool, std::string* psPath,
                  uint64_t qwLimit = kLargestInput, InputHead* pHead = nullptr);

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

}  // namespace gifimport
