// The records of a bitmap import around the host's conversion: the header
// placeholder, the transparency record, the conversion itself, and after it
// the header and graphic record rewritten in place and the two table
// records appended.
#include "records/bitmap_output.h"

#include "records/graphic_record.h"
#include "records/output_file.h"

namespace {

// The constant arguments of HostConvertBitmap, in their positions.
constexpr int32_t CONVERT_ARG3 = 0;
constexpr int32_t CONVERT_ARG6 = 1;
constexpr int32_t CONVERT_ARG7 = 8;
constexpr int32_t CONVERT_ARG8 = 1;
constexpr int32_t CONVERT_ARG9 = 2;
constexpr int32_t CONVERT_ARG15 = 1;

// The transparency record is followed by red, green, blue and a zero byte.
constexpr uint32_t TRANSPARENCY_TAIL_SIZE = 4;
constexpr uint32_t TRANSPARENCY_LENGTH = sizeof(TransparencyRecord) + 3;

}  // namespace

Status WriteBitmapHeaderPlaceholder(FileHandle hOutput, BitmapHeaderRecord* pHeader, uint32_t* pdwHeaderPos)
{
    uint32_t dwPosition = 0;
    Status st = GetOutputPosition(hOutput, &dwPosition);
    if (st != 0)
        return st;
    st = WritePadIfOdd(hOutput, &dwPosition);
    if (st != 0)
        return st;
    *pdwHeaderPos = dwPosition;

    HostFill(pHeader, sizeof *pHeader, 0);
    pHeader->Signature = SIG_BITMAP_HEADER;
    pHeader->Length = sizeof *pHeader;
    return HostWriteTyped(hOutput, TYPE_BITMAP_HEADER, pHeader, 1);
}

Status WriteTransparencyRecord(FileHandle hOutput, MemHandle hPalette, uint16_t nColorCount, int32_t nTransparent)
{
    // Only an index of the table in use names a colour; with no table the
    // count is 0 and nothing qualifies.
    if (nTransparent < 0 || nTransparent >= static_cast<int32_t>(nColorCount) || hPalette == 0)
        return 0;

    TransparencyRecord record;
    HostFill(&record, sizeof record, 0);
    record.Signature = SIG_TRANSPARENCY;
    record.Length = TRANSPARENCY_LENGTH;
    record.FixedWord = 1;

    uint8_t abColor[TRANSPARENCY_TAIL_SIZE];
    const uint8_t* pPalette = static_cast<const uint8_t*>(HostLock(hPalette));
    HostCopy(pPalette + COLOR_ENTRY_SIZE * static_cast<uint32_t>(nTransparent), abColor, COLOR_ENTRY_SIZE);
    abColor[3] = 0;
    // Both writes are examined, as every record write is: colour bytes
    // without their structure are 4 stray bytes where the conversion's first
    // record belongs, and a structure without its colour says 13 bytes where
    // 10 stand, so the next record would be read 4 bytes early. The colour
    // is not written behind a failed structure.
    Status st = HostWriteTyped(hOutput, TYPE_TRANSPARENCY, &record, 1);
    if (st == 0)
        st = HostFileWrite(hOutput, abColor, sizeof abColor);
    HostUnlock(hPalette);
    return st;
}

Status ConvertPixelFile(FileHandle hPixels, FileHandle hOutput, uint16_t nWidth, uint16_t nHeight,
                        BitmapHeaderRecord* pHeader, MemHandle* phPalette, MemHandle* phPattern)
{
    // The header is byte-packed, so its fields go through aligned locals.
    uint16_t nConversionValue = pHeader->ConversionValue;
    uint16_t nColorCount = pHeader->ColorCount;
    uint16_t nPatternCount = pHeader->PatternCount;
    const Status st = HostConvertBitmap(hPixels, hOutput, CONVERT_ARG3, nWidth, nHeight, CONVERT_ARG6, CONVERT_ARG7,
                                        CONVERT_ARG8, CONVERT_ARG9, &nConversionValue, phPalette, phPattern,
                                        &nColorCount, &nPatternCount, CONVERT_ARG15);
    pHeader->ConversionValue = nConversionValue;
    pHeader->ColorCount = nColorCount;
    pHeader->PatternCount = nPatternCount;
    return st;
}

Status CompleteBitmapRecords(FileHandle hOutput, BitmapHeaderRecord* pHeader, uint32_t dwHeaderPos,
                             GraphicRecord* pGraphic, uint32_t dwGraphicPos, int32_t* pnWidth, int32_t* pnHeight,
                             uint16_t nWidth, uint16_t nHeight, MemHandle hPalette, MemHandle hPattern)
{
    // The sample layout follows what the conversion left: a palette means
    // 8-bit indices, none means 16-bit 5-5-5 colour.
    const int32_t fPalette = pHeader->ColorCount != 0;
    pHeader->Signature = SIG_BITMAP_HEADER;
    pHeader->Length = sizeof *pHeader;
    pHeader->Reserved6 = 0;
    pHeader->Reserved8 = 0;
    pHeader->Reserved16 = 0;
    pHeader->Reserved18 = 0;
    pHeader->Width = nWidth;
    pHeader->Height = nHeight;
    pHeader->BitsPerPixel = fPalette ? 8 : 16;
    pHeader->SamplesPerPixel = fPalette ? 1 : 3;
    pHeader->BitsPerSample = fPalette ? 8 : 5;

    // A failed seek ends the import: writing at an unknown position could
    // overwrite the host's data records or earlier pictures. A failed write
    // ends it too: the file would not read back whole.
    Status st = HostFileSeek(hOutput, dwHeaderPos);
    if (st != 0)
        return st;
    st = HostWriteTyped(hOutput, TYPE_BITMAP_HEADER, pHeader, 1);
    if (st != 0)
        return st;

    // The caller's integers change only when the import succeeds.
    int32_t nReqWidth = *pnWidth;
    int32_t nReqHeight = *pnHeight;
    NegotiateDisplaySize(pGraphic, nWidth, nHeight, &nReqWidth, &nReqHeight);
    st = HostFileSeek(hOutput, dwGraphicPos);
    if (st != 0)
        return st;
    st = WriteGraphicRecord(hOutput, pGraphic);
    if (st != 0)
        return st;

    uint32_t dwPosition = 0;
    st = SeekOutputEnd(hOutput, &dwPosition);
    if (st != 0)
        return st;
    if (pHeader->ColorCount != 0) {
        st = AppendTableRecord(hOutput, SIG_COLOR_TABLE, TYPE_COLOR_TABLE, hPalette, pHeader->ColorCount,
                               COLOR_ENTRY_SIZE, &dwPosition);
        if (st != 0)
            return st;
    }
    if (pHeader->PatternCount != 0) {
        st = AppendTableRecord(hOutput, SIG_PATTERN_TABLE, TYPE_PATTERN_TABLE, hPattern, pHeader->PatternCount,
                               PATTERN_ENTRY_SIZE, &dwPosition);
        if (st != 0)
            return st;
    }
    *pnWidth = nReqWidth;
    *pnHeight = nReqHeight;
    return 0;
}

Status AppendTableRecord(FileHandle hOutput, uint16_t nSignature, uint16_t nTypeCode, MemHandle hBlock,
                         uint32_t nEntries, uint32_t nEntrySize, uint32_t* pdwPosition)
{
    // A count without a block would be the host's fault; writing a record
    // whose entries cannot follow would only mislead the reader.
    if (hBlock == 0)
        return 0;

    TableRecord record;
    record.Signature = nSignature;
    record.Length = sizeof record + nEntries * nEntrySize;

    // The position is kept, not asked for: the caller adds what it writes.
    Status st = WritePadIfOdd(hOutput, pdwPosition);
    if (st != 0)
        return st;
    st = HostWriteTyped(hOutput, nTypeCode, &record, 1);
    if (st != 0)
        return st;
    const void* pEntries = HostLock(hBlock);
    st = HostFileWrite(hOutput, pEntries, nEntries * nEntrySize);
    HostUnlock(hBlock);
    if (st != 0)
        return st;
    *pdwPosition += record.Length;
    return 0;
}
