// Internal seams of the stand-in host: call counting and fault injection,
// the trace, misuse reports, and the accounting each service keeps for the
// test control. Not installed; only velmora's own sources include it.
#pragma once

#include <stdint.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "giffilter/host/host.h"
#include "giffilter/velmora/velmora_control.h"
#include "giffilter/velmora/velmora_status.h"

namespace vm {

// A lock for the short sections the host's threads share (the file table,
// the block table, the window pool, the test control's scripts). Such a
// section ends in less time than a thread takes to go to sleep and be
// woken, so a thread that finds it held yields and tries again a number of
// times before it sleeps: batch imports on 8 threads spent a quarter of
// their time in those sleeps and wakes (500 small files on tmpfs: 14.6 ms
// with a plain mutex, 11.6 ms yielding).
class ShortLock {
public:
    void lock()
    {
        for (int i = 0; i < SPINS; ++i) {
            if (m_mutex.try_lock())
                return;
            std::this_thread::yield();
        }
        m_mutex.lock();
    }
    void unlock() { m_mutex.unlock(); }

private:
    static constexpr int SPINS = 64;
    std::mutex m_mutex;
};

// A scripted result for one of the host's services: set by the test
// control, read by the service on each call, cleared by a reset.
template <class TScript>
class ScriptSlot {
public:
    void Set(const TScript& script)
    {
        std::lock_guard<ShortLock> lock(m_mutex);
        m_script = script;
        m_fSet = true;
    }
    // True, with the script in *pScript, while one is set.
    bool Get(TScript* pScript)
    {
        std::lock_guard<ShortLock> lock(m_mutex);
        if (m_fSet)
            *pScript = m_script;
        return m_fSet;
    }
    void Reset()
    {
        std::lock_guard<ShortLock> lock(m_mutex);
        m_fSet = false;
        m_script = TScript();
    }

private:
    ShortLock m_mutex;
    TScript m_script;
    bool m_fSet = false;
};

// Counts a call of a failable operation. Returns true, with the status in
// *pnStatus, when an injected fault says this call must fail; the caller
// then returns that status with no other effect.
bool EnterFailable(VmOp nOp, Status* pnStatus);
// Counts a call of an operation that cannot fail.
void Count(VmOp nOp);

// True while the trace is on; cheap.
bool Tracing();
void Trace(VmOp nOp, std::string sArgs, Status nResult, bool fInjected);
// A handle or value in hex ("0x1d01") for trace arguments and reports.
std::string Hex(uint64_t n);

// Reports misuse on stderr, counts it, and aborts when asked to.
void Misuse(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

// The message routine HostGetHook(HOOK_MESSAGE) yields, or null.
HostMessageProc MessageHook();
void CountAssert();

// Accounting for VmCopyHeld: adds to the counts, and appends the tags
// with live blocks.
void AddMemoryHeld(VmHeldCounts* pCounts, std::vector<VmTagCount>* pTags);
void AddFilesHeld(VmHeldCounts* pCounts);
// The live blocks, oldest slot first, and the temporary files still
// tracked (VmCopyLiveBlocks, VmCopyLiveTempFiles).
std::vector<VmBlock> LiveBlocks();
std::vector<std::string> LiveTempFiles();

// Internal file access for the host's own services (the conversion and
// the picture information): the same work as the public entry points,
// without counting, tracing or injected faults.
Status FileOpenRead(const char* pszName, FileHandle* phFile);
Status FileClose(FileHandle hFile);
Status FileSize(FileHandle hFile, uint32_t* pdwSize);
Status FileSeek(FileHandle hFile, uint32_t dwPosition);
Status FileRead(FileHandle hFile, void* pBuffer, uint32_t nCount);
Status FileWrite(FileHandle hFile, const void* pBytes, uint32_t nCount);
// Writes buffered bytes back to the system.
Status FileFlush(FileHandle hFile);
// The bytes of a temporary file still in memory: true with their address
// and count; false for any other file. The address holds until the file
// is next written, sized or closed.
bool FileMemory(FileHandle hFile, const uint8_t** ppBytes, uint32_t* pdwSize);

// Internal memory access: no counting, tracing or faults.
Status MemAlloc(uint16_t nTag, uint32_t dwSize, MemHandle* phMem);
void* MemLock(MemHandle hMem);
void MemUnlock(MemHandle hMem);
void MemFree(MemHandle hMem);
// Size of a live block, 0 when the handle is not live.
uint32_t MemSize(MemHandle hMem);

// The script in force, when there is one.
bool ImageInfoScript(VmImageInfoScript* pScript);
bool ConversionScript(VmConversionScript* pScript);
// Back to no scripts (VmResetControl).
void ResetConversionScript();
void ResetImageInfoScript();

}  // namespace vm
