// The services of the host core library that the filter calls. This is the
// only host header the filter includes. Every operation has C linkage and,
// on Windows, is imported from the host library by the ordinal noted beside
// it.
//
// Handles are plain integers. The host never hands out 0 as a valid memory
// or file handle, so 0 means "nothing held" throughout the filter.
#pragma once

#include <stdint.h>

#include "host_call.h"
#include "host_status.h"  // Status (0 = success; bits 8..13 name the package)

typedef uint32_t MemHandle;   // host memory block; 0 = none
typedef uint32_t FileHandle;  // open host file; 0 = none

// Allocation tags.
enum : uint16_t {
    TAG_EMBED_BUFFER = 0x1D00,
    TAG_PALETTE = 0x1D01,
    TAG_ROW_BUFFER = 0x1D02,
    TAG_LZW_STACK = 0x1D03,
    TAG_LZW_TABLE = 0x1D04,
};

// Hook numbers for HostGetHook.
enum : int32_t {
    HOOK_MESSAGE = 3,
};

// Message styles passed to the message routine.
enum : int32_t {
    MESSAGE_STYLE_STATUS = 0,
    MESSAGE_STYLE_ERROR = 6,
};

// The message routine that hook 3 yields. Its result is ignored.
typedef int32_t(HOST_API* HostMessageProc)(const char* pszText, int32_t nStyle);

#if defined(__cplusplus)
extern "C" {
#endif

// ---- runtime services --------------------------------------------------

// 140. Allocates a block of dwSize bytes under nTag. On success *phMem is a
// new non-zero handle; on failure *phMem is left unchanged.
[[nodiscard]] Status HOST_API HostAlloc(uint16_t nTag, uint32_t dwSize, MemHandle* phMem);
// 182. Locks a block; the pointer is valid until the matching unlock.
// Locks nest.
void* HOST_API HostLock(MemHandle hMem);
// 183.
void HOST_API HostUnlock(MemHandle hMem);
// 143. Releases a block (which must not be locked any more).
void HOST_API HostFree(MemHandle hMem);
// 462. Releases object memory (deleting destructors).
void HOST_API HostFreePtr(void* p);
// 193.
void HOST_API HostFill(void* pDest, uint32_t nCount, uint8_t bValue);
// 194. Source first.
void HOST_API HostCopy(const void* pSource, void* pDest, uint32_t nCount);
// 202. 0 when the nCount bytes are equal.
int32_t HOST_API HostCompare(const void* p1, const void* p2, uint32_t nCount);
// 236. printf-style formatting with %d (and %s, %u, %x). pszBuffer must
// hold HOST_FORMAT_BUFFER_SIZE bytes; the text is cut to fit and always
// terminated. Returns the length stored. Variadic, so C convention.
enum : uint32_t { HOST_FORMAT_BUFFER_SIZE = 256 };
int32_t HostFormat(char* pszBuffer, const char* pszFormat, ...);
// 707. Loads message nMessage of module hModule (0: the filter's own
// string table) into pszBuffer of nBufferSize bytes, terminated. Returns
// the length stored, 0 when there is no such text.
int32_t HOST_API HostLoadString(uint32_t hModule, uint32_t nMessage, char* pszBuffer, int32_t nBufferSize);
// 393. The routine installed for hook nHook, or null.
HostMessageProc HOST_API HostGetHook(int32_t nHook);
// 740. Reports a failed consistency check; returns and the caller goes on.
void HOST_API HostAssertFailed(const char* pszExpression, const char* pszFile, int32_t nLine);

// ---- file and record services ------------------------------------------

// 130. Creates (or empties) a file, open for reading and writing at 0.
[[nodiscard]] Status HOST_API HostFileCreate(const char* pszName, int32_t nMode, FileHandle* phFile);
// 133. Opens an existing file for reading and writing at 0.
[[nodiscard]] Status HOST_API HostFileOpen(const char* pszName, FileHandle* phFile);
// 134. Opens an existing file for reading at 0.
[[nodiscard]] Status HOST_API HostFileOpenRead(const char* pszName, FileHandle* phFile);
// 135.
Status HOST_API HostFileClose(FileHandle hFile);
// 132. The file's size, buffered writes included.
[[nodiscard]] Status HOST_API HostFileSize(FileHandle hFile, uint32_t* pdwSize);
// 131. Moves to an absolute position.
[[nodiscard]] Status HOST_API HostFileSeek(FileHandle hFile, uint32_t dwPosition);
// 139. Reads exactly nCount bytes; non-zero unless all were read.
[[nodiscard]] Status HOST_API HostFileRead(FileHandle hFile, void* pBuffer, uint32_t nCount);
// 138. Writes nCount bytes at the current position.
[[nodiscard]] Status HOST_API HostFileWrite(FileHandle hFile, const void* pBytes, uint32_t nCount);
// 255. Sets the file's size; any offset below it can then be written.
[[nodiscard]] Status HOST_API HostFileSetSize(FileHandle hFile, uint32_t dwSize);
// 447. Creates a new temporary file, open for reading and writing, whose
// name begins with pszPrefix; its full name goes to pszName (nNameSize
// bytes). nDrive and nUnique are passed as 0.
[[nodiscard]] Status HOST_API HostTempFileCreate(int32_t nDrive, const char* pszPrefix, int32_t nUnique, char* pszName,
                                                 int32_t nNameSize, FileHandle* phFile);
// 178.
Status HOST_API HostFileDelete(const char* pszName);
// 437. Writes nCount records of the kind nTypeCode, in the host's on-disk
// form for that code, at the current position.
[[nodiscard]] Status HOST_API HostWriteTyped(FileHandle hFile, uint16_t nTypeCode, const void* pRecord, int32_t nCount);
// 757. Converts a pixel file of nWidth x nHeight 8-bit indices into bitmap
// data records appended to hOutput; see the bitmap output for the contract.
[[nodiscard]] Status HOST_API HostConvertBitmap(FileHandle hPixels, FileHandle hOutput, int32_t nArg3, uint16_t nWidth,
                                                uint16_t nHeight, int32_t nArg6, int32_t nArg7, int32_t nArg8,
                                                int32_t nArg9, uint16_t* pnConversionValue, MemHandle* phPalette,
                                                MemHandle* phPattern, uint16_t* pnColorCount, uint16_t* pnPatternCount,
                                                int32_t nArg15);
// 1101. Picture information of the named file: a block whose first two
// 16-bit words are the width and height (layout in docs/host.md).
[[nodiscard]] Status HOST_API HostReadImageInfo(const char* pszName, int32_t nArg, MemHandle* phInfo);

#if defined(__cplusplus)
}
#endif
