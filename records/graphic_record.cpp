#include "records/graphic_record.h"

#include "records/output_file.h"

void InitGraphicRecord(GraphicRecord* pRecord)
{
    HostFill(pRecord, sizeof *pRecord, 0);
    pRecord->Signature = SIG_GRAPHIC;
    pRecord->Length = sizeof *pRecord;
    pRecord->FixedByte = 2;
}

void NegotiateDisplaySize(GraphicRecord* pRecord, uint16_t nWidth, uint16_t nHeight, int32_t* pnWidth,
                          int32_t* pnHeight)
{
    // The picture's size is unsigned 16-bit; the request is signed 32-bit.
    // Compare them as 32-bit values so that a request of -1 or above 65535
    // is never equal to the picture's size.
    const int32_t nW = nWidth;
    const int32_t nH = nHeight;
    const int32_t nReqW = *pnWidth;
    const int32_t nReqH = *pnHeight;

    if (nReqW == 0 && nReqH == 0) {
        *pnWidth = nW;
        *pnHeight = nH;
        return;
    }
    if (nReqW == nW && nReqH == nH) {
        pRecord->Resized = 0;
        return;
    }
    pRecord->DisplayWidth = nReqW != 0 ? static_cast<uint16_t>(nReqW) : nWidth;
    pRecord->DisplayHeight = nReqH != 0 ? static_cast<uint16_t>(nReqH) : nHeight;
    pRecord->Resized = 1;
    pRecord->Flags |= GRAPHIC_FLAG_RESIZED;
    if (nReqW == 0)
        *pnWidth = nW;
    if (nReqH == 0)
        *pnHeight = nH;
}

Status WriteGraphicRecord(FileHandle hOutput, const GraphicRecord* pRecord)
{
    return HostWriteTyped(hOutput, TYPE_GRAPHIC, pRecord, 1);
}

Status WriteGraphicPlaceholder(FileHandle hOutput, GraphicRecord* pRecord, uint32_t* pdwPosition)
{
    const Status st = GetOutputPosition(hOutput, pdwPosition);
    if (st != 0)
        return st;
    InitGraphicRecord(pRecord);
    return WriteGraphicRecord(hOutput, pRecord);
}
