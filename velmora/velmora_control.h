// Test control of the stand-in host: fault injection, call counts, a trace,
// what is still held, captured messages and scripted service results. For
// the project's tests and for anyone writing a harness against the filter.
// Everything here is process-wide and thread-safe; VmResetControl() returns
// to the defaults (no faults, counters and trace empty, no scripts).
//
// Plain C and C++: fault injection, call counts and the counts of misuse
// and assertions are C functions; the trace, what is held, misuse texts,
// captured messages and scripted results use C++ types and are declared
// for C++ only.
#pragma once

#include <stdint.h>

#if defined(__cplusplus)
#include <string>
#include <vector>

#include "../host/host.h"
#define VM_DEFAULT_ARG(value) = value
#else
#include <stdbool.h>
#define VM_DEFAULT_ARG(value)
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

#if defined(__cplusplus)
}
#endif
#undef VM_DEFAULT_ARG

#if defined(__cplusplus)
// ---- C++ only ---------------------------------------------------------
// libvelmora exports each of these by name (resources/velmora.map): a new
// one is added there too.

// The trace.
struct VmCall {
    VmOp nOp;
    std::string sArgs;  // main arguments, e.g. "tag=0x1d01 size=768"
    Status nResult;     // the status returned (0 for operations without)
    bool fInjected;     // the failure was injected
};
std::vector<VmCall> VmTrace();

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
VmHeld VmGetHeld();
std::string VmDescribeHeld();                // readable listing, for failure messages
std::vector<std::string> VmLiveTempFiles();  // their names

// The blocks still allocated, oldest slot first: which handles leaked.
struct VmBlock {
    MemHandle hMem;
    uint16_t nTag;
    uint32_t dwSize;
    uint32_t nLocks;
};
std::vector<VmBlock> VmLiveBlocks();

// The last misuse report, and every one since the reset, oldest first (the
// first 1000): double frees ("HostFree of a freed handle"), stale locks,
// and so on.
std::string VmLastMisuse();
std::vector<std::string> VmMisuses();

// Captured messages.
struct VmMessage {
    std::string sText;
    int32_t nStyle;
};
std::vector<VmMessage> VmMessages();  // captured so far

// Scripted picture information: instead of reading the file,
// HostReadImageInfo fails with nStatus (when non-zero) or returns a block
// with the given size, a handle at offset 12 (when fWithMainHandle) and
// nEntries entries, each with the two handles present as fEntryHandles
// says. Every handle is a real block the caller must free.
struct VmImageInfoScript {
    Status nStatus = 0;
    uint16_t nWidth = 0;
    uint16_t nHeight = 0;
    bool fWithMainHandle = true;
    uint32_t nEntries = 0;
    bool fEntryHandles[2] = {true, true};
};
void VmScriptImageInfo(const VmImageInfoScript& script);

// Scripted bitmap conversion: instead of (or after) converting, the
// service ends with these results. fConvert runs the real conversion first
// (its records are written); then each field marked to be set is stored.
struct VmConversionScript {
    Status nStatus = 0;           // returned (after the conversion, if run)
    bool fConvert = true;         // run the real conversion first
    bool fSetColorCount = false;  // store nColorCount
    uint16_t nColorCount = 0;
    uint16_t nPatternCount = 0;          // > 0: a pattern block of 24 x n bytes
    bool fReplacePalette = false;        // free the palette passed in, store a new
                                         // block of 3 x ColorCount bytes
    uint16_t nConversionValue = 0xFFFF;  // 0xFFFF: leave the real value
    // > 0: that many bytes 0xB1 appended at the output's end after the
    // conversion's records, so that (when odd) the records end at an odd
    // position and the caller must pad before its next record.
    uint16_t nTrailingBytes = 0;
};
void VmScriptConversion(const VmConversionScript& script);
#endif
