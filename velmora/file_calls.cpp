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

}  // namespace

extern "C" Status HOST_API HostFileCreate(const char* pszName, int32_t nMode, FileHandle* phFile)
{
    Status nStatus = 0;
    bool fInjected = vm::EnterFailable(VM_OP_HostFileCreate, &nStatus);
    if (!fInjected)
        nStatus = nMode != 1 ? Status(VM_ERR_BAD_ARGUMENT)
                             : vm::files::OpenFile(pszName, O_RDWR | O_CREAT, true, true, phFile);
    if (vm::Tracing())
        vm::Trace(VM_OP_HostFileCreate,
                  "name=" + Quote(pszName) + " mode=" + std::to_string(nMode) +
                      (nStatus == 0 ? " -> " + vm::Hex(*phFile) : std::string()),
                  nStatus, fInjected);
    return nStatus;
}

extern "C" Status HOST_API HostFileOpen(const char* pszName, FileHandle* phFile)
{
    Status nStatus = 0;
    bool fInjected = vm::EnterFailable(VM_OP_HostFileOpen, &nStatus);
    if (!fInjected)
        nStatus = vm::files::OpenFile(pszName, O_RDWR, true, false, phFile);
    if (vm::Tracing())
        vm::Trace(VM_OP_HostFileOpen,
                  "name=" + Quote(pszName) + (nStatus == 0 ? " -> " + vm::Hex(*phFile) : std::string()), nStatus,
                  fInjected);
    return nStatus;
}

extern "C" Status HOST_API HostFileOpenRead(const char* pszName, FileHandle* phFile)
{
    Status nStatus = 0;
    bool fInjected = vm::EnterFailable(VM_OP_HostFileOpenRead, &nStatus);
    if (!fInjected)
        nStatus = vm::FileOpenRead(pszName, phFile);
    if (vm::Tracing())
        vm::Trace(VM_OP_HostFileOpenRead,
                  "name=" + Quote(pszName) + (nStatus == 0 ? " -> " + vm::Hex(*phFile) : std::string()), nStatus,
                  fInjected);
    return nStatus;
}

extern "C" Status HOST_API HostFileClose(FileHandle hFile)
{
    Status nStatus = 0;
    bool fInjected = vm::EnterFailable(VM_OP_HostFileClose, &nStatus);
    // The handle is released even when a failure is injected: a caller
    // cannot retry a close, and the real close(2) releases the descriptor
    // on failure too. The injected status replaces the real one.
    Status nReal = vm::FileClose(hFile);
    if (!fInjected)
        nStatus = nReal;
    if (vm::Tracing())
        vm::Trace(VM_OP_HostFileClose, "file=" + vm::Hex(hFile), nStatus, fInjected);
    return nStatus;
}

extern "C" Status HOST_API HostFileSize(FileHandle hFile, uint32_t* pdwSize)
{
    Status nStatus = 0;
    bool fInjected = vm::EnterFailable(VM_OP_HostFileSize, &nStatus);
    if (!fInjected)
        nStatus = vm::FileSize(hFile, pdwSize);
    if (vm::Tracing())
        vm::Trace(VM_OP_HostFileSize,
                  "file=" + vm::Hex(hFile) + (nStatus == 0 ? " -> " + std::to_string(*pdwSize) : std::string()),
                  nStatus, fInjected);
    return nStatus;
}

extern "C" Status HOST_API HostFileSeek(FileHandle hFile, uint32_t dwPosition)
{
    Status nStatus = 0;
    bool fInjected = vm::EnterFailable(VM_OP_HostFileSeek, &nStatus);
    if (!fInjected)
        nStatus = vm::FileSeek(hFile, dwPosition);
    if (vm::Tracing())
        vm::Trace(VM_OP_HostFileSeek, "file=" + vm::Hex(hFile) + " pos=" + std::to_string(dwPosition), nStatus,
                  fInjected);
    return nStatus;
}

extern "C" Status HOST_API HostFileRead(FileHandle hFile, void* pBuffer, uint32_t nCount)
{
    Status nStatus = 0;
    bool fInjected = vm::EnterFailable(VM_OP_HostFileRead, &nStatus);
    if (!fInjected)
        nStatus = vm::FileRead(hFile, pBuffer, nCount);
    if (vm::Tracing())
        vm::Trace(VM_OP_HostFileRead, "file=" + vm::Hex(hFile) + " count=" + std::to_string(nCount), nStatus,
                  fInjected);
    return nStatus;
}

extern "C" Status HOST_API HostFileWrite(FileHandle hFile, const void* pBytes, uint32_t nCount)
{
    Status nStatus = 0;
    bool fInjected = vm::EnterFailable(VM_OP_HostFileWrite, &nStatus);
    if (!fInjected)
        nStatus = vm::FileWrite(hFile, pBytes, nCount);
    if (vm::Tracing())
        vm::Trace(VM_OP_HostFileWrite, "file=" + vm::Hex(hFile) + " count=" + std::to_string(nCount), nStatus,
                  fInjected);
    return nStatus;
}

extern "C" Status HOST_API HostFileSetSize(FileHandle hFile, uint32_t dwSize)
{
    Status nStatus = 0;
    bool fInjected = vm::EnterFailable(VM_OP_HostFileSetSize, &nStatus);
    if (!fInjected)
        nStatus = vm::files::WithFile(hFile, "HostFileSetSize",
                                      [&](vm::files::File* pFile) { return vm::files::DoSetSize(pFile, dwSize); });
    if (vm::Tracing())
        vm::Trace(VM_OP_HostFileSetSize, "file=" + vm::Hex(hFile) + " size=" + std::to_string(dwSize), nStatus,
                  fInjected);
    return nStatus;
}

extern "C" Status HOST_API HostTempFileCreate(int32_t nDrive, const char* pszPrefix, int32_t nUnique, char* pszName,
                                              int32_t nNameSize, FileHandle* phFile)
{
    Status nStatus = 0;
    bool fInjected = vm::EnterFailable(VM_OP_HostTempFileCreate, &nStatus);
    if (!fInjected)
        nStatus = vm::files::CreateTempFile(pszPrefix, pszName, nNameSize, phFile);
    if (vm::Tracing())
        vm::Trace(VM_OP_HostTempFileCreate,
                  "drive=" + std::to_string(nDrive) + " prefix=" + Quote(pszPrefix) +
                      " unique=" + std::to_string(nUnique) + " size=" + std::to_string(nNameSize) +
                      (nStatus == 0 ? " -> " + Quote(pszName) + " " + vm::Hex(*phFile) : std::string()),
                  nStatus, fInjected);
    return nStatus;
}

extern "C" Status HOST_API HostFileDelete(const char* pszName)
{
    Status nStatus = 0;
    bool fInjected = vm::EnterFailable(VM_OP_HostFileDelete, &nStatus);
    if (!fInjected) {
        nStatus = pszName == nullptr ? Status(VM_ERR_BAD_ARGUMENT) : vm::files::DeleteNamed(pszName);
    }
    if (vm::Tracing())
        vm::Trace(VM_OP_HostFileDelete, "name=" + Quote(pszName), nStatus, fInjected);
    return nStatus;
}

extern "C" Status HOST_API HostWriteTyped(FileHandle hFile, uint16_t nTypeCode, const void* pRecord, int32_t nCount)
{
    Status nStatus = 0;
    bool fInjected = vm::EnterFailable(VM_OP_HostWriteTyped, &nStatus);
    if (!fInjected) {
        const TypedForm* pForm = FindForm(nTypeCode);
        if (pForm == nullptr) {
            nStatus = VM_ERR_BAD_TYPE_CODE;
        } else if (nCount < 1 || pRecord == nullptr) {
            nStatus = VM_ERR_BAD_ARGUMENT;
        } else if (static_cast<uint64_t>(pForm->nSize) * static_cast<uint64_t>(nCount) > vm::files::MAX_FILE_SIZE) {
            nStatus = VM_ERR_FILE_TOO_LARGE;
        } else {
            uint32_t nTotal = pForm->nSize * static_cast<uint32_t>(nCount);
            uint8_t abSmall[256];
            std::vector<uint8_t> large;
            uint8_t* pOut = abSmall;
            if (nTotal > sizeof abSmall) {
                large.resize(nTotal);
                pOut = large.data();
            }
            const uint8_t* pIn = static_cast<const uint8_t*>(pRecord);
            for (int32_t i = 0; i < nCount; ++i)
                EncodeRecord(*pForm, pIn + static_cast<size_t>(i) * pForm->nSize,
                             pOut + static_cast<size_t>(i) * pForm->nSize);
            nStatus = vm::FileWrite(hFile, pOut, nTotal);
        }
    }
    if (vm::Tracing())
        vm::Trace(VM_OP_HostWriteTyped,
                  "file=" + vm::Hex(hFile) + " code=" + std::to_string(nTypeCode) + " count=" + std::to_string(nCount),
                  nStatus, fInjected);
    return nStatus;
}
