// Text services: formatting, string tables, the message hook, assertion
// reports, and the names and texts of statuses.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "giffilter/velmora/velmora.h"
#include "resources/filter_strings.h"
#include "velmora/internal.h"
#if defined(_WIN32)
#include "velmora/platform_win32.h"
#endif

namespace {

// The host's module handle: "VMOD", so that it is never confused with 0
// (the filter's own table) or a small integer.
constexpr uint32_t HOST_MODULE = 0x564D4F44;
// FindStatus clears this bit before it searches, so 0x9D01 and 0x1D01 find the same entry.
constexpr Status STATUS_REPORTED_BIT = 0x8000;

// Both pointers refer to string literals, so a caller may keep them for the life of the program
// and must not free them.
struct StatusEntry {
    // Must be stored without STATUS_REPORTED_BIT: the search clears that bit first, so an entry
    // carrying it would never match.
    Status nStatus;
    const char* pszName;
    const char* pszText;
};

// Every host status, the filter's two codes and the decoder's
// out-of-memory value. The texts double as the host module's string table
// (message number = status).
const StatusEntry g_aStatuses[] = {
    {8, "LZW_NO_MEMORY", "The picture decoder ran out of memory. Close other programs or try a smaller picture."},
    {0x1D01, "VM_ERR_NO_MEMORY", "There is not enough memory for this operation. Close other programs and try again."},
    {0x1D02, "VM_ERR_BAD_MEM_HANDLE",
     "A memory block was used after it was released or was never allocated. This is a program fault; report it."},
    {0x1D03, "VM_ERR_BLOCK_TOO_LARGE",
     "A memory block larger than the host allows (256 MiB) was requested. Try a smaller picture."},
    {0x1E01, "VM_ERR_FILE_NOT_FOUND", "The file or folder was not found. Check the name and the path."},
    {0x1E02, "VM_ERR_ACCESS_DENIED",
     "Access to the file was denied. Check its permissions, or whether the disk is write-protected."},
    {0x1E03, "VM_ERR_END_OF_FILE", "The file ended before all expected data was read. The file may be truncated."},
    {0x1E04, "VM_ERR_WRITE_FAILED", "The system refused to write to the file. Check the disk and try again."},
    {0x1E05, "VM_ERR_DISK_FULL", "The disk is full. Free some space and try again."},
    {0x1E06, "VM_ERR_BAD_FILE_HANDLE",
     "A file was used after it was closed or was never opened. This is a program fault; report it."},
    {0x1E07, "VM_ERR_FILE_TOO_LARGE",
     "The file is, or would grow, larger than the host allows (4 GiB - 1 bytes or the system limit). Use a smaller "
     "file."},
    {0x1E08, "VM_ERR_NAME_TOO_LONG", "A file name does not fit the space provided for it. Use a shorter path."},
    {0x1E09, "VM_ERR_READ_FAILED", "The system refused to read from the file. Check the disk and try again."},
    {0x1E0A, "VM_ERR_TOO_MANY_FILES", "Too many files are open. Close some files or programs and try again."},
    {0x1E0B, "VM_ERR_BAD_IMAGE",
     "The picture's size could not be read from the file. The file is damaged or not a supported picture."},
    {0x1E0C, "VM_ERR_BAD_TYPE_CODE",
     "A record of an unknown kind was to be written. This is a program fault; report it."},
    {0x1E0D, "VM_ERR_SHORT_PIXELS",
     "The decoded picture data is shorter than the picture's size. The file may be damaged."},
    {0x1E0E, "VM_ERR_BAD_ARGUMENT",
     "A host service was called with an invalid argument. This is a program fault; report it."},
    {0x1E0F, "VM_ERR_IS_FOLDER", "A folder was named where a file was expected. Check the name."},
    {0x1E10, "VM_ERR_IO", "The system reported an input/output error. Check the disk or device and try again."},
    {0x1E11, "VM_ERR_NOT_A_FILE",
     "The name is that of a pipe, socket or device, which cannot be read or rewritten as a file. Name an ordinary "
     "file."},
    {0x360F, "ERR_GIF_BAD_DATA",
     "The GIF file is damaged or uses something the filter does not support. Try saving it again from another "
     "program."},
    {0x3610, "ERR_GIF_NOT_GIF",
     "The file is not a GIF picture (GIF87a or GIF89a). Check that the right file was chosen."},
};

// A linear scan in which the first match wins, so each number should appear once in the table.
// Null means the status is not listed; 0 has no entry either.
const StatusEntry* FindStatus(Status nStatus)
{
    Status s = static_cast<Status>(nStatus & ~STATUS_REPORTED_BIT);
    for (const StatusEntry& entry : g_aStatuses) {
        if (entry.nStatus == s)
            return &entry;
    }
    return nullptr;
}

// The text of message nMessage in module hModule, or null.
const char* FindString(uint32_t hModule, uint32_t nMessage)
{
    if (hModule == 0) {
#if defined(_WIN32)
        // The text sits in a buffer that the next lookup on the same thread overwrites.
        // HostLoadString copies it out at once, so the pointer must not be kept beyond that.
        return vm::PlatformFilterString(nMessage);  // the filter DLL's string resource
#else
        for (uint32_t i = 0; i < g_nFilterStrings; ++i) {
            if (g_aFilterStrings[i].nId == nMessage)
                return g_aFilterStrings[i].pszText;
        }
        return nullptr;
#endif
    }
    // Larger numbers are turned down before the cast to Status. The mask then keeps the group of
    // the number: 0x1E11 gives 0x1E00 and passes, while 0x360F gives 0x3600 and 8 gives 0, which
    // do not. 0x9D01 does find the entry of 0x1D01, but fails the comparison with the entry's own
    // number.
    if (hModule == HOST_MODULE && nMessage <= 0xFFFF) {
        const StatusEntry* pEntry = FindStatus(static_cast<Status>(nMessage));
        // Only the host's own statuses are in its table, not the filter's
        // or the decoder's (and not with the reported bit set).
        if (pEntry != nullptr && nMessage == pEntry->nStatus && (nMessage & 0x3F00) >= 0x1D00 &&
            (nMessage & 0x3F00) <= 0x1E00)
            return pEntry->pszText;
    }
    // HostLoadString turns this null into an empty string of length 0.
    return nullptr;
}

// Stores up to nBufferSize - 1 bytes of pszText, terminated.
int32_t StoreText(const char* pszText, char* pszBuffer, int32_t nBufferSize)
{
    // With no room even for the terminator, the buffer is left untouched.
    if (pszBuffer == nullptr || nBufferSize <= 0)
        return 0;
    // Null text counts as empty, so the buffer is still terminated.
    size_t n = pszText ? strlen(pszText) : 0;
    // With a buffer of 4, "hello" is stored as "hel" and the result is 3. The size is at least 1
    // here, so the subtraction cannot go below 0.
    if (n > static_cast<size_t>(nBufferSize - 1))
        n = static_cast<size_t>(nBufferSize - 1);
    if (n != 0)
        memcpy(pszBuffer, pszText, n);
    pszBuffer[n] = '\0';
    // The terminator is not counted. A result of nBufferSize - 1 can mean an exact fit or a cut
    // text; the caller cannot tell which.
    return static_cast<int32_t>(n);
}

}  // namespace

extern "C" uint32_t VmHostModule(void)
{
    return HOST_MODULE;
}

extern "C" const char* VmStatusName(Status nStatus)
{
    const StatusEntry* pEntry = FindStatus(nStatus);
    return pEntry ? pEntry->pszName : nullptr;
}

// Unlike HostLoadString with the host's module, this also gives the texts of the decoder's and the
// filter's entries, and accepts a status with the reported bit set.
extern "C" const char* VmStatusText(Status nStatus)
{
    const StatusEntry* pEntry = FindStatus(nStatus);
    return pEntry ? pEntry->pszText : nullptr;
}

// No size is passed, so pszBuffer must have room for HOST_FORMAT_BUFFER_SIZE bytes, whatever
// length the caller expects.
extern "C" int32_t HostFormat(char* pszBuffer, const char* pszFormat, ...)
{
    // Counted before the arguments are checked, so calls that return early are counted too, though
    // they leave no trace.
    vm::Count(VM_OP_HostFormat);
    if (pszBuffer == nullptr)
        return 0;
    if (pszFormat == nullptr) {
        pszBuffer[0] = '\0';
        return 0;
    }
    va_list args;
    va_start(args, pszFormat);
    // vsnprintf returns the length the whole text would have had, not what was stored, hence the
    // clamp below.
    int n = vsnprintf(pszBuffer, HOST_FORMAT_BUFFER_SIZE, pszFormat, args);
    va_end(args);
    // A negative result is a formatting error; the buffer is emptied so that the caller never
    // reads a partial text.
    if (n < 0) {
        pszBuffer[0] = '\0';
        n = 0;
    } else if (n > static_cast<int>(HOST_FORMAT_BUFFER_SIZE - 1)) {
        n = HOST_FORMAT_BUFFER_SIZE - 1;
    }
    if (vm::Tracing())
        vm::Trace(VM_OP_HostFormat, std::string("format=\"") + pszFormat + "\" -> \"" + pszBuffer + "\"", 0, false);
    return n;
}

extern "C" int32_t HOST_API HostLoadString(uint32_t hModule, uint32_t nMessage, char* pszBuffer, int32_t nBufferSize)
{
    Status nStatus = 0;
    bool fInjected = vm::EnterFailable(VM_OP_HostLoadString, &nStatus);
    // An injected failure is "no text": an empty string, length 0.
    int32_t n = StoreText(fInjected ? nullptr : FindString(hModule, nMessage), pszBuffer, nBufferSize);
    if (vm::Tracing()) {
        // The longest line takes fewer than 70 characters, so 96 is enough.
        char sz[96];
        snprintf(sz, sizeof sz, "module=0x%x message=%u size=%d -> %d", hModule, nMessage, nBufferSize, n);
        // The function returns only a length, so the trace is where an injected status shows.
        vm::Trace(VM_OP_HostLoadString, sz, nStatus, fInjected);
    }
    return n;
}

extern "C" HostMessageProc HOST_API HostGetHook(int32_t nHook)
{
    Status nStatus = 0;
    bool fInjected = vm::EnterFailable(VM_OP_HostGetHook, &nStatus);
    // Null also results when no routine is set, so the caller must test the pointer before calling
    // it.
    HostMessageProc pfn = (!fInjected && nHook == HOOK_MESSAGE) ? vm::MessageHook() : nullptr;
    if (vm::Tracing())
        vm::Trace(VM_OP_HostGetHook, "hook=" + std::to_string(nHook) + (pfn ? " -> routine" : " -> null"), nStatus,
                  fInjected);
    return pfn;
}

// The body has no abort or exit of its own; a caller that must not go on after a failed assertion
// has to stop by itself.
extern "C" void HOST_API HostAssertFailed(const char* pszExpression, const char* pszFile, int32_t nLine)
{
    vm::Count(VM_OP_HostAssertFailed);
    vm::CountAssert();
    // Null arguments become "?" because a null pointer for %s is undefined. This line is written
    // whether or not the trace is on.
    fprintf(stderr, "assertion failed: %s (%s:%d)\n", pszExpression ? pszExpression : "?", pszFile ? pszFile : "?",
            static_cast<int>(nLine));
    if (vm::Tracing())
        vm::Trace(VM_OP_HostAssertFailed,
                  std::string("expr=\"") + (pszExpression ? pszExpression : "?") + "\" line=" + std::to_string(nLine),
                  0, false);
}
