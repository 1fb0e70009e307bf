// Picture information: the size of a GIF file and its block structure,
// read without decoding pixels, in a block laid out as docs/host.md says.
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "velmora/internal.h"

namespace {

constexpr uint32_t INFO_HEADER_SIZE = 36;
constexpr uint32_t INFO_ENTRY_SIZE = 24;
constexpr uint32_t MAX_ENTRIES = 65535;
constexpr uint32_t DESCRIPTOR_SIZE = 10;
constexpr uint16_t FORMAT_GIF = 1;

vm::ScriptSlot<VmImageInfoScript> g_imageInfoScript;

struct ImageEntry {
    uint32_t dwOffset;  // of the image separator
    uint8_t abDescriptor[DESCRIPTOR_SIZE];
    uint32_t nLocalColors;  // 0 when the image has no local table
    size_t nLocalAt;        // where its table is in GifInfo::localTables
    int32_t nTransparent;   // from the graphic control extension before it
    uint16_t nDelay;
    uint8_t nDisposal;
    uint8_t nMinCodeSize;
    uint32_t dwDataBytes;  // image data bytes, sub-block lengths not counted
};

struct GifInfo {
    uint16_t nWidth = 0;
    uint16_t nHeight = 0;
    uint16_t nVersion = 0;     // 87 or 89
    uint8_t abScreen[3] = {};  // packed fields, background, aspect
    uint32_t nGlobalColors = 0;
    uint8_t abGlobalTable[768] = {};
    uint32_t dwFileSize = 0;
    std::vector<ImageEntry> entries;
    std::vector<uint8_t> localTables;  // the local tables, one after another
};

void PutU16(uint8_t* p, uint32_t n)
{
    p[0] = static_cast<uint8_t>(n);
    p[1] = static_cast<uint8_t>(n >> 8);
}

void PutU32(uint8_t* p, uint32_t n)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(n >> (8 * i));
}

// Reader over an internal file handle that knows the file's size, so that
// skipping sub-blocks is a seek rather than a read.
struct Reader {
    FileHandle hFile;
    uint32_t dwSize;
    uint32_t dwPos;

    bool Read(void* p, uint32_t n)
    {
        if (n > dwSize - dwPos || vm::FileRead(hFile, p, n) != 0)
            return false;
        dwPos += n;
        return true;
    }
    bool Skip(uint32_t n)
    {
        if (n > dwSize - dwPos)
            return false;
        dwPos += n;
        return vm::FileSeek(hFile, dwPos) == 0;
    }
    // Skips data sub-blocks up to and including the terminator; the data
    // bytes are added to *pdwBytes.
    bool SkipSubBlocks(uint32_t* pdwBytes)
    {
        for (;;) {
            uint8_t n = 0;
            if (!Read(&n, 1))
                return false;
            if (n == 0)
                return true;
            if (pdwBytes)
                *pdwBytes += n;
            if (!Skip(n))
                return false;
        }
    }
};

// Reads the header, the screen descriptor and the global table (all
// required), then walks the blocks to the trailer. A walk that ends early
// (the file stops, or a byte that starts no block) keeps the complete
// images found so far: the size is what matters, and such files are common.
Status ReadGif(FileHandle hFile, GifInfo* pInfo)
{
    Reader r{hFile, 0, 0};
    if (vm::FileSize(hFile, &r.dwSize) != 0)
        return VM_ERR_BAD_IMAGE;
    pInfo->dwFileSize = r.dwSize;
    uint8_t ab[13];
    if (!r.Read(ab, 13) || memcmp(ab, "GIF", 3) != 0)
        return VM_ERR_BAD_IMAGE;
    if (memcmp(ab + 3, "87a", 3) == 0)
        pInfo->nVersion = 87;
    else if (memcmp(ab + 3, "89a", 3) == 0)
        pInfo->nVersion = 89;
    else
        return VM_ERR_BAD_IMAGE;
    pInfo->nWidth = static_cast<uint16_t>(ab[6] | ab[7] << 8);
    pInfo->nHeight = static_cast<uint16_t>(ab[8] | ab[9] << 8);
    memcpy(pInfo->abScreen, ab + 10, 3);
    if (ab[10] & 0x80) {
        pInfo->nGlobalColors = 2u << (ab[10] & 7);
        if (!r.Read(pInfo->abGlobalTable, 3 * pInfo->nGlobalColors))
            return VM_ERR_BAD_IMAGE;
    }

    int32_t nTransparent = -1;
    uint16_t nDelay = 0;
    uint8_t nDisposal = 0;
    while (pInfo->entries.size() < MAX_ENTRIES) {
        uint8_t nIntroducer = 0;
        if (!r.Read(&nIntroducer, 1) || nIntroducer == 0x3B)
            break;
        if (nIntroducer == 0x21) {
            uint8_t nLabel = 0;
            if (!r.Read(&nLabel, 1))
                break;
            if (nLabel == 0xF9) {
                // Graphic control extension: 4 bytes in its first sub-block.
                uint8_t n = 0;
                if (!r.Read(&n, 1))
                    break;
                if (n == 0)
                    continue;  // that was the terminator
                uint8_t abGce[4] = {};
                uint32_t nTake = n < 4 ? n : 4;
                if (!r.Read(abGce, nTake) || !r.Skip(n - nTake))
                    break;
                if (n >= 4) {
                    nDisposal = static_cast<uint8_t>((abGce[0] >> 2) & 7);
                    nDelay = static_cast<uint16_t>(abGce[1] | abGce[2] << 8);
                    nTransparent = (abGce[0] & 1) ? abGce[3] : -1;
                }
            }
            if (!r.SkipSubBlocks(nullptr))
                break;
            continue;
        }
        if (nIntroducer != 0x2C)
            break;
        ImageEntry entry = {};
        entry.dwOffset = r.dwPos - 1;
        entry.abDescriptor[0] = 0x2C;
        if (!r.Read(entry.abDescriptor + 1, 9))
            break;
        uint8_t nPacked = entry.abDescriptor[9];
        if (nPacked & 0x80) {
            // Kept now rather than read again later: going back in a large
            // file would cost a buffer load per image.
            entry.nLocalColors = 2u << (nPacked & 7);
            entry.nLocalAt = pInfo->localTables.size();
            pInfo->localTables.resize(entry.nLocalAt + 3 * entry.nLocalColors);
            if (!r.Read(&pInfo->localTables[entry.nLocalAt], 3 * entry.nLocalColors)) {
                pInfo->localTables.resize(entry.nLocalAt);
                break;
            }
        }
        if (!r.Read(&entry.nMinCodeSize, 1) || !r.SkipSubBlocks(&entry.dwDataBytes))
            break;
        entry.nTransparent = nTransparent;
        entry.nDelay = nDelay;
        entry.nDisposal = nDisposal;
        pInfo->entries.push_back(entry);
        nTransparent = -1;
        nDelay = 0;
        nDisposal = 0;
    }
    return 0;
}

// A block holding a copy of nCount bytes.
Status CopyToBlock(const void* pBytes, uint32_t nCount, uint16_t nTag, MemHandle* phMem)
{
    MemHandle h = 0;
    Status nStatus = vm::MemAlloc(nTag, nCount, &h);
    if (nStatus != 0)
        return nStatus;
    memcpy(vm::MemLock(h), pBytes, nCount);
    vm::MemUnlock(h);
    *phMem = h;
    return 0;
}

// Frees an information block and every sub-block it names.
void FreeInfo(MemHandle hInfo)
{
    uint8_t* p = static_cast<uint8_t*>(vm::MemLock(hInfo));
    auto Handle = [p](uint32_t nAt) {
        uint32_t h = 0;
        memcpy(&h, p + nAt, 4);
        return h;
    };
    vm::MemFree(Handle(12));
    uint32_t nEntries = Handle(16);
    for (uint32_t i = 0; i < nEntries; ++i) {
        vm::MemFree(Handle(INFO_HEADER_SIZE + INFO_ENTRY_SIZE * i));
        vm::MemFree(Handle(INFO_HEADER_SIZE + INFO_ENTRY_SIZE * i + 4));
    }
    vm::MemUnlock(hInfo);
    vm::MemFree(hInfo);
}

// Allocates a zeroed information block for nEntries entries.
Status AllocInfo(uint32_t nEntries, MemHandle* phInfo, uint8_t** ppInfo)
{
    uint32_t dwSize = INFO_HEADER_SIZE + INFO_ENTRY_SIZE * nEntries;
    Status nStatus = vm::MemAlloc(VM_TAG_IMAGE_INFO, dwSize, phInfo);
    if (nStatus != 0)
        return nStatus;
    *ppInfo = static_cast<uint8_t*>(vm::MemLock(*phInfo));
    memset(*ppInfo, 0, dwSize);
    return 0;
}

// Unlocks a block that AllocInfo gave and filled, and hands it out; when
// filling it failed (nStatus), frees it and what it names instead.
Status FinishInfo(MemHandle hInfo, Status nStatus, MemHandle* phInfo)
{
    vm::MemUnlock(hInfo);
    if (nStatus != 0) {
        FreeInfo(hInfo);
        return nStatus;
    }
    *phInfo = hInfo;
    return 0;
}

Status BuildInfo(const GifInfo& info, MemHandle* phInfo)
{
    MemHandle hInfo = 0;
    uint8_t* p = nullptr;
    uint32_t nEntries = static_cast<uint32_t>(info.entries.size());
    Status nStatus = AllocInfo(nEntries, &hInfo, &p);
    if (nStatus != 0)
        return nStatus;
    PutU16(p + 0, info.nWidth);
    PutU16(p + 2, info.nHeight);
    PutU16(p + 4, FORMAT_GIF);
    PutU16(p + 6, info.nVersion);
    memcpy(p + 8, info.abScreen, 3);
    PutU32(p + 20, info.nGlobalColors);
    PutU32(p + 24, info.dwFileSize);
    // The entries count only once their handles are in place, so that a
    // failure part way frees exactly what was allocated.
    MemHandle hTable = 0;
    if (info.nGlobalColors != 0)
        nStatus = CopyToBlock(info.abGlobalTable, 3 * info.nGlobalColors, VM_TAG_COLOR_TABLE, &hTable);
    PutU32(p + 12, hTable);
    for (uint32_t i = 0; i < nEntries && nStatus == 0; ++i) {
        const ImageEntry& entry = info.entries[i];
        uint8_t* pEntry = p + INFO_HEADER_SIZE + INFO_ENTRY_SIZE * i;
        MemHandle hLocal = 0, hDescriptor = 0;
        if (entry.nLocalColors != 0)
            nStatus =
                CopyToBlock(&info.localTables[entry.nLocalAt], 3 * entry.nLocalColors, VM_TAG_COLOR_TABLE, &hLocal);
        if (nStatus == 0) {
            nStatus = CopyToBlock(entry.abDescriptor, DESCRIPTOR_SIZE, VM_TAG_DESCRIPTOR, &hDescriptor);
        }
        PutU32(pEntry + 0, hLocal);
        PutU32(pEntry + 4, hDescriptor);
        PutU32(pEntry + 8, entry.dwOffset);
        PutU32(pEntry + 12, static_cast<uint32_t>(entry.nTransparent));
        PutU16(pEntry + 16, entry.nDelay);
        pEntry[18] = entry.nDisposal;
        pEntry[19] = entry.nMinCodeSize;
        PutU32(pEntry + 20, entry.dwDataBytes);
        PutU32(p + 16, i + 1);
    }
    return FinishInfo(hInfo, nStatus, phInfo);
}

Status ScriptedInfo(const VmImageInfoScript& script, MemHandle* phInfo)
{
    if (script.nStatus != 0)
        return script.nStatus;
    if (script.nEntries > MAX_ENTRIES)
        return VM_ERR_BAD_ARGUMENT;
    MemHandle hInfo = 0;
    uint8_t* p = nullptr;
    Status nStatus = AllocInfo(script.nEntries, &hInfo, &p);
    if (nStatus != 0)
        return nStatus;
    PutU16(p + 0, script.nWidth);
    PutU16(p + 2, script.nHeight);
    MemHandle h = 0;
    if (script.fWithMainHandle)
        nStatus = vm::MemAlloc(VM_TAG_SCRIPTED, 16, &h);
    PutU32(p + 12, h);
    for (uint32_t i = 0; i < script.nEntries && nStatus == 0; ++i) {
        for (uint32_t k = 0; k < 2 && nStatus == 0; ++k) {
            h = 0;
            if (script.fEntryHandles[k])
                nStatus = vm::MemAlloc(VM_TAG_SCRIPTED, 16, &h);
            PutU32(p + INFO_HEADER_SIZE + INFO_ENTRY_SIZE * i + 4 * k, h);
        }
        PutU32(p + 16, i + 1);
    }
    return FinishInfo(hInfo, nStatus, phInfo);
}

Status ReadImageInfo(const char* pszName, int32_t nArg, MemHandle* phInfo)
{
    if (phInfo == nullptr || nArg != 0)
        return VM_ERR_BAD_ARGUMENT;
    VmImageInfoScript script;
    if (vm::ImageInfoScript(&script))
        return ScriptedInfo(script, phInfo);
    FileHandle hFile = 0;
    Status nStatus = vm::FileOpenRead(pszName, &hFile);
    if (nStatus != 0)
        return nStatus;
    GifInfo info;
    nStatus = ReadGif(hFile, &info);
    (void)vm::FileClose(hFile);  // read only: nothing to lose
    if (nStatus == 0)
        nStatus = BuildInfo(info, phInfo);
    return nStatus;
}

}  // namespace

void VmSetImageInfoScript(const VmImageInfoScript* pScript)
{
    if (pScript)
        g_imageInfoScript.Set(*pScript);
}

namespace vm {

bool ImageInfoScript(VmImageInfoScript* pScript)
{
    return g_imageInfoScript.Get(pScript);
}

void ResetImageInfoScript()
{
    g_imageInfoScript.Reset();
}

}  // namespace vm

extern "C" Status HOST_API HostReadImageInfo(const char* pszName, int32_t nArg, MemHandle* phInfo)
{
    Status nStatus = 0;
    bool fInjected = vm::EnterFailable(VM_OP_HostReadImageInfo, &nStatus);
    if (!fInjected)
        nStatus = ReadImageInfo(pszName, nArg, phInfo);
    if (vm::Tracing()) {
        char sz[32] = "";
        if (nStatus == 0)
            snprintf(sz, sizeof sz, " -> 0x%x", *phInfo);
        vm::Trace(VM_OP_HostReadImageInfo,
                  std::string("name=") + (pszName ? std::string("\"") + pszName + "\"" : "null") +
                      " arg=" + std::to_string(nArg) + sz,
                  nStatus, fInjected);
    }
    return nStatus;
}
