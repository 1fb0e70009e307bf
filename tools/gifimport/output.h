// The outputs of gifimport: a file is only replaced by a complete one, an
// appended document is cut back to its old bytes when the append does not
// finish, and a user's existing file is never lost or opened wider.
//
// How a file is written, by what is at the output's name:
//
// - Nothing, or a regular file to replace: the new file is an unnamed file
//   (O_TMPFILE) in the folder of the file the name resolves to (a symlink
//   is written through: its target is replaced, in the target's folder).
//   It gets the old file's owner, group, mode, ACLs and extended
//   attributes before a byte is written, and takes the name by a link (a
//   new name) or a link and a rename (over the old file) when complete. A
//   failure or a kill leaves nothing behind. Where the folder has no
//   unnamed files, a temporary name ".gifimport-" + 16 hex digits in the
//   same folder is made with no access for others and renamed over.
// - A regular file to append to (--append): written in place. The
//   document is locked (flock) for the whole append; its old length is
//   kept in its extended attribute user.gifimport.append (made durable
//   with fsync before the first byte of the picture, and removed once the
//   picture is durable). A failure or SIGINT, SIGTERM or SIGHUP cuts the
//   document back; after a SIGKILL or a power loss the next run of
//   gifimport on the document finds the attribute and cuts it back then.
// - A device, FIFO or socket, or "-": written directly, never removed.
//
// An existing file is only replaced when it is what the command writes (a
// records file, a GIF, a PNG; an empty file is anything) and has no other
// hard link, unless --force; with --no-clobber an existing file is never
// replaced. Another gifimport that writes the same file waits for the lock.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "giffilter/giffilter.h"
#include "tools/gifimport/file_kind.h"

namespace gifimport {

class Output {
public:
    Output() = default;
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // The host writes the file by its name (an import), not Open(). Call
    // before Prepare().
    void HostWrites() { m_fHostWrites = true; }
    // The writer goes back to rewrite what it wrote (a bitmap import): a
    // pipe or socket, which cannot take that, is refused at once. Call
    // before Prepare().
    void Rewrites() { m_fRewrites = true; }
    // What the command writes (default: a records file); an existing file
    // of another kind is not replaced (nor appended to) without --force.
    // Call before Prepare().
    void Writes(FileKind kind) { m_kind = kind; }
    // Keeps failure lines in *psErrors (without the "gifimport: " prefix)
    // instead of printing them; for batch, which reports them per input.
    void CollectErrors(std::string* psErrors) { m_psErrors = psErrors; }

    // Prepares the output; on failure prints the line and returns false,
    // and nothing was changed. fKnownMissing: the caller knows no file has
    // the name (batch reads its output folders once), so it is not looked
    // up. With fAppend a missing file is an error.
    bool Prepare(const std::string& sName, bool fAppend, bool fStdoutAllowed, bool fKnownMissing = false);
    // Where the writer writes: /proc/self/fd/N of the unnamed file, a
    // temporary name, the appended file, a device, or /dev/stdout.
    const std::string& WritePath() const { return m_sWritePath; }
    // The appended file's length before the append (0 for any other).
    uint64_t OldSize() const { return m_qwOldSize; }
    // True for a device, FIFO or standard output: written directly.
    bool NotRegular() const { return m_mode == Mode::Direct; }
    // Opens WritePath() for writing (standard output for "-"); null with
    // the line printed on failure.
    FILE* Open();
    // Closes what Open() opened; false (line printed) when the data did not
    // all reach the file.
    bool Close();
    // Makes the written file the output. False (line printed) on failure,
    // and the output is then as before (an appended file cut back).
    bool Commit();
    // Undoes what was written: the new file goes, an appended file is cut
    // back. fKeep keeps what was written beside the output, under
    // PartialPath() (for an append: the whole document with the partial
    // picture), never over it.
    void Abandon(bool fKeep = false);
    // After Abandon(true): the name of the kept file, or "" when nothing
    // was kept.
    const std::string& PartialPath() const { return m_sPartial; }
    // The output's name, as given to Prepare().
    const std::string& Name() const { return m_sName; }
    // After a failed import: why the output's folder does not take a new
    // file (an errno), or 0 when it would.
    int FolderProblem() const;

private:
    enum class Mode { None, Stdout, Direct, Append, Unnamed, Named };

    // The failure line (without "gifimport: "): kept for CollectErrors()
    // or printed.
    void Emit(const std::string& sLine);
    void Problem(const std::string& sWhat, int nErrno, bool fOutput);
    void Refuse(const std::string& sReason);
    bool LockExisting(bool fAppend);
    bool CheckReplaceable(const struct stat& st, bool fAppend);
    bool MakeNewFile();
    bool CopyOldAttributes(int fd);
    bool LinkUnnamed(const std::string& sName, bool fReplace);
    bool KeepBeside();
    void Release();

    std::string* m_psErrors = nullptr;
    FileKind m_kind = FileKind::Records;
    bool m_fHostWrites = false;
    bool m_fRewrites = false;
    Mode m_mode = Mode::None;
    bool m_fDone = false;
    bool m_fAppending = false;
    bool m_fMarked = false;  // the old length is in the appended file's attribute
    std::string m_sName;     // as given
    std::string m_sTarget;   // the name with the symlinks of its last part followed
    std::string m_sWritePath;
    std::string m_sPartial;
    int m_nOldFd = -1;  // the existing file at m_sTarget, locked
    bool m_fHadOld = false;
    struct stat m_stOld = {};
    int m_nNewFd = -1;       // the unnamed file, or the named temporary file
    int m_nCreateErrno = 0;  // why the named temporary file could not be made
    int m_nSlot = -1;        // in the table the signal handler reads
    uint64_t m_qwOldSize = 0;
    FILE* m_pFile = nullptr;
};

// Before a records file is read: waits for an append that another gifimport
// is making to it, then cuts the file back when an append into it did not
// finish (its attribute user.gifimport.append is still there), so that the
// reader sees the document as it was. False with *psError set when such an
// append cannot be undone (no write access).
bool RecoverAppend(const std::string& sPath, std::string* psError);

// After an import failed with nStatus: when the status says a file could
// not be made and a folder the import makes a file in would not take one
// (the output's; for a bitmap import, which makes its pixel file there, the
// temporary folder), the failure's action, the folder's role and name, and
// its errno. False when no folder is at fault.
struct FolderBlame {
    std::string sWhat;
    std::string sPath;
    int nErrno = 0;
};
bool BlameFolder(const Output& output, bool fBitmap, Status nStatus, FolderBlame* pBlame);

// The handlers of SIGINT, SIGTERM and SIGHUP: every output being written is
// undone (appended files cut back, named temporary files removed), then
// the program ends by the signal. Installed once by main().
void InstallInterruptCleanup();
// The same undoing, for a handler of batch that stops on the first signal
// and ends on the next one; async-signal-safe. fManyWriters: other threads
// may still be writing, so an appended file keeps its attribute for the
// next run.
void UndoOutputsAndDie(int nSignal, bool fManyWriters);

}  // namespace gifimport
