// Memory services: tagged blocks behind generation-checked handles, object
// memory for deleting destructors, and the byte-block routines.
//
// A handle is (generation << 20) | slot, slot from 1, so it is never 0 and
// a handle kept after its block was freed no longer matches the slot's
// generation. Freed slots are reused first-in first-out, so a stale handle
// is caught for as long as possible.
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "velmora/internal.h"

namespace {

// Guest-facing calls count and trace themselves, then pass handle work to the Mem functions, which
// share one block table, one free list and running totals under g_mutex. Object memory bypasses
// handles: VmAllocPtr records each raw pointer in a set, and HostFreePtr releases only pointers
// found there. The totals change along with the table, so AddMemoryHeld reads them without a scan,
// while LiveBlocks walks the slots. Fill, copy and compare touch none of this state.
constexpr uint32_t SLOT_BITS = 20;
constexpr uint32_t SLOT_MASK = (1u << SLOT_BITS) - 1;
// With 20 slot bits, 12 remain for the generation, so this is 0xFFF. Slot 1 at generation 1 gives
// handle 0x00100001.
constexpr uint32_t GENERATION_MASK = (1u << (32 - SLOT_BITS)) - 1;
constexpr uint32_t MAX_BLOCK_SIZE = 256u << 20;  // 256 MiB

struct Block {
    uint8_t* pBytes = nullptr;  // null while the slot is free
    uint32_t dwSize = 0;
    // Locks nest; this is the number of unlocks still owed.
    uint32_t nLocks = 0;
    uint32_t nGeneration = 1;
    uint32_t nNextFree = 0;  // free list link
    uint16_t nTag = 0;
};

// Guards all the globals below. A Block pointer or reference is good only while this is held,
// because growing g_blocks can move its elements. The bytes are allocated separately and stay put.
vm::ShortLock g_mutex;
std::vector<Block> g_blocks(1);  // slot 0 unused
uint32_t g_nFreeHead = 0;
uint32_t g_nFreeTail = 0;
uint32_t g_nLiveBlocks = 0;
uint64_t g_nLiveBytes = 0;
// Counts blocks with at least one lock, not the locks themselves.
uint32_t g_nLockedBlocks = 0;
std::map<uint16_t, uint32_t> g_blocksByTag;
std::unordered_set<void*> g_objects;  // from VmAllocPtr

// The block a handle names, or null when the handle is not live.
Block* Find(MemHandle hMem)
{
    uint32_t nSlot = hMem & SLOT_MASK;
    if (nSlot == 0 || nSlot >= g_blocks.size())
        return nullptr;
    Block& block = g_blocks[nSlot];
    // The null test is needed as well as the generation test: a free slot already carries the
    // generation its next handle will have.
    if (block.pBytes == nullptr || block.nGeneration != (hMem >> SLOT_BITS))
        return nullptr;
    return &block;
}

// Why a handle is not live, for the misuse report.
const char* Why(MemHandle hMem)
{
    // Meant for a handle that Find has just refused; it does not check for liveness itself.
    uint32_t nSlot = hMem & SLOT_MASK;
    if (hMem == 0)
        return "the null handle";
    if (nSlot == 0 || nSlot >= g_blocks.size())
        return "an unknown handle";
    return "a freed handle";
}

}  // namespace

namespace vm {

// Allocates the bytes before taking the mutex, then takes the oldest free slot or appends a new
// one. On failure *phMem is left unwritten.
Status MemAlloc(uint16_t nTag, uint32_t dwSize, MemHandle* phMem)
{
    if (phMem == nullptr)
        return VM_ERR_BAD_ARGUMENT;
    if (dwSize > MAX_BLOCK_SIZE)
        return VM_ERR_BLOCK_TOO_LARGE;
    // A 0-byte block still gets a distinct address, so that HostLock never
    // yields null for a live block.
    uint8_t* pBytes = static_cast<uint8_t*>(malloc(dwSize == 0 ? 1 : dwSize));
    if (pBytes == nullptr)
        return VM_ERR_NO_MEMORY;
    std::lock_guard<vm::ShortLock> lock(g_mutex);
    uint32_t nSlot = g_nFreeHead;
    if (nSlot != 0) {
        g_nFreeHead = g_blocks[nSlot].nNextFree;
        // The list just became empty, so the tail must be cleared too, or the next MemFree would
        // link its slot behind one now in use.
        if (g_nFreeHead == 0)
            g_nFreeTail = 0;
    } else {
        // At size 0x100000 the last slot is 0xFFFFF, the largest the mask can hold; one more would
        // spill into the generation bits.
        if (g_blocks.size() > SLOT_MASK) {
            free(pBytes);
            return VM_ERR_NO_MEMORY;
        }
        g_blocks.emplace_back();
        nSlot = static_cast<uint32_t>(g_blocks.size() - 1);
    }
    // nGeneration is left alone here, since MemFree already advanced it when the slot was
    // released.
    Block& block = g_blocks[nSlot];
    block.pBytes = pBytes;
    block.dwSize = dwSize;
    block.nLocks = 0;
    block.nTag = nTag;
    block.nNextFree = 0;
    ++g_nLiveBlocks;
    g_nLiveBytes += dwSize;
    ++g_blocksByTag[nTag];
    *phMem = (block.nGeneration << SLOT_BITS) | nSlot;
    return 0;
}

void* MemLock(MemHandle hMem)
{
    std::lock_guard<vm::ShortLock> lock(g_mutex);
    Block* pBlock = Find(hMem);
    if (pBlock == nullptr) {
        Misuse("HostLock of %s (0x%08x)", Why(hMem), hMem);
        return nullptr;
    }
    // Only the first lock moves the block total: two locks on one block add 1, and the second of
    // two unlocks takes it off.
    if (pBlock->nLocks++ == 0)
        ++g_nLockedBlocks;
    return pBlock->pBytes;
}

void MemUnlock(MemHandle hMem)
{
    std::lock_guard<vm::ShortLock> lock(g_mutex);
    Block* pBlock = Find(hMem);
    if (pBlock == nullptr) {
        Misuse("HostUnlock of %s (0x%08x)", Why(hMem), hMem);
        return;
    }
    if (pBlock->nLocks == 0) {
        Misuse("HostUnlock of a block that is not locked (0x%08x, tag 0x%04x)", hMem, pBlock->nTag);
        return;
    }
    if (--pBlock->nLocks == 0)
        --g_nLockedBlocks;
}

// Retires the slot under the mutex and frees the bytes after leaving it, which is possible because
// by then no handle leads to them.
void MemFree(MemHandle hMem)
{
    if (hMem == 0)
        return;  // nothing held
    uint8_t* pBytes = nullptr;
    {
        std::lock_guard<vm::ShortLock> lock(g_mutex);
        Block* pBlock = Find(hMem);
        if (pBlock == nullptr) {
            Misuse("HostFree of %s (0x%08x)", Why(hMem), hMem);
            return;
        }
        if (pBlock->nLocks != 0) {
            // Released all the same: the caller is done with it, and
            // keeping it would only add a leak to the fault.
            Misuse("HostFree of a locked block (0x%08x, tag 0x%04x, %u lock(s))", hMem, pBlock->nTag, pBlock->nLocks);
            // One is taken off however many locks were outstanding, as the total counts blocks.
            --g_nLockedBlocks;
        }
        pBytes = pBlock->pBytes;
        --g_nLiveBlocks;
        g_nLiveBytes -= pBlock->dwSize;
        --g_blocksByTag[pBlock->nTag];
        pBlock->pBytes = nullptr;
        pBlock->nLocks = 0;
        // Makes every copy of the old handle stale at once. The value wraps from 4095 to 1,
        // skipping 0.
        pBlock->nGeneration = (pBlock->nGeneration + 1) & GENERATION_MASK;
        if (pBlock->nGeneration == 0)
            pBlock->nGeneration = 1;
        uint32_t nSlot = hMem & SLOT_MASK;
        pBlock->nNextFree = 0;
        // Appends at the tail while MemAlloc takes from the head, which gives the first-in
        // first-out reuse.
        if (g_nFreeTail != 0)
            g_blocks[g_nFreeTail].nNextFree = nSlot;
        else
            g_nFreeHead = nSlot;
        g_nFreeTail = nSlot;
    }
    free(pBytes);
}

// Returns the size asked for, so 0 means either a 0-byte block or a handle that is not live;
// neither is reported as misuse.
uint32_t MemSize(MemHandle hMem)
{
    std::lock_guard<vm::ShortLock> lock(g_mutex);
    Block* pBlock = Find(hMem);
    return pBlock ? pBlock->dwSize : 0;
}

// Adds to the caller's counts rather than replacing them. Object memory counts as blocks but adds
// no bytes or tags, because only its pointers are recorded.
void AddMemoryHeld(VmHeldCounts* pCounts, std::vector<VmTagCount>* pTags)
{
    std::lock_guard<vm::ShortLock> lock(g_mutex);
    pCounts->nBlocks += g_nLiveBlocks + static_cast<uint32_t>(g_objects.size());
    pCounts->nBytes += g_nLiveBytes;
    pCounts->nLockedBlocks += g_nLockedBlocks;
    for (const auto& tag : g_blocksByTag) {
        // MemFree leaves a tag's entry in the map at zero, so such tags are skipped.
        if (tag.second != 0)
            pTags->push_back(VmTagCount{tag.first, tag.second});
    }
}

// Returns a snapshot in slot order, with each handle rebuilt from its slot and generation. Memory
// from VmAllocPtr is not included.
std::vector<VmBlock> LiveBlocks()
{
    std::vector<VmBlock> blocks;
    std::lock_guard<vm::ShortLock> lock(g_mutex);
    for (uint32_t nSlot = 1; nSlot < g_blocks.size(); ++nSlot) {
        const Block& block = g_blocks[nSlot];
        if (block.pBytes != nullptr)
            blocks.push_back(VmBlock{(block.nGeneration << SLOT_BITS) | nSlot, block.nTag, block.dwSize, block.nLocks});
    }
    return blocks;
}

}  // namespace vm

extern "C" Status HOST_API HostAlloc(uint16_t nTag, uint32_t dwSize, MemHandle* phMem)
{
    Status nStatus = 0;
    bool fInjected = vm::EnterFailable(VM_OP_HostAlloc, &nStatus);
    // An injected outcome skips the allocation altogether, so no block is made and *phMem is not
    // written.
    if (!fInjected)
        nStatus = vm::MemAlloc(nTag, dwSize, phMem);
    if (vm::Tracing())
        vm::Trace(VM_OP_HostAlloc,
                  "tag=" + vm::Hex(nTag) + " size=" + std::to_string(dwSize) +
                      (nStatus == 0 ? " -> " + vm::Hex(*phMem) : std::string()),
                  nStatus, fInjected);
    return nStatus;
}

extern "C" void* HOST_API HostLock(MemHandle hMem)
{
    vm::Count(VM_OP_HostLock);
    if (vm::Tracing())
        vm::Trace(VM_OP_HostLock, "mem=" + vm::Hex(hMem), 0, false);
    return vm::MemLock(hMem);
}

extern "C" void HOST_API HostUnlock(MemHandle hMem)
{
    vm::Count(VM_OP_HostUnlock);
    if (vm::Tracing())
        vm::Trace(VM_OP_HostUnlock, "mem=" + vm::Hex(hMem), 0, false);
    vm::MemUnlock(hMem);
}

extern "C" void HOST_API HostFree(MemHandle hMem)
{
    vm::Count(VM_OP_HostFree);
    if (vm::Tracing())
        vm::Trace(VM_OP_HostFree, "mem=" + vm::Hex(hMem), 0, false);
    vm::MemFree(hMem);
}

extern "C" void HOST_API HostFreePtr(void* p)
{
    vm::Count(VM_OP_HostFreePtr);
    if (vm::Tracing())
        vm::Trace(VM_OP_HostFreePtr, "ptr=" + vm::Hex(reinterpret_cast<uintptr_t>(p)), 0, false);
    if (p == nullptr)
        return;
    {
        std::lock_guard<vm::ShortLock> lock(g_mutex);
        // The pointer leaves the set before free; in the other order, another thread could be
        // given the same address and record it, only for this erase to remove the new entry.
        if (g_objects.erase(p) == 0) {
            vm::Misuse("HostFreePtr of memory the host did not hand out (%p)", p);
            return;
        }
    }
    free(p);
}

// Memory from here must go back through HostFreePtr. Zero bytes still yields a real pointer, and
// null means malloc failed.
void* VmAllocPtr(uint32_t nSize)
{
    void* p = malloc(nSize == 0 ? 1 : nSize);
    if (p == nullptr)
        return nullptr;
    std::lock_guard<vm::ShortLock> lock(g_mutex);
    g_objects.insert(p);
    return p;
}

extern "C" void HOST_API HostFill(void* pDest, uint32_t nCount, uint8_t bValue)
{
    vm::Count(VM_OP_HostFill);
    if (vm::Tracing())
        vm::Trace(VM_OP_HostFill, "count=" + std::to_string(nCount) + " value=" + std::to_string(bValue), 0, false);
    // The C library calls want valid pointers even for a zero count, so skipping them lets callers
    // pass null with 0.
    if (nCount != 0)
        memset(pDest, bValue, nCount);
}

// Takes the source first, the reverse of memmove. The two ranges may overlap.
extern "C" void HOST_API HostCopy(const void* pSource, void* pDest, uint32_t nCount)
{
    vm::Count(VM_OP_HostCopy);
    if (vm::Tracing())
        vm::Trace(VM_OP_HostCopy, "count=" + std::to_string(nCount), 0, false);
    if (nCount != 0)
        memmove(pDest, pSource, nCount);
}

// Compares as unsigned bytes; only the sign of the result has meaning. A zero count compares equal
// without reading either pointer.
extern "C" int32_t HOST_API HostCompare(const void* p1, const void* p2, uint32_t nCount)
{
    vm::Count(VM_OP_HostCompare);
    if (vm::Tracing())
        vm::Trace(VM_OP_HostCompare, "count=" + std::to_string(nCount), 0, false);
    return nCount == 0 ? 0 : memcmp(p1, p2, nCount);
}
