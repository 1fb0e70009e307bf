// The traced public entry points of the file services: each counts its
// call, takes an injected fault when one is armed (then nothing else
// happens), does the work (files.cpp, temp_files.cpp), and traces the call
// with its main arguments and its status.
#include <fcntl.h>
#include <string.h>

#include <string>
#include <vector>

#include "velmora/files.h"

namespace {

// A null pointer becomes the bare word null, which a trace reader can tell from a file named
// "null", shown in quotes. The test also keeps a null out of the std::string constructor, where it
// would be undefined behaviour.
std::string Quote(const char* psz)
{
    return psz ? std::string("\"") + psz + "\"" : std::string("null");
}

// Results appear in a trace only when the status is 0, so a failed call's line ends after its
// arguments and shows no handle or size that was not produced.
std::string Gives(Status nStatus, const std::string& sWhat)
{
    return nStatus == 0 ? " -> " + sWhat : std::string();
}

}  // namespace

extern "C" Status HOST_API HostFileCreate(const char* pszName, int32_t nMode, FileHandle* phFile)
{
    // The first lambda does the work, the second builds the trace text from the resulting status.
    // Both capture by reference, so the text can show the handle that the work stored through
    // phFile.
    return vm::TracedCall(
        VM_OP_HostFileCreate,
        [&] {
            // Mode 1 is the only one accepted; any other value is refused before OpenFile runs, so
            // the name is not touched.
            return nMode != 1 ? Status(VM_ERR_BAD_ARGUMENT)
                              : vm::files::OpenFile(pszName, O_RDWR | O_CREAT, true, true, phFile);
        },
        [&](Status n) {
            // For mode 2 and the name a.bin the text is name="a.bin" mode=2, with no arrow part,
            // because the status is not 0.
            return "name=" + Quote(pszName) + " mode=" + std::to_string(nMode) + Gives(n, vm::Hex(*phFile));
        });
}

extern "C" Status HOST_API HostFileOpen(const char* pszName, FileHandle* phFile)
{
    // Unlike HostFileCreate, this passes no O_CREAT and gives false as the fourth argument.
    return vm::TracedCall(
        VM_OP_HostFileOpen, [&] { return vm::files::OpenFile(pszName, O_RDWR, true, false, phFile); },
        [&](Status n) { return "name=" + Quote(pszName) + Gives(n, vm::Hex(*phFile)); });
}

extern "C" Status HOST_API HostFileOpenRead(const char* pszName, FileHandle* phFile)
{
    return vm::TracedCall(
        VM_OP_HostFileOpenRead, [&] { return vm::FileOpenRead(pszName, phFile); },
        [&](Status n) { return "name=" + Quote(pszName) + Gives(n, vm::Hex(*phFile)); });
}

// Written out instead of going through TracedCall, since the work here must run even when a fault
// is injected.
extern "C" Status HOST_API HostFileClose(FileHandle hFile)
{
    // The handle is released even when a failure is injected: a caller
    // cannot retry a close, and the real close(2) releases the descriptor
    // on failure too. The injected status replaces the real one.
    Status nStatus = 0;
    const bool fInjected = vm::EnterFailable(VM_OP_HostFileClose, &nStatus);
    // Kept in its own variable so that the close cannot overwrite a status that EnterFailable has
    // stored.
    const Status nReal = vm::FileClose(hFile);
    if (!fInjected)
        nStatus = nReal;
    // The handle is already closed here; only its number is formatted, so nothing may look the
    // file up through it.
    if (vm::Tracing())
        vm::Trace(VM_OP_HostFileClose, "file=" + vm::Hex(hFile), nStatus, fInjected);
    return nStatus;
}

extern "C" Status HOST_API HostFileSize(FileHandle hFile, uint32_t* pdwSize)
{
    // The size is read back from *pdwSize after the work has run, and is shown only on success.
    return vm::TracedCall(
        VM_OP_HostFileSize, [&] { return vm::FileSize(hFile, pdwSize); },
        [&](Status n) { return "file=" + vm::Hex(hFile) + Gives(n, std::to_string(*pdwSize)); });
}

extern "C" Status HOST_API HostFileSeek(FileHandle hFile, uint32_t dwPosition)
{
    // The position is an input, so it is traced whatever the status is.
    return vm::TracedCall(
        VM_OP_HostFileSeek, [&] { return vm::FileSeek(hFile, dwPosition); },
        [&](Status) { return "file=" + vm::Hex(hFile) + " pos=" + std::to_string(dwPosition); });
}

extern "C" Status HOST_API HostFileRead(FileHandle hFile, void* pBuffer, uint32_t nCount)
{
    return vm::TracedCall(
        VM_OP_HostFileRead, [&] { return vm::FileRead(hFile, pBuffer, nCount); },
        [&](Status) { return "file=" + vm::Hex(hFile) + " count=" + std::to_string(nCount); });
}

extern "C" Status HOST_API HostFileWrite(FileHandle hFile, const void* pBytes, uint32_t nCount)
{
    return vm::TracedCall(
        VM_OP_HostFileWrite, [&] { return vm::FileWrite(hFile, pBytes, nCount); },
        [&](Status) { return "file=" + vm::Hex(hFile) + " count=" + std::to_string(nCount); });
}

extern "C" Status HOST_API HostFileSetSize(FileHandle hFile, uint32_t dwSize)
{
    return vm::TracedCall(
        VM_OP_HostFileSetSize,
        [&] {
            // WithFile turns the handle into the File that DoSetSize works on; the status it
            // returns becomes the call's own.
            return vm::files::WithFile(hFile, "HostFileSetSize",
                                       [&](vm::files::File* pFile) { return vm::files::DoSetSize(pFile, dwSize); });
        },
        [&](Status) { return "file=" + vm::Hex(hFile) + " size=" + std::to_string(dwSize); });
}

extern "C" Status HOST_API HostTempFileCreate(int32_t nDrive, const char* pszPrefix, int32_t nUnique, char* pszName,
                                              int32_t nNameSize, FileHandle* phFile)
{
    // pszName is an output buffer of nNameSize bytes, so its text is traced as a result, not as an
    // argument. nDrive and nUnique go into the trace only and have no influence on the file
    // created.
    return vm::TracedCall(
        VM_OP_HostTempFileCreate, [&] { return vm::files::CreateTempFile(pszPrefix, pszName, nNameSize, phFile); },
        [&](Status n) {
            return "drive=" + std::to_string(nDrive) + " prefix=" + Quote(pszPrefix) +
                   " unique=" + std::to_string(nUnique) + " size=" + std::to_string(nNameSize) +
                   Gives(n, Quote(pszName) + " " + vm::Hex(*phFile));
        });
}

extern "C" Status HOST_API HostFileDelete(const char* pszName)
{
    // A null name is refused before DeleteNamed sees it, and the trace then reads name=null.
    return vm::TracedCall(
        VM_OP_HostFileDelete,
        [&] { return pszName == nullptr ? Status(VM_ERR_BAD_ARGUMENT) : vm::files::DeleteNamed(pszName); },
        [&](Status) { return "name=" + Quote(pszName); });
}
