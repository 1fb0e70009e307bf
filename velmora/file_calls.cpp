// The traced public entry points of the file services, and typed records.
//
// Each entry point counts its call, takes an injected fault when one is
// armed (then nothing else happens), does the work through the file
// table, the window or the temporary files, and traces the call with its
// main arguments and its status. HostWriteTyped encodes records into the
// disk form of their kind (each integer little-endian at its own width)
// and writes them as one HostFileWrite would.
#include <fcntl.h>
#include <string.h>

#include <string>
#include <vector>

#include "velmora/files.h"

namespace {

// The on-disk form of each type code: its fields, in order. A positive
// width is a little-endian integer of that many bytes; a negative one is
// a byte array of that many bytes.
struct TypedForm {
    uint16_t nTypeCode;
    uint32_t nSize;
    int8_t anFields[16];  // 0 ends the list
};

const TypedForm g_aTypedForms[] = {
    {166, 28, {2, 4, 2, 2, -12, 2, 1, 1, -2}},                  // GraphicRecord
    {162, 38, {2, 4, 2, 2, -6, 2, 4, 2, 2, 2, 2, 2, 2, 2, 2}},  // BitmapHeaderRecord
    {541, 10, {2, 4, 2, 2}},                                    // TransparencyRecord
    {164, 6, {2, 4}},                                           // ColorTableRecord
    {165, 6, {2, 4}},                                           // PatternTableRecord
    {705, 28, {2, 4, 2, 2, 2, 4, 4, -8}},                       // ImageHeaderRecord
    {706, 10, {2, 4, 2, 2}},                                    // ImageSegmentRecord
};

const TypedForm* FindForm(uint16_t nTypeCode)
{
    for (const TypedForm& form : g_aTypedForms) {
        if (form.nTypeCode == nTypeCode)
            return &form;
    }
    return nullptr;
}

// Encodes one record from its in-memory (native) form to the disk form.
void EncodeRecord(const TypedForm& form, const uint8_t* pIn, uint8_t* pOut)
{
    for (int8_t nField : form.anFields) {
        if (nField == 0)
            break;
        if (nField < 0) {
            memcpy(pOut, pIn, static_cast<size_t>(-nField));
            pIn += -nField;
            pOut += -nField;
            continue;
        }
        uint32_t dw = 0;
        if (nField == 1) {
            dw = *pIn;
        } else if (nField == 2) {
            uint16_t w = 0;
            memcpy(&w, pIn, 2);
            dw = w;
        } else {
            memcpy(&dw, pIn, 4);
        }
        for (int i = 0; i < nField; ++i)
            pOut[i] = static_cast<uint8_t>(dw >> (8 * i));
        pIn += nField;
        pOut += nField;
    }
}

std::string Quote(const char* psz)
{
    return psz ? std::string("\"") + psz + "\"" : std::string("null");
}

// Counts the call; takes an injected fault when one is armed (then nothing
// else happens), else does the work; traces the call with what args makes
// of its arguments and status.
template <typename Work, typename Args>
Status Call(VmOp nOp, Work work, Args args)
{
    Status nStatus = 0;
    const bool fInjected = vm::EnterFailable(nOp, &nStatus);
    if (!fInjected)
        nStatus = work();
    if (vm::Tracing())
        vm::Trace(nOp, args(nStatus), nStatus, fInjected);
    return nStatus;
}

std::string Gives(Status nStatus, const std::string& sWhat)
{
    return nStatus == 0 ? " -> " + sWhat : std::string();
}

Status EncodeAndWrite(FileHandle hFile, uint16_t nTypeCode, const void* pRecord, int32_t nCount)
{
    const TypedForm* pForm = FindForm(nTypeCode);
    if (pForm == nullptr)
        return VM_ERR_BAD_TYPE_CODE;
    if (nCount < 1 || pRecord == nullptr)
        return VM_ERR_BAD_ARGUMENT;
    if (static_cast<uint64_t>(pForm->nSize) * static_cast<uint64_t>(nCount) > vm::files::MAX_FILE_SIZE)
        return VM_ERR_FILE_TOO_LARGE;
    const uint32_t nTotal = pForm->nSize * static_cast<uint32_t>(nCount);
    uint8_t abSmall[256];
    std::vector<uint8_t> large(nTotal > sizeof abSmall ? nTotal : 0);
    uint8_t* const pOut = large.empty() ? abSmall : large.data();
    const uint8_t* pIn = static_cast<const uint8_t*>(pRecord);
    for (uint32_t i = 0; i < static_cast<uint32_t>(nCount); ++i)
        EncodeRecord(*pForm, pIn + i * pForm->nSize, pOut + i * pForm->nSize);
    return vm::FileWrite(hFile, pOut, nTotal);
}

}  // namespace

extern "C" Status HOST_API HostFileCreate(const char* pszName, int32_t nMode, FileHandle* phFile)
{
    return Call(
        VM_OP_HostFileCreate,
        [&] {
            return nMode != 1 ? Status(VM_ERR_BAD_ARGUMENT)
                              : vm::files::OpenFile(pszName, O_RDWR | O_CREAT, true, true, phFile);
        },
        [&](Status n) {
            return "name=" + Quote(pszName) + " mode=" + std::to_string(nMode) + Gives(n, vm::Hex(*phFile));
        });
}

extern "C" Status HOST_API HostFileOpen(const char* pszName, FileHandle* phFile)
{
    return Call(
        VM_OP_HostFileOpen, [&] { return vm::files::OpenFile(pszName, O_RDWR, true, false, phFile); },
        [&](Status n) { return "name=" + Quote(pszName) + Gives(n, vm::Hex(*phFile)); });
}

extern "C" Status HOST_API HostFileOpenRead(const char* pszName, FileHandle* phFile)
{
    return Call(
        VM_OP_HostFileOpenRead, [&] { return vm::FileOpenRead(pszName, phFile); },
        [&](Status n) { return "name=" + Quote(pszName) + Gives(n, vm::Hex(*phFile)); });
}

extern "C" Status HOST_API HostFileClose(FileHandle hFile)
{
    // The handle is released even when a failure is injected: a caller
    // cannot retry a close, and the real close(2) releases the descriptor
    // on failure too. The injected status replaces the real one.
    Status nStatus = 0;
    const bool fInjected = vm::EnterFailable(VM_OP_HostFileClose, &nStatus);
    const Status nReal = vm::FileClose(hFile);
    if (!fInjected)
        nStatus = nReal;
    if (vm::Tracing())
        vm::Trace(VM_OP_HostFileClose, "file=" + vm::Hex(hFile), nStatus, fInjected);
    return nStatus;
}

extern "C" Status HOST_API HostFileSize(FileHandle hFile, uint32_t* pdwSize)
{
    return Call(
        VM_OP_HostFileSize, [&] { return vm::FileSize(hFile, pdwSize); },
        [&](Status n) { return "file=" + vm::Hex(hFile) + Gives(n, std::to_string(*pdwSize)); });
}

extern "C" Status HOST_API HostFileSeek(FileHandle hFile, uint32_t dwPosition)
{
    return Call(
        VM_OP_HostFileSeek, [&] { return vm::FileSeek(hFile, dwPosition); },
        [&](Status) { return "file=" + vm::Hex(hFile) + " pos=" + std::to_string(dwPosition); });
}

extern "C" Status HOST_API HostFileRead(FileHandle hFile, void* pBuffer, uint32_t nCount)
{
    return Call(
        VM_OP_HostFileRead, [&] { return vm::FileRead(hFile, pBuffer, nCount); },
        [&](Status) { return "file=" + vm::Hex(hFile) + " count=" + std::to_string(nCount); });
}

extern "C" Status HOST_API HostFileWrite(FileHandle hFile, const void* pBytes, uint32_t nCount)
{
    return Call(
        VM_OP_HostFileWrite, [&] { return vm::FileWrite(hFile, pBytes, nCount); },
        [&](Status) { return "file=" + vm::Hex(hFile) + " count=" + std::to_string(nCount); });
}

extern "C" Status HOST_API HostFileSetSize(FileHandle hFile, uint32_t dwSize)
{
    return Call(
        VM_OP_HostFileSetSize,
        [&] {
            return vm::files::WithFile(hFile, "HostFileSetSize",
                                       [&](vm::files::File* pFile) { return vm::files::DoSetSize(pFile, dwSize); });
        },
        [&](Status) { return "file=" + vm::Hex(hFile) + " size=" + std::to_string(dwSize); });
}

extern "C" Status HOST_API HostTempFileCreate(int32_t nDrive, const char* pszPrefix, int32_t nUnique, char* pszName,
                                              int32_t nNameSize, FileHandle* phFile)
{
    return Call(
        VM_OP_HostTempFileCreate, [&] { return vm::files::CreateTempFile(pszPrefix, pszName, nNameSize, phFile); },
        [&](Status n) {
            return "drive=" + std::to_string(nDrive) + " prefix=" + Quote(pszPrefix) +
                   " unique=" + std::to_string(nUnique) + " size=" + std::to_string(nNameSize) +
                   Gives(n, Quote(pszName) + " " + vm::Hex(*phFile));
        });
}

extern "C" Status HOST_API HostFileDelete(const char* pszName)
{
    return Call(
        VM_OP_HostFileDelete,
        [&] { return pszName == nullptr ? Status(VM_ERR_BAD_ARGUMENT) : vm::files::DeleteNamed(pszName); },
        [&](Status) { return "name=" + Quote(pszName); });
}

extern "C" Status HOST_API HostWriteTyped(FileHandle hFile, uint16_t nTypeCode, const void* pRecord, int32_t nCount)
{
    return Call(
        VM_OP_HostWriteTyped, [&] { return EncodeAndWrite(hFile, nTypeCode, pRecord, nCount); },
        [&](Status) {
            return "file=" + vm::Hex(hFile) + " code=" + std::to_string(nTypeCode) + " count=" + std::to_string(nCount);
        });
}
