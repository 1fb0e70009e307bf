// Test control of the stand-in host: fault injection, call counts, a trace,
// what is still held, captured messages and scripted service results. For
// the project's tests and for anyone writing a harness against the filter.
// Everything here is process-wide and thread-safe; VmResetControl() returns
// to the defaults (no faults, counters and trace empty, no scripts).
//
// The library's interface is plain C. Lists and texts are copied into
// buffers the caller provides (VmCopy...); for C++ the end of this header
// wraps them in functions returning standard strings and containers,
// compiled into the caller, so that no C++ type crosses the library's
// boundary.
#pragma once

#include <stdint.h>

#if defined(__cplusplus)
#include <string>
#include <vector>

#include "../host/host.h"
#define VM_DEFAULT_ARG(value) = value
#define VM_INIT(...) = __VA_ARGS__
#else
#include <stdbool.h>
#define VM_DEFAULT_ARG(value)
#define VM_INIT(...)
#endif

// One value per host operation.
#if defined(__cplusplus)
enum VmOp : int {
#else
typedef enum VmOp {
#endif
    VM_OP_HostAlloc,
    VM_OP_HostLock,
    VM_OP_HostUnlock,
    VM_OP_HostFree,
    VM_OP_HostFreePtr,
    VM_OP_HostFill,
    VM_OP_HostCopy,
    VM_OP_HostCompare,
    VM_OP_HostFormat,
    VM_OP_HostLoadString,
    VM_OP_HostGetHook,
    VM_OP_HostAssertFailed,
    VM_OP_HostFileCreate,
    VM_OP_HostFileOpen,
    VM_OP_HostFileOpenRead,
    VM_OP_HostFileClose,
    VM_OP_HostFileSize,
    VM_OP_HostFileSeek,
    VM_OP_HostFileRead,
    VM_OP_HostFileWrite,
    VM_OP_HostFileSetSize,
    VM_OP_HostTempFileCreate,
    VM_OP_HostFileDelete,
    VM_OP_HostWriteTyped,
    VM_OP_HostConvertBitmap,
    VM_OP_HostReadImageInfo,
    VM_OP_COUNT
#if defined(__cplusplus)
};
#else
} VmOp;
#endif

// Tags of the blocks the host itself hands to the caller, who frees them.
#if defined(__cplusplus)
enum : uint16_t {
#else
enum {
#endif
    VM_TAG_IMAGE_INFO = 0x7601,   // HostReadImageInfo's block
    VM_TAG_COLOR_TABLE = 0x7602,  // a GIF colour table, 3 bytes per entry
    VM_TAG_DESCRIPTOR = 0x7603,   // an image descriptor (docs/host.md)
    VM_TAG_PATTERNS = 0x7604,     // a conversion's pattern table
    VM_TAG_PALETTE = 0x7605,      // a palette stored by a conversion
    VM_TAG_SCRIPTED = 0x7606,     // a sub-block of a scripted image information block
};

#if defined(__cplusplus)
extern "C" {
#endif

const char* VmOpName(VmOp nOp);

// True for the operations a fault can be injected into: those that return
// a Status, plus HostLoadString (fails as "no text", returns 0) and
// HostGetHook (fails as "no routine", returns null).
bool VmOpCanFail(VmOp nOp);

void VmResetControl(void);

// The nNth call (1-based, counted from the last reset) of nOp fails with
// nStatus (a Status) and has no other effect. With fFromThenOn every later
// call fails too. One exception: an injected HostFileClose still closes the
// file and releases its handle; only the status is replaced. An injected
// HostFileDelete leaves the file (see VmDeleteLiveTempFiles).
void VmFailCall(VmOp nOp, uint32_t nNth, uint16_t nStatus, bool fFromThenOn VM_DEFAULT_ARG(false));

// The nNth failable call of any operation (in the order made) fails.
void VmFailAnyCall(uint32_t nNth, uint16_t nStatus, bool fFromThenOn VM_DEFAULT_ARG(false));

uint32_t VmCallCount(VmOp nOp);
uint32_t VmFailableCallCount(void);  // calls of failable operations since reset

// Trace of calls (off by default; cleared by reset); VmTrace() reads it.
void VmSetTrace(bool fOn);

// Misuse (free of an unknown or freed handle, lock of a freed block, unlock
// of an unlocked one, a file handle used after close): reported on stderr
// and counted; with VmSetAbortOnMisuse(true) the process aborts.
uint32_t VmMisuseCount(void);
void VmSetAbortOnMisuse(bool fAbort);

uint32_t VmAssertCount(void);  // HostAssertFailed calls

// Object memory for tests of deleting destructors: HostFreePtr releases
// it. Anything else passed to HostFreePtr (but null) is misuse.
void* VmAllocPtr(uint32_t nSize);

// Removes every temporary file still tracked (after an injected failure
// of HostFileDelete, say) and returns how many there were.
uint32_t VmDeleteLiveTempFiles(void);

// Messages: capture replaces the hook with one that records (VmMessages()
// reads them).
void VmCaptureMessages(void);  // install the capturing routine
void VmNoMessageHook(void);    // HostGetHook yields null

// ---- lists and texts ----------------------------------------------------
// Each VmCopy... function takes a snapshot under the control's lock and
// copies it only when all of it fits in the buffers given; it always
// returns the snapshot's size (entries, or bytes), so that a caller asks
// with empty buffers first and again with buffers that large (once more
// should the list have grown in between). Texts are copied NUL-terminated,
// back to back, into one text buffer; *pcbText receives the bytes they
// need, and an entry names its text by its offset there.

// The trace, oldest call first.
typedef struct VmTraceEntry {
    int32_t nOp;       // a VmOp
    uint16_t nResult;  // the status returned (0 for operations without)
    bool fInjected;    // the failure was injected
    uint32_t dwArgs;   // offset of the main arguments, e.g. "tag=0x1d01 size=768"
} VmTraceEntry;
uint32_t VmCopyTrace(VmTraceEntry* pEntries, uint32_t nMaxEntries, char* pchText, uint32_t cbText, uint32_t* pcbText);

// What is still held: the counts, and the live blocks per tag (tags with
// none are left out; copied when nMaxTags suffices). Returns the number
// of tags; *pCounts is filled in any case.
typedef struct VmHeldCounts {
    uint32_t nBlocks;
    uint64_t nBytes;
    uint32_t nLockedBlocks;
    uint32_t nOpenFiles;
    uint32_t nTempFiles;  // created by HostTempFileCreate, not deleted
} VmHeldCounts;
typedef struct VmTagCount {
    uint16_t nTag;
    uint32_t nBlocks;
} VmTagCount;
uint32_t VmCopyHeld(VmHeldCounts* pCounts, VmTagCount* pTags, uint32_t nMaxTags);

// A readable listing of what is held, for failure messages. Returns the
// bytes it needs with its NUL; copied when cbText suffices.
uint32_t VmCopyHeldDescription(char* pszText, uint32_t cbText);

// The names of the temporary files still tracked. Returns their number.
uint32_t VmCopyLiveTempFiles(char* pchText, uint32_t cbText, uint32_t* pcbText);

// The blocks still allocated, oldest slot first: which handles leaked.
// Returns their number.
typedef struct VmBlock {
    uint32_t hMem;  // a MemHandle
    uint16_t nTag;
    uint32_t dwSize;
    uint32_t nLocks;
} VmBlock;
uint32_t VmCopyLiveBlocks(VmBlock* pBlocks, uint32_t nMaxBlocks);

// The last misuse report (bytes it needs with its NUL, as
// VmCopyHeldDescription), and every one since the reset, oldest first (the
// first 1000; returns their number): double frees ("HostFree of a freed
// handle"), stale locks, and so on.
uint32_t VmCopyLastMisuse(char* pszText, uint32_t cbText);
uint32_t VmCopyMisuses(char* pchText, uint32_t cbText, uint32_t* pcbText);

// The messages captured so far (VmCaptureMessages), oldest first.
typedef struct VmMessageEntry {
    int32_t nStyle;
    uint32_t dwText;  // offset of the text
} VmMessageEntry;
uint32_t VmCopyMessages(VmMessageEntry* pEntries, uint32_t nMaxEntries, char* pchText, uint32_t cbText,
                        uint32_t* pcbText);

// ---- scripted results ---------------------------------------------------
// C++ gives each field its default below; C sets every field.

// Scripted picture information: instead of reading the file,
// HostReadImageInfo fails with nStatus (when non-zero) or returns a block
// with the given size, a handle at offset 12 (when fWithMainHandle) and
// nEntries entries, each with the two handles present as fEntryHandles
// says. Every handle is a real block the caller must free.
typedef struct VmImageInfoScript {
    uint16_t nStatus VM_INIT(0);  // a Status
    uint16_t nWidth VM_INIT(0);
    uint16_t nHeight VM_INIT(0);
    bool fWithMainHandle VM_INIT(true);
    uint32_t nEntries VM_INIT(0);
    bool fEntryHandles[2] VM_INIT({true, true});
} VmImageInfoScript;
void VmSetImageInfoScript(const VmImageInfoScript* pScript);

// Scripted bitmap conversion: instead of (or after) converting, the
// service ends with these results. fConvert runs the real conversion first
// (its records are written); then each field marked to be set is stored.
typedef struct VmConversionScript {
    uint16_t nStatus VM_INIT(0);         // a Status, returned (after the conversion, if run)
    bool fConvert VM_INIT(true);         // run the real conversion first
    bool fSetColorCount VM_INIT(false);  // store nColorCount
    uint16_t nColorCount VM_INIT(0);
    uint16_t nPatternCount VM_INIT(0);          // > 0: a pattern block of 24 x n bytes
    bool fReplacePalette VM_INIT(false);        // free the palette passed in, store a new
                                                // block of 3 x ColorCount bytes
    uint16_t nConversionValue VM_INIT(0xFFFF);  // 0xFFFF: leave the real value
    // > 0: that many bytes 0xB1 appended at the output's end after the
    // conversion's records, so that (when odd) the records end at an odd
    // position and the caller must pad before its next record.
    uint16_t nTrailingBytes VM_INIT(0);
} VmConversionScript;
void VmSetConversionScript(const VmConversionScript* pScript);

#if defined(__cplusplus)
}
#endif
#undef VM_DEFAULT_ARG
#undef VM_INIT

#if defined(__cplusplus)
// ---- C++ only ---------------------------------------------------------
// Inline conveniences over the C functions above, compiled into the
// caller: libvelmora exports none of them.

namespace vm_control {

// Copies a list through one of the VmCopy... functions into *pEntries and
// *pText, asking again while the list outgrows the buffers. Returns the
// number of entries.
template <class TEntry>
inline uint32_t CopyList(uint32_t (*pfnCopy)(TEntry*, uint32_t, char*, uint32_t, uint32_t*),
                         std::vector<TEntry>* pEntries, std::vector<char>* pText)
{
    uint32_t cbText = 0;
    uint32_t nEntries = pfnCopy(nullptr, 0, nullptr, 0, &cbText);
    while (nEntries > pEntries->size() || cbText > pText->size()) {
        pEntries->resize(nEntries);
        pText->resize(cbText);
        nEntries = pfnCopy(pEntries->data(), static_cast<uint32_t>(pEntries->size()), pText->data(),
                           static_cast<uint32_t>(pText->size()), &cbText);
    }
    pEntries->resize(nEntries);
    return nEntries;
}

// The same for a list of texts alone.
inline std::vector<std::string> CopyTexts(uint32_t (*pfnCopy)(char*, uint32_t, uint32_t*))
{
    std::vector<char> text;
    uint32_t cbText = 0;
    uint32_t nTexts = pfnCopy(nullptr, 0, &cbText);
    while (cbText > text.size()) {
        text.resize(cbText);
        nTexts = pfnCopy(text.data(), static_cast<uint32_t>(text.size()), &cbText);
    }
    std::vector<std::string> texts;
    texts.reserve(nTexts);
    for (size_t nAt = 0; texts.size() < nTexts; nAt += texts.back().size() + 1)
        texts.emplace_back(text.data() + nAt);
    return texts;
}

// The same for one text.
inline std::string CopyText(uint32_t (*pfnCopy)(char*, uint32_t))
{
    std::vector<char> text;
    uint32_t cbText = pfnCopy(nullptr, 0);
    while (cbText > text.size()) {
        text.resize(cbText);
        cbText = pfnCopy(text.data(), static_cast<uint32_t>(text.size()));
    }
    return text.empty() ? std::string() : std::string(text.data());
}

}  // namespace vm_control

// The trace.
struct VmCall {
    VmOp nOp;
    std::string sArgs;  // main arguments, e.g. "tag=0x1d01 size=768"
    Status nResult;     // the status returned (0 for operations without)
    bool fInjected;     // the failure was injected
};
inline std::vector<VmCall> VmTrace()
{
    std::vector<VmTraceEntry> entries;
    std::vector<char> text;
    vm_control::CopyList(&VmCopyTrace, &entries, &text);
    std::vector<VmCall> calls;
    calls.reserve(entries.size());
    for (const VmTraceEntry& entry : entries)
        calls.push_back(
            VmCall{static_cast<VmOp>(entry.nOp), text.data() + entry.dwArgs, entry.nResult, entry.fInjected});
    return calls;
}

// What is still held.
struct VmHeld {
    uint32_t nBlocks = 0;
    uint64_t nBytes = 0;
    uint32_t nLockedBlocks = 0;
    uint32_t nOpenFiles = 0;
    uint32_t nTempFiles = 0;                                 // created by HostTempFileCreate, not deleted
    std::vector<std::pair<uint16_t, uint32_t>> blocksByTag;  // tag, live blocks
    bool Empty() const { return nBlocks == 0 && nLockedBlocks == 0 && nOpenFiles == 0 && nTempFiles == 0; }
};
inline VmHeld VmGetHeld()
{
    VmHeldCounts counts = {};
    std::vector<VmTagCount> tags;
    uint32_t nTags = VmCopyHeld(&counts, nullptr, 0);
    while (nTags > tags.size()) {
        tags.resize(nTags);
        nTags = VmCopyHeld(&counts, tags.data(), static_cast<uint32_t>(tags.size()));
    }
    tags.resize(nTags);
    VmHeld held;
    held.nBlocks = counts.nBlocks;
    held.nBytes = counts.nBytes;
    held.nLockedBlocks = counts.nLockedBlocks;
    held.nOpenFiles = counts.nOpenFiles;
    held.nTempFiles = counts.nTempFiles;
    for (const VmTagCount& tag : tags)
        held.blocksByTag.emplace_back(tag.nTag, tag.nBlocks);
    return held;
}
inline std::string VmDescribeHeld()  // readable listing, for failure messages
{
    return vm_control::CopyText(&VmCopyHeldDescription);
}
inline std::vector<std::string> VmLiveTempFiles()  // their names
{
    return vm_control::CopyTexts(&VmCopyLiveTempFiles);
}

// The blocks still allocated (VmCopyLiveBlocks).
inline std::vector<VmBlock> VmLiveBlocks()
{
    std::vector<VmBlock> blocks;
    uint32_t nBlocks = VmCopyLiveBlocks(nullptr, 0);
    while (nBlocks > blocks.size()) {
        blocks.resize(nBlocks);
        nBlocks = VmCopyLiveBlocks(blocks.data(), static_cast<uint32_t>(blocks.size()));
    }
    blocks.resize(nBlocks);
    return blocks;
}

// The last misuse report, and every one since the reset (VmCopyMisuses).
inline std::string VmLastMisuse()
{
    return vm_control::CopyText(&VmCopyLastMisuse);
}
inline std::vector<std::string> VmMisuses()
{
    return vm_control::CopyTexts(&VmCopyMisuses);
}

// Captured messages.
struct VmMessage {
    std::string sText;
    int32_t nStyle;
};
inline std::vector<VmMessage> VmMessages()  // captured so far
{
    std::vector<VmMessageEntry> entries;
    std::vector<char> text;
    vm_control::CopyList(&VmCopyMessages, &entries, &text);
    std::vector<VmMessage> messages;
    messages.reserve(entries.size());
    for (const VmMessageEntry& entry : entries)
        messages.push_back(VmMessage{text.data() + entry.dwText, entry.nStyle});
    return messages;
}

inline void VmScriptImageInfo(const VmImageInfoScript& script)
{
    VmSetImageInfoScript(&script);
}
inline void VmScriptConversion(const VmConversionScript& script)
{
    VmSetConversionScript(&script);
}
#endif
