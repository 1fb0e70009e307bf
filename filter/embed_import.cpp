// The frame of an embedding import: the GIF file's bytes, unparsed, behind
// a graphic record and an image header, in segment records of at most 10240
// bytes. The frame holds what the import acquires and releases it; the
// records come from records/.
#include "filter/embed_import.h"

#include "filter/report_status.h"
#include "giffilter/giffilter.h"
#include "records/embed_output.h"
#include "records/graphic_record.h"
#include "records/output_file.h"
#include "records/record_kinds.h"

namespace {

// The picture information block, as HostReadImageInfo lays it out: width
// and height first, a handle at 12, the entry count at 16 and, from 36, the
// entries of 24 bytes, each with two handles at its offsets 0 and 4. The
// block is the host's memory in the host's byte order; the packed layouts
// read its fields in place, at any alignment.
#pragma pack(push, 1)
struct ImageInfoBlock {
    uint16_t nWidth;       // 0
    uint16_t nHeight;      // 2
    uint8_t abHost4[8];    // 4: the host's
    MemHandle hMain;       // 12: 0 when absent
    uint32_t nEntries;     // 16
    uint8_t abHost20[16];  // 20: the host's
};
struct ImageInfoEntry {
    MemHandle hFirst;     // 0: 0 when absent
    MemHandle hSecond;    // 4: 0 when absent
    uint8_t abHost8[16];  // 8: the host's
};
#pragma pack(pop)
static_assert(sizeof(ImageInfoBlock) == 36, "the entries start at 36");
static_assert(sizeof(ImageInfoEntry) == 24, "entries are 24 bytes apart");

// Everything one embedding import holds; 0 while not acquired.
struct EmbedState {
    MemHandle hInfo;
    const ImageInfoBlock* pInfo;  // hInfo locked, from just after it was obtained
    FileHandle hOutput;
    FileHandle hInput;
    MemHandle hBuffer;
    uint8_t* pBuffer;  // hBuffer locked
};

void FreeIfHeld(MemHandle hMem)
{
    if (hMem != 0)
        HostFree(hMem);
}

// Releases the info block's listed sub-blocks, then the block itself.
void ReleaseImageInfo(MemHandle hInfo, const ImageInfoBlock* pInfo)
{
    FreeIfHeld(pInfo->hMain);
    const ImageInfoEntry* pEntries = reinterpret_cast<const ImageInfoEntry*>(pInfo + 1);
    const uint32_t nEntries = pInfo->nEntries;
    for (uint32_t i = 0; i < nEntries; ++i) {
        FreeIfHeld(pEntries[i].hFirst);
        FreeIfHeld(pEntries[i].hSecond);
    }
    HostUnlock(hInfo);
    HostFree(hInfo);
}

// The one clean-up: output, input, the info block with what it lists, the
// copy buffer; each only when held. Returns the status of the output's
// close (0 when it was not open); the other calls' are not examined.
Status ReleaseEmbedState(EmbedState* pState)
{
    Status stOutputClose = 0;
    if (pState->hOutput != 0) {
        // The close writes back what the host still buffers: its status
        // says whether the file is whole.
        stOutputClose = HostFileClose(pState->hOutput);
        pState->hOutput = 0;
    }
    if (pState->hInput != 0) {
        (void)HostFileClose(pState->hInput);  // read-only; nothing to flush
        pState->hInput = 0;
    }
    if (pState->hInfo != 0) {
        ReleaseImageInfo(pState->hInfo, pState->pInfo);
        pState->hInfo = 0;
        pState->pInfo = nullptr;
    }
    if (pState->hBuffer != 0) {
        HostUnlock(pState->hBuffer);
        HostFree(pState->hBuffer);
        pState->hBuffer = 0;
        pState->pBuffer = nullptr;
    }
    return stOutputClose;
}

// The import up to the end of the copy; returns at the first failure,
// leaving what it acquired in *pState for the caller to release.
Status RunEmbedImport(EmbedState* pState, const char* pszOutputFile, uint32_t dwFlags, const char* pszInputFile,
                      int32_t* pnWidth, int32_t* pnHeight)
{
    Status st = HostReadImageInfo(pszInputFile, 0, &pState->hInfo);
    if (st != 0) {
        pState->hInfo = 0;  // no block on failure, whatever the host left here
        return st;
    }
    pState->pInfo = static_cast<const ImageInfoBlock*>(HostLock(pState->hInfo));
    const uint16_t nWidth = pState->pInfo->nWidth;
    const uint16_t nHeight = pState->pInfo->nHeight;

    st = OpenOutputFile(pszOutputFile, (dwFlags & IMPORT_NEW_FILE) ? 1 : 0, &pState->hOutput);
    if (st != 0)
        return st;

    GraphicRecord graphic;
    InitGraphicRecord(&graphic);
    NegotiateDisplaySize(&graphic, nWidth, nHeight, pnWidth, pnHeight);
    st = WriteGraphicRecord(pState->hOutput, &graphic);
    if (st != 0)
        return st;

    // A failed query would leave the pad, and everything after it, at a
    // position we do not know: end the import instead.
    uint32_t dwPosition = 0;
    st = GetOutputPosition(pState->hOutput, &dwPosition);
    if (st != 0)
        return st;
    st = WritePadIfOdd(pState->hOutput, &dwPosition);  // the writes that follow append at the end
    if (st != 0)
        return st;

    st = HostFileOpenRead(pszInputFile, &pState->hInput);
    if (st != 0)
        return st;

    uint32_t dwDataSize = 0;
    uint32_t nSegments = 0;
    st = WriteImageHeader(pState->hOutput, pState->hInput, nWidth, nHeight, &dwDataSize, &nSegments);
    if (st != 0)
        return st;

    ImageSegmentRecord segment;
    InitImageSegment(&segment);

    st = HostAlloc(TAG_EMBED_BUFFER, EMBED_SEGMENT_MAX, &pState->hBuffer);
    if (st != 0) {
        pState->hBuffer = 0;
        return st;
    }
    pState->pBuffer = static_cast<uint8_t*>(HostLock(pState->hBuffer));

    return CopySegments(pState->hOutput, pState->hInput, pState->pBuffer, &segment, dwDataSize, nSegments);
}

}  // namespace

Status EmbedGifImage(const char* pszOutputFile, uint32_t dwFlags, uint32_t hModule, uint32_t dwReserved,
                     const char* pszInputFile, int32_t* pnWidth, int32_t* pnHeight)
{
    (void)dwReserved;       // reserved for the host; never read
    EmbedState state = {};  // nothing held
    Status st = RunEmbedImport(&state, pszOutputFile, dwFlags, pszInputFile, pnWidth, pnHeight);
    const Status stOutputClose = ReleaseEmbedState(&state);
    if (st == 0)
        st = stOutputClose;
    return ReportImportStatus(st, hModule);
}
