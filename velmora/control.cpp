// Test control: call counts, fault injection, the trace, misuse reports,
// assertion counts, captured messages and the view of what is held.
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "giffilter/velmora/velmora.h"
#include "giffilter/velmora/velmora_control.h"
#include "velmora/internal.h"

namespace {

// One armed fault. EnterFailable compares nNth with the running count of nOp, or of every failable
// call when fAnyOp is set. Counting starts at 1. With nNth 3 the third call fails and the fourth
// goes through, unless fFromThenOn is set, in which case the fourth and later calls fail too.
struct FaultRule {
    bool fAnyOp;
    VmOp nOp;
    uint32_t nNth;
    Status nStatus;
    bool fFromThenOn;
};

// Call counts are kept per thread, so that the hot paths (HostCopy,
// HostFileRead of a byte) cost a plain increment of a counter no other
// thread writes, with no shared cache line between parallel imports. A
// count asked for is the sum over the threads (and over threads that have
// ended). While a fault is armed every failable call counts under g_mutex
// instead, so that "the nth call" is one call however the threads
// interleave.
struct alignas(64) ThreadCounts {  // own cache lines: no false sharing between threads
    // Atomic although one thread does the counting, because SumCalls reads these from other
    // threads and VmResetControl zeroes them.
    std::atomic<uint32_t> anCalls[VM_OP_COUNT];
    std::atomic<uint32_t> nFailable;
    ThreadCounts* pNext;
    ThreadCounts* pPrev;
};

std::mutex g_mutex;
ThreadCounts* g_pThreads = nullptr;  // under g_mutex
uint32_t g_anRetired[VM_OP_COUNT];   // counts of ended threads, under g_mutex
uint32_t g_nRetiredFailable = 0;

// Takes g_mutex, which is not recursive, so a thread's first MyCounts call must not happen while
// that thread holds the lock.
ThreadCounts* RegisterThread()
{
    ThreadCounts* p = new ThreadCounts();
    for (auto& n : p->anCalls)
        n.store(0, std::memory_order_relaxed);
    p->nFailable.store(0, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(g_mutex);
    p->pPrev = nullptr;
    p->pNext = g_pThreads;
    if (g_pThreads)
        g_pThreads->pPrev = p;
    g_pThreads = p;
    return p;
}

// Folds an ending thread's counts into the retired ones.
void RetireThread(void* pv)
{
    // The counts are added to the totals and the node is unlinked under one lock, so a sum taken
    // at any moment sees this thread's calls exactly once.
    ThreadCounts* p = static_cast<ThreadCounts*>(pv);
    std::lock_guard<std::mutex> lock(g_mutex);
    for (int i = 0; i < VM_OP_COUNT; ++i)
        g_anRetired[i] += p->anCalls[i].load(std::memory_order_relaxed);
    g_nRetiredFailable += p->nFailable.load(std::memory_order_relaxed);
    if (p->pPrev)
        p->pPrev->pNext = p->pNext;
    else
        g_pThreads = p->pNext;
    if (p->pNext)
        p->pNext->pPrev = p->pPrev;
    delete p;
}

// A plain pointer, so that reaching it is one load; the thread's end is
// seen through a pthread key instead of a thread_local destructor.
#if defined(__ELF__)
#define VM_TLS_FAST __attribute__((tls_model("initial-exec")))
#else
#define VM_TLS_FAST
#endif
thread_local ThreadCounts* t_pCounts VM_TLS_FAST = nullptr;
pthread_key_t g_retireKey;
pthread_once_t g_retireOnce = PTHREAD_ONCE_INIT;

void CreateRetireKey()
{
    (void)pthread_key_create(&g_retireKey, RetireThread);
}

ThreadCounts* MyCounts()
{
    ThreadCounts* p = t_pCounts;
    // Taken on a thread's first counted call. Storing the pointer under the key as well is what
    // makes RetireThread run when the thread ends.
    if (__builtin_expect(p == nullptr, 0)) {
        p = RegisterThread();
        t_pCounts = p;
        (void)pthread_once(&g_retireOnce, CreateRetireKey);
        (void)pthread_setspecific(g_retireKey, p);
    }
    return p;
}

// Only the owning thread writes its counters: load and store, no
// read-modify-write.
inline uint32_t Bump(std::atomic<uint32_t>& n)
{
    uint32_t nNew = n.load(std::memory_order_relaxed) + 1;
    n.store(nNew, std::memory_order_relaxed);
    return nNew;
}

// Sums under g_mutex.
uint32_t SumCalls(VmOp nOp)
{
    // Starts from the ended threads' total, so a count does not drop when a thread exits. Other
    // threads may still be counting without the lock, in which case the result is a snapshot.
    uint32_t n = g_anRetired[nOp];
    for (ThreadCounts* p = g_pThreads; p; p = p->pNext)
        n += p->anCalls[nOp].load(std::memory_order_relaxed);
    return n;
}

uint32_t SumFailable()
{
    uint32_t n = g_nRetiredFailable;
    for (ThreadCounts* p = g_pThreads; p; p = p->pNext)
        n += p->nFailable.load(std::memory_order_relaxed);
    return n;
}

// Lets EnterFailable skip the lock while no rule exists. Adding a rule sets it and only
// VmResetControl clears it; a rule that has already fired stays in g_rules.
std::atomic<bool> g_fFaultsArmed{false};
std::atomic<bool> g_fTracing{false};
std::atomic<uint32_t> g_nMisuse{0};
std::atomic<bool> g_fAbortOnMisuse{false};
std::atomic<uint32_t> g_nAsserts{0};
std::atomic<HostMessageProc> g_pfnHook{nullptr};

// This and the four containers below are guarded by g_mutex.
std::vector<FaultRule> g_rules;
std::vector<VmCall> g_trace;
std::string g_sLastMisuse;
std::vector<std::string> g_misuses;
std::vector<VmMessage> g_messages;

// Indexed by the VmOp value, so the order must follow the enumeration. A name left off the end
// would compile and leave a null pointer there.
const char* const g_apszOpNames[VM_OP_COUNT] = {
    "HostAlloc",         "HostLock",           "HostUnlock",     "HostFree",       "HostFreePtr",
    "HostFill",          "HostCopy",           "HostCompare",    "HostFormat",     "HostLoadString",
    "HostGetHook",       "HostAssertFailed",   "HostFileCreate", "HostFileOpen",   "HostFileOpenRead",
    "HostFileClose",     "HostFileSize",       "HostFileSeek",   "HostFileRead",   "HostFileWrite",
    "HostFileSetSize",   "HostTempFileCreate", "HostFileDelete", "HostWriteTyped", "HostConvertBitmap",
    "HostReadImageInfo",
};

// The VmCopy... functions' text buffer: texts NUL-terminated, back to
// back, copied only when all fit.
uint32_t TextBytes(const std::string& s)
{
    return static_cast<uint32_t>(s.size() + 1);
}

uint32_t AppendText(const std::string& s, char* pchText, uint32_t dwAt)
{
    memcpy(pchText + dwAt, s.c_str(), s.size() + 1);
    return dwAt + TextBytes(s);
}

// Returns the number of texts and reports the bytes needed through pcbText, whether or not
// anything was copied. For "ab" and "c" the need is 3 + 2 = 5: with cbText 4 the buffer is left
// untouched, with 5 it receives both texts and their terminators.
uint32_t CopyTextList(const std::vector<std::string>& texts, char* pchText, uint32_t cbText, uint32_t* pcbText)
{
    uint32_t cbNeeded = 0;
    for (const std::string& s : texts)
        cbNeeded += TextBytes(s);
    if (pcbText)
        *pcbText = cbNeeded;
    if (cbNeeded <= cbText) {
        uint32_t dwAt = 0;
        for (const std::string& s : texts)
            dwAt = AppendText(s, pchText, dwAt);
    }
    return static_cast<uint32_t>(texts.size());
}

// A result larger than cbText means nothing was written. An empty text still needs 1 byte, for its
// terminator.
uint32_t CopyOneText(const std::string& s, char* pszText, uint32_t cbText)
{
    if (TextBytes(s) <= cbText)
        (void)AppendText(s, pszText, 0);  // its end is the size returned
    return TextBytes(s);
}

// The hook VmCaptureMessages installs. It locks g_mutex, so a hook must not be called with that
// lock held. A null text is kept as an empty one.
int32_t HOST_API CaptureMessage(const char* pszText, int32_t nStyle)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_messages.push_back(VmMessage{pszText ? pszText : "", nStyle});
    return 0;
}

}  // namespace

namespace vm {

// Counts one failable call and decides whether it is to fail. *pnStatus is written only when the
// result is true.
bool EnterFailable(VmOp nOp, Status* pnStatus)
{
    // Fetched before g_mutex is taken, since a thread's first call registers it under that same
    // lock.
    ThreadCounts* pCounts = MyCounts();
    if (!g_fFaultsArmed.load(std::memory_order_acquire)) {
        Bump(pCounts->anCalls[nOp]);
        Bump(pCounts->nFailable);
        return false;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    // Counted before the sums are taken, so that they include this call and the first call is
    // number 1. Calls made to fail are counted as well.
    Bump(pCounts->anCalls[nOp]);
    Bump(pCounts->nFailable);
    uint32_t nOpCall = SumCalls(nOp);
    uint32_t nAnyCall = SumFailable();
    // The first matching rule in the order of arming gives the status; later ones are not looked
    // at.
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

// Leaves nFailable alone, so calls counted here do not shift the position VmFailAnyCall aims at.
void Count(VmOp nOp)
{
    Bump(MyCounts()->anCalls[nOp]);
}

bool Tracing()
{
    return g_fTracing.load(std::memory_order_relaxed);
}

void Trace(VmOp nOp, std::string sArgs, Status nResult, bool fInjected)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Tested again under the lock: VmResetControl turns tracing off and empties the trace while
    // holding it, so a call that saw tracing on just before cannot add an entry afterwards.
    if (g_fTracing.load(std::memory_order_relaxed))
        g_trace.push_back(VmCall{nOp, std::move(sArgs), nResult, fInjected});
}

std::string Hex(uint64_t n)
{
    // Room enough for the longest result: "0x", 16 digits and the terminator make 19 bytes.
    char sz[24];
    snprintf(sz, sizeof sz, "0x%llx", static_cast<unsigned long long>(n));
    return sz;
}

// Reports to stderr and records the text before any abort, so the reason is visible even when the
// process ends here. Texts over 511 characters are cut.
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
        // Bounds the memory a repeated misuse can take. g_nMisuse goes on counting, so it can
        // exceed the number of texts kept.
        if (g_misuses.size() < 1000)
            g_misuses.push_back(sz);
    }
    g_nMisuse.fetch_add(1, std::memory_order_relaxed);
    if (g_fAbortOnMisuse.load(std::memory_order_relaxed))
        abort();
}

// Null when no hook is set.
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

// VmFailCall refuses operations not listed here. An operation that goes through EnterFailable has
// to be added before it can be failed by name.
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
        // Counters of other threads are zeroed from here; a reset is meant
        // for a moment when no other thread is calling the host.
        for (ThreadCounts* p = g_pThreads; p; p = p->pNext) {
            // Nodes are zeroed and not freed, because their threads still hold pointers to them in
            // t_pCounts.
            for (auto& n : p->anCalls)
                n.store(0, std::memory_order_relaxed);
            p->nFailable.store(0, std::memory_order_relaxed);
        }
        for (auto& n : g_anRetired)
            n = 0;
        g_nRetiredFailable = 0;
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
    // Called after g_mutex is released, so nothing they do can deadlock on it.
    vm::ResetConversionScript();
    vm::ResetImageInfoScript();
}

// An operation that cannot fail, or an nNth of 0, is ignored without a report. Calls are numbered
// from the last reset and not from this call: after five HostAlloc calls, nNth 6 fails the next
// one, while nNth 2 without fFromThenOn never matches.
void VmFailCall(VmOp nOp, uint32_t nNth, Status nStatus, bool fFromThenOn)
{
    if (nOp < 0 || nOp >= VM_OP_COUNT || !VmOpCanFail(nOp) || nNth == 0)
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_rules.push_back(FaultRule{false, nOp, nNth, nStatus, fFromThenOn});
    // Set after the rule is stored and under the same lock, so a thread that sees the flag finds
    // the rule.
    g_fFaultsArmed.store(true, std::memory_order_release);
}

void VmFailAnyCall(uint32_t nNth, Status nStatus, bool fFromThenOn)
{
    if (nNth == 0)
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    // VM_OP_COUNT only fills the field; fAnyOp keeps it from being compared.
    g_rules.push_back(FaultRule{true, VM_OP_COUNT, nNth, nStatus, fFromThenOn});
    g_fFaultsArmed.store(true, std::memory_order_release);
}

uint32_t VmCallCount(VmOp nOp)
{
    if (nOp < 0 || nOp >= VM_OP_COUNT)
        return 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    return SumCalls(nOp);
}

uint32_t VmFailableCallCount()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return SumFailable();
}

// Turning the trace off keeps the entries gathered so far, and turning it on again appends to
// them.
void VmSetTrace(bool fOn)
{
    g_fTracing.store(fOn, std::memory_order_relaxed);
}

// Returns the number of entries, and copies only if both the entries and their texts fit. Passing
// zero sizes first tells the caller what to allocate; if calls are traced in between, the second
// call may again report more than fits.
uint32_t VmCopyTrace(VmTraceEntry* pEntries, uint32_t nMaxEntries, char* pchText, uint32_t cbText, uint32_t* pcbText)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    uint32_t cbNeeded = 0;
    for (const VmCall& call : g_trace)
        cbNeeded += TextBytes(call.sArgs);
    if (pcbText)
        *pcbText = cbNeeded;
    const uint32_t nEntries = static_cast<uint32_t>(g_trace.size());
    if (nEntries <= nMaxEntries && cbNeeded <= cbText) {
        uint32_t dwAt = 0;
        for (uint32_t i = 0; i < nEntries; ++i) {
            const VmCall& call = g_trace[i];
            // dwAt is where the entry's text starts in pchText. Arguments "a" and "bcd" get
            // offsets 0 and 2 and need 6 bytes in all.
            pEntries[i] = VmTraceEntry{call.nOp, call.nResult, call.fInjected, dwAt};
            dwAt = AppendText(call.sArgs, pchText, dwAt);
        }
    }
    return nEntries;
}

uint32_t VmCopyHeld(VmHeldCounts* pCounts, VmTagCount* pTags, uint32_t nMaxTags)
{
    VmHeldCounts counts = {};
    std::vector<VmTagCount> tags;
    vm::AddMemoryHeld(&counts, &tags);
    vm::AddFilesHeld(&counts);
    if (pCounts)
        *pCounts = counts;
    // The totals are given even when the tags do not fit; the tags are then left out entirely, and
    // the result says how many there are.
    if (tags.size() <= nMaxTags) {
        for (size_t i = 0; i < tags.size(); ++i)
            pTags[i] = tags[i];
    }
    return static_cast<uint32_t>(tags.size());
}

uint32_t VmCopyHeldDescription(char* pszText, uint32_t cbText)
{
    VmHeldCounts held = {};
    std::vector<VmTagCount> tags;
    vm::AddMemoryHeld(&held, &tags);
    vm::AddFilesHeld(&held);
    char sz[256];
    snprintf(sz, sizeof sz, "%u block(s) of %llu byte(s), %u locked, %u open file(s), %u temporary file(s)",
             held.nBlocks, static_cast<unsigned long long>(held.nBytes), held.nLockedBlocks, held.nOpenFiles,
             held.nTempFiles);
    std::string s = sz;
    for (const VmTagCount& tag : tags) {
        snprintf(sz, sizeof sz, "; tag 0x%04x: %u block(s)", tag.nTag, tag.nBlocks);
        s += sz;
    }
    uint32_t nListed = 0;
    for (const VmBlock& block : vm::LiveBlocks()) {
        // Twenty blocks are spelled out; the twenty-first adds only the dots and ends the list,
        // which keeps the text short after a large leak.
        if (++nListed > 20) {
            s += "; ...";
            break;
        }
        snprintf(sz, sizeof sz, "; block 0x%08x tag 0x%04x size %u%s", block.hMem, block.nTag, block.dwSize,
                 block.nLocks ? " locked" : "");
        s += sz;
    }
    for (const std::string& sName : vm::LiveTempFiles())
        s += "; temporary file " + sName;
    // The text is built afresh on each call, so its size can change between asking for it and
    // copying it if blocks or files come and go.
    return CopyOneText(s, pszText, cbText);
}

uint32_t VmCopyLiveTempFiles(char* pchText, uint32_t cbText, uint32_t* pcbText)
{
    return CopyTextList(vm::LiveTempFiles(), pchText, cbText, pcbText);
}

uint32_t VmCopyLiveBlocks(VmBlock* pBlocks, uint32_t nMaxBlocks)
{
    const std::vector<VmBlock> blocks = vm::LiveBlocks();
    if (blocks.size() <= nMaxBlocks) {
        for (size_t i = 0; i < blocks.size(); ++i)
            pBlocks[i] = blocks[i];
    }
    return static_cast<uint32_t>(blocks.size());
}

uint32_t VmMisuseCount()
{
    return g_nMisuse.load(std::memory_order_relaxed);
}

// With no misuse recorded this gives an empty text and returns 1, so VmMisuseCount is the way to
// tell whether there was one.
uint32_t VmCopyLastMisuse(char* pszText, uint32_t cbText)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return CopyOneText(g_sLastMisuse, pszText, cbText);
}

uint32_t VmCopyMisuses(char* pchText, uint32_t cbText, uint32_t* pcbText)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return CopyTextList(g_misuses, pchText, cbText, pcbText);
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
        // Emptied before the hook is installed, so that clearing cannot drop a message the new
        // hook has captured.
        g_messages.clear();
    }
    g_pfnHook.store(&CaptureMessage, std::memory_order_release);
}

void VmNoMessageHook()
{
    // Messages already captured stay and can still be copied.
    g_pfnHook.store(nullptr, std::memory_order_release);
}

// Works as VmCopyTrace does: all entries and texts or none, with the needed sizes always reported.
// Copying does not remove the messages.
uint32_t VmCopyMessages(VmMessageEntry* pEntries, uint32_t nMaxEntries, char* pchText, uint32_t cbText,
                        uint32_t* pcbText)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    uint32_t cbNeeded = 0;
    for (const VmMessage& message : g_messages)
        cbNeeded += TextBytes(message.sText);
    if (pcbText)
        *pcbText = cbNeeded;
    const uint32_t nEntries = static_cast<uint32_t>(g_messages.size());
    if (nEntries <= nMaxEntries && cbNeeded <= cbText) {
        uint32_t dwAt = 0;
        for (uint32_t i = 0; i < nEntries; ++i) {
            pEntries[i] = VmMessageEntry{g_messages[i].nStyle, dwAt};
            dwAt = AppendText(g_messages[i].sText, pchText, dwAt);
        }
    }
    return nEntries;
}

namespace vm {

void CountAssert()
{
    g_nAsserts.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace vm
