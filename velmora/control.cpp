// Test control: call counts, fault injection, the trace, misuse reports,
// assertion counts, captured messages and the view of what is held.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "velmora/internal.h"
#include "velmora/velmora.h"
#include "velmora/velmora_control.h"

namespace {

struct FaultRule {
    bool fAnyOp;
    VmOp nOp;
    uint32_t nNth;
    Status nStatus;
    bool fFromThenOn;
};

// Counters are atomics so that the hot paths (HostCopy, HostFileRead of a
// byte) cost one relaxed increment; everything else sits behind g_mutex.
std::atomic<uint32_t> g_anCalls[VM_OP_COUNT];
std::atomic<uint32_t> g_nFailableCalls{0};
std::atomic<bool> g_fFaultsArmed{false};
std::atomic<bool> g_fTracing{false};
std::atomic<uint32_t> g_nMisuse{0};
std::atomic<bool> g_fAbortOnMisuse{false};
std::atomic<uint32_t> g_nAsserts{0};
std::atomic<HostMessageProc> g_pfnHook{nullptr};

std::mutex g_mutex;
std::vector<FaultRule> g_rules;
std::vector<VmCall> g_trace;
std::string g_sLastMisuse;
std::vector<std::string> g_misuses;
std::vector<VmMessage> g_messages;

const char* const g_apszOpNames[VM_OP_COUNT] = {
    "HostAlloc",         "HostLock",           "HostUnlock",     "HostFree",       "HostFreePtr",
    "HostFill",          "HostCopy",           "HostCompare",    "HostFormat",     "HostLoadString",
    "HostGetHook",       "HostAssertFailed",   "HostFileCreate", "HostFileOpen",   "HostFileOpenRead",
    "HostFileClose",     "HostFileSize",       "HostFileSeek",   "HostFileRead",   "HostFileWrite",
    "HostFileSetSize",   "HostTempFileCreate", "HostFileDelete", "HostWriteTyped", "HostConvertBitmap",
    "HostReadImageInfo",
};

int32_t HOST_API CaptureMessage(const char* pszText, int32_t nStyle)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_messages.push_back(VmMessage{pszText ? pszText : "", nStyle});
    return 0;
}

}  // namespace

namespace vm {

bool EnterFailable(VmOp nOp, Status* pnStatus)
{
    uint32_t nOpCall = g_anCalls[nOp].fetch_add(1, std::memory_order_relaxed) + 1;
    uint32_t nAnyCall = g_nFailableCalls.fetch_add(1, std::memory_order_relaxed) + 1;
    if (!g_fFaultsArmed.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const FaultRule& rule : g_rules) {
        if (!rule.fAnyOp && rule.nOp != nOp)
            continue;
        uint32_t nCall = rule.fAnyOp ? nAnyCall : nOpCall;
        if (nCall == rule.nNth || (rule.fFromThenOn && nCall > rule.nNth)) {
            *pnStatus = rule.nStatus;
            return true;
        }
    }
    return false;
}

void Count(VmOp nOp)
{
    g_anCalls[nOp].fetch_add(1, std::memory_order_relaxed);
}

bool Tracing()
{
    return g_fTracing.load(std::memory_order_relaxed);
}

void Trace(VmOp nOp, std::string sArgs, Status nResult, bool fInjected)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_fTracing.load(std::memory_order_relaxed))
        g_trace.push_back(VmCall{nOp, std::move(sArgs), nResult, fInjected});
}

void Misuse(const char* pszFormat, ...)
{
    char sz[512];
    va_list args;
    va_start(args, pszFormat);
    vsnprintf(sz, sizeof sz, pszFormat, args);
    va_end(args);
    fprintf(stderr, "velmora: misuse: %s\n", sz);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_sLastMisuse = sz;
        if (g_misuses.size() < 1000)
            g_misuses.push_back(sz);
    }
    g_nMisuse.fetch_add(1, std::memory_order_relaxed);
    if (g_fAbortOnMisuse.load(std::memory_order_relaxed))
        abort();
}

HostMessageProc MessageHook()
{
    return g_pfnHook.load(std::memory_order_acquire);
}

}  // namespace vm

// ---- host application API (the parts that live here) ----------------------

extern "C" void VmSetMessageHook(HostMessageProc pfnHook)
{
    g_pfnHook.store(pfnHook, std::memory_order_release);
}

// ---- test control ----------------------------------------------------------

const char* VmOpName(VmOp nOp)
{
    if (nOp < 0 || nOp >= VM_OP_COUNT)
        return "?";
    return g_apszOpNames[nOp];
}

bool VmOpCanFail(VmOp nOp)
{
    switch (nOp) {
        case VM_OP_HostAlloc:
        case VM_OP_HostLoadString:
        case VM_OP_HostGetHook:
        case VM_OP_HostFileCreate:
        case VM_OP_HostFileOpen:
        case VM_OP_HostFileOpenRead:
        case VM_OP_HostFileClose:
        case VM_OP_HostFileSize:
        case VM_OP_HostFileSeek:
        case VM_OP_HostFileRead:
        case VM_OP_HostFileWrite:
        case VM_OP_HostFileSetSize:
        case VM_OP_HostTempFileCreate:
        case VM_OP_HostFileDelete:
        case VM_OP_HostWriteTyped:
        case VM_OP_HostConvertBitmap:
        case VM_OP_HostReadImageInfo:
            return true;
        default:
            return false;
    }
}

void VmResetControl()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_rules.clear();
        g_fFaultsArmed.store(false, std::memory_order_release);
        for (auto& n : g_anCalls)
            n.store(0, std::memory_order_relaxed);
        g_nFailableCalls.store(0, std::memory_order_relaxed);
        g_fTracing.store(false, std::memory_order_relaxed);
        g_trace.clear();
        g_sLastMisuse.clear();
        g_misuses.clear();
        g_nMisuse.store(0, std::memory_order_relaxed);
        g_fAbortOnMisuse.store(false, std::memory_order_relaxed);
        g_nAsserts.store(0, std::memory_order_relaxed);
        g_messages.clear();
        g_pfnHook.store(nullptr, std::memory_order_release);
    }
    vm::ResetConversionScript();
    vm::ResetImageInfoScript();
}

void VmFailCall(VmOp nOp, uint32_t nNth, Status nStatus, bool fFromThenOn)
{
    if (nOp < 0 || nOp >= VM_OP_COUNT || !VmOpCanFail(nOp) || nNth == 0)
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_rules.push_back(FaultRule{false, nOp, nNth, nStatus, fFromThenOn});
    g_fFaultsArmed.store(true, std::memory_order_release);
}

void VmFailAnyCall(uint32_t nNth, Status nStatus, bool fFromThenOn)
{
    if (nNth == 0)
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_rules.push_back(FaultRule{true, VM_OP_COUNT, nNth, nStatus, fFromThenOn});
    g_fFaultsArmed.store(true, std::memory_order_release);
}

uint32_t VmCallCount(VmOp nOp)
{
    if (nOp < 0 || nOp >= VM_OP_COUNT)
        return 0;
    return g_anCalls[nOp].load(std::memory_order_relaxed);
}

uint32_t VmFailableCallCount()
{
    return g_nFailableCalls.load(std::memory_order_relaxed);
}

void VmSetTrace(bool fOn)
{
    g_fTracing.store(fOn, std::memory_order_relaxed);
}

std::vector<VmCall> VmTrace()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_trace;
}

VmHeld VmGetHeld()
{
    VmHeld held;
    vm::AddMemoryHeld(&held);
    vm::AddFilesHeld(&held);
    return held;
}

std::string VmDescribeHeld()
{
    VmHeld held = VmGetHeld();
    char sz[256];
    snprintf(sz, sizeof sz, "%u block(s) of %llu byte(s), %u locked, %u open file(s), %u temporary file(s)",
             held.nBlocks, static_cast<unsigned long long>(held.nBytes), held.nLockedBlocks, held.nOpenFiles,
             held.nTempFiles);
    std::string s = sz;
    for (const auto& tag : held.blocksByTag) {
        snprintf(sz, sizeof sz, "; tag 0x%04x: %u block(s)", tag.first, tag.second);
        s += sz;
    }
    uint32_t nListed = 0;
    for (const VmBlock& block : VmLiveBlocks()) {
        if (++nListed > 20) {
            s += "; ...";
            break;
        }
        snprintf(sz, sizeof sz, "; block 0x%08x tag 0x%04x size %u%s", block.hMem, block.nTag, block.dwSize,
                 block.nLocks ? " locked" : "");
        s += sz;
    }
    for (const std::string& sName : VmLiveTempFiles())
        s += "; temporary file " + sName;
    return s;
}

uint32_t VmMisuseCount()
{
    return g_nMisuse.load(std::memory_order_relaxed);
}

std::string VmLastMisuse()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_sLastMisuse;
}

std::vector<std::string> VmMisuses()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_misuses;
}

void VmSetAbortOnMisuse(bool fAbort)
{
    g_fAbortOnMisuse.store(fAbort, std::memory_order_relaxed);
}

uint32_t VmAssertCount()
{
    return g_nAsserts.load(std::memory_order_relaxed);
}

void VmCaptureMessages()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_messages.clear();
    }
    g_pfnHook.store(&CaptureMessage, std::memory_order_release);
}

void VmNoMessageHook()
{
    g_pfnHook.store(nullptr, std::memory_order_release);
}

std::vector<VmMessage> VmMessages()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_messages;
}

namespace vm {

void CountAssert()
{
    g_nAsserts.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace vm
