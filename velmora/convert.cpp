// Bitmap conversion: a pixel file of 8-bit indices becomes bitmap band
// records appended to the output (docs/bitmap-data-records.md), and the
// scripted results that let tests reach every branch of the caller.
#include <string.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velmora/internal.h"

namespace {

constexpr uint16_t SIG_BITMAP_BAND = 0x00B0;
constexpr uint16_t FORM_INDEXED = 1;  // one byte per pixel
constexpr uint16_t FORM_DIRECT = 2;   // one 5-5-5 word per pixel
constexpr uint32_t BAND_HEADER_SIZE = 14;
constexpr uint32_t BAND_TARGET_BYTES = 32768;
constexpr uint16_t CONVERSION_VALUE_BANDS = 1;
constexpr uint8_t PAD = 0x3F;
constexpr uint8_t TRAILING_BYTE = 0xB1;  // scripted bytes after the records

vm::ScriptSlot<VmConversionScript> g_conversionScript;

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

// A band record's header, for nBytes of rows (pad included).
void PutBandHeader(uint8_t* p, uint32_t nBytes, uint16_t nForm, uint16_t nWidth, uint32_t nRow, uint32_t nRows)
{
    PutU16(p + 0, SIG_BITMAP_BAND);
    PutU32(p + 2, BAND_HEADER_SIZE + nBytes);
    PutU16(p + 6, nForm);
    PutU16(p + 8, nWidth);
    PutU16(p + 10, nRow);
    PutU16(p + 12, nRows);
}

// The bands of a pixel file in memory: each band's header, then its rows
// straight from the pixel file (indexed) or through a row of 5-5-5 words
// (direct), then its pad byte; the bytes Convert writes from a file.
Status ConvertInMemory(const uint8_t* pPixels, FileHandle hOutput, uint16_t nForm, uint16_t nWidth, uint16_t nHeight,
                       uint32_t nRowsPerBand, uint8_t* pBand)
{
    const uint32_t nBytesPerRow = nForm == FORM_INDEXED ? nWidth : 2u * nWidth;
    for (uint32_t nRow = 0; nRow < nHeight; nRow += nRowsPerBand) {
        uint32_t nRows = nHeight - nRow < nRowsPerBand ? nHeight - nRow : nRowsPerBand;
        uint32_t nData = nRows * nBytesPerRow;
        uint32_t nPad = nData % 2;
        PutBandHeader(pBand, nData + nPad, nForm, nWidth, nRow, nRows);
        const uint8_t* pRows = pPixels + static_cast<size_t>(nRow) * nWidth;
        Status nStatus = 0;
        if (nForm == FORM_INDEXED) {
            nStatus = vm::FileWrite(hOutput, pBand, BAND_HEADER_SIZE);
            if (nStatus == 0)
                nStatus = vm::FileWrite(hOutput, pRows, nData);
            if (nStatus == 0 && nPad)
                nStatus = vm::FileWrite(hOutput, &PAD, 1);
        } else {
            uint8_t* pData = pBand + BAND_HEADER_SIZE;
            for (uint32_t i = 0; i < nRows * nWidth; ++i) {
                uint32_t v = pRows[i] >> 3;
                PutU16(pData + 2 * i, (v << 10) | (v << 5) | v);
            }
            nStatus = vm::FileWrite(hOutput, pBand, BAND_HEADER_SIZE + nData);  // even: no pad
        }
        if (nStatus != 0)
            return nStatus;
    }
    return 0;
}

// The real conversion. Checks everything before it writes anything.
Status Convert(FileHandle hPixels, FileHandle hOutput, uint16_t nWidth, uint16_t nHeight, uint16_t nColorCount,
               MemHandle hPalette)
{
    if (nColorCount > 256)
        return VM_ERR_BAD_ARGUMENT;
    if (nColorCount != 0 && vm::MemSize(hPalette) < 3u * nColorCount)
        return VM_ERR_BAD_ARGUMENT;  // Form 1 promises a palette of that many entries
    uint32_t dwPixels = 0;
    Status nStatus = vm::FileSize(hPixels, &dwPixels);
    if (nStatus != 0)
        return nStatus;
    uint64_t nNeeded = static_cast<uint64_t>(nWidth) * nHeight;
    if (dwPixels < nNeeded)
        return VM_ERR_SHORT_PIXELS;
    uint32_t dwStart = 0;
    nStatus = vm::FileSize(hOutput, &dwStart);
    if (nStatus != 0)
        return nStatus;
    if (dwStart % 2 != 0)
        return VM_ERR_BAD_ARGUMENT;  // records start at even offsets
    if (nWidth == 0 || nHeight == 0)
        return 0;

    const uint16_t nForm = nColorCount != 0 ? FORM_INDEXED : FORM_DIRECT;
    const uint32_t nBytesPerRow = nForm == FORM_INDEXED ? nWidth : 2u * nWidth;
    uint32_t nRowsPerBand = BAND_TARGET_BYTES / nBytesPerRow;
    if (nRowsPerBand == 0)
        nRowsPerBand = 1;
    if (nRowsPerBand > nHeight)
        nRowsPerBand = nHeight;
    // Not filled: every byte is written before it is used (a small picture's
    // zeroed band cost 2 % of its import).
    std::unique_ptr<uint8_t[]> band(new uint8_t[BAND_HEADER_SIZE + nBytesPerRow * nRowsPerBand + 1]);
    std::vector<uint8_t> indices(nForm == FORM_DIRECT ? nWidth : 0);

    nStatus = vm::FileSeek(hOutput, dwStart);
    if (nStatus == 0)
        nStatus = vm::FileSeek(hPixels, 0);
    if (nStatus != 0)
        return nStatus;
    // A pixel file still in memory is read where it is: its rows go into
    // the output's window with no copy between.
    const uint8_t* pInMemory = nullptr;
    uint32_t dwInMemory = 0;
    if (vm::FileMemory(hPixels, &pInMemory, &dwInMemory) && dwInMemory >= nNeeded) {
        nStatus = ConvertInMemory(pInMemory, hOutput, nForm, nWidth, nHeight, nRowsPerBand, band.get());
        if (nStatus == 0)
            nStatus = vm::FileSeek(hPixels, static_cast<uint32_t>(nNeeded));  // where reading it would end
        return nStatus != 0 ? nStatus : vm::FileFlush(hOutput);
    }
    for (uint32_t nRow = 0; nRow < nHeight; nRow += nRowsPerBand) {
        uint32_t nRows = nHeight - nRow < nRowsPerBand ? nHeight - nRow : nRowsPerBand;
        uint32_t nData = nRows * nBytesPerRow;
        uint32_t nPad = nData % 2;
        uint8_t* p = band.get();
        PutBandHeader(p, nData + nPad, nForm, nWidth, nRow, nRows);
        uint8_t* pData = p + BAND_HEADER_SIZE;
        if (nForm == FORM_INDEXED) {
            nStatus = vm::FileRead(hPixels, pData, nData);
            if (nStatus != 0)
                return nStatus;
        } else {
            // The default palette: entry i is grey (i, i, i), so each 5-bit
            // component is i >> 3.
            for (uint32_t r = 0; r < nRows; ++r) {
                nStatus = vm::FileRead(hPixels, indices.data(), nWidth);
                if (nStatus != 0)
                    return nStatus;
                uint8_t* pOut = pData + r * nBytesPerRow;
                for (uint32_t x = 0; x < nWidth; ++x) {
                    uint32_t v = indices[x] >> 3;
                    PutU16(pOut + 2 * x, (v << 10) | (v << 5) | v);
                }
            }
        }
        if (nPad)
            pData[nData] = PAD;
        nStatus = vm::FileWrite(hOutput, p, BAND_HEADER_SIZE + nData + nPad);
        if (nStatus != 0)
            return nStatus;
    }
    return vm::FileFlush(hOutput);
}

// Fills a host block with a documented byte pattern: byte j is (j * 7 +
// nSeed) & 0xFF.
Status AllocPattern(uint16_t nTag, uint32_t dwSize, uint8_t nSeed, MemHandle* phMem)
{
    Status nStatus = vm::MemAlloc(nTag, dwSize, phMem);
    if (nStatus != 0)
        return nStatus;
    uint8_t* p = static_cast<uint8_t*>(vm::MemLock(*phMem));
    for (uint32_t j = 0; j < dwSize; ++j)
        p[j] = static_cast<uint8_t>(j * 7 + nSeed);
    vm::MemUnlock(*phMem);
    return 0;
}

// Bytes of a host whose records end where the script says, odd included.
Status AppendTrailingBytes(FileHandle hOutput, uint16_t nCount)
{
    uint32_t dwEnd = 0;
    Status nStatus = vm::FileSize(hOutput, &dwEnd);
    if (nStatus == 0)
        nStatus = vm::FileSeek(hOutput, dwEnd);
    if (nStatus != 0)
        return nStatus;
    const std::vector<uint8_t> bytes(nCount, TRAILING_BYTE);
    nStatus = vm::FileWrite(hOutput, bytes.data(), nCount);
    return nStatus != 0 ? nStatus : vm::FileFlush(hOutput);
}

}  // namespace

void VmSetConversionScript(const VmConversionScript* pScript)
{
    if (pScript)
        g_conversionScript.Set(*pScript);
}

namespace vm {

bool ConversionScript(VmConversionScript* pScript)
{
    return g_conversionScript.Get(pScript);
}

void ResetConversionScript()
{
    g_conversionScript.Reset();
}

}  // namespace vm

extern "C" Status HOST_API HostConvertBitmap(FileHandle hPixels, FileHandle hOutput, int32_t nArg3, uint16_t nWidth,
                                             uint16_t nHeight, int32_t nArg6, int32_t nArg7, int32_t nArg8,
                                             int32_t nArg9, uint16_t* pnConversionValue, MemHandle* phPalette,
                                             MemHandle* phPattern, uint16_t* pnColorCount, uint16_t* pnPatternCount,
                                             int32_t nArg15)
{
    Status nStatus = 0;
    bool fInjected = vm::EnterFailable(VM_OP_HostConvertBitmap, &nStatus);
    if (!fInjected) {
        VmConversionScript script;
        bool fScripted = vm::ConversionScript(&script);
        // The constant arguments name the one conversion this host offers:
        // no options (3), one plane of 8-bit indices with one sample (6 to
        // 8), band records (9), appended to the output (15).
        if (pnConversionValue == nullptr || phPalette == nullptr || phPattern == nullptr || pnColorCount == nullptr ||
            pnPatternCount == nullptr || nArg3 != 0 || nArg6 != 1 || nArg7 != 8 || nArg8 != 1 || nArg9 != 2 ||
            nArg15 != 1 || *phPattern != 0) {
            nStatus = VM_ERR_BAD_ARGUMENT;
        } else if (!fScripted || script.fConvert) {
            nStatus = Convert(hPixels, hOutput, nWidth, nHeight, *pnColorCount, *phPalette);
            if (nStatus == 0) {
                *pnConversionValue = CONVERSION_VALUE_BANDS;
                *pnPatternCount = 0;
                *phPattern = 0;
            }
        }
        if (fScripted && nStatus == 0) {
            // The scripted results, stored whatever the scripted status:
            // handles left here are the caller's on any result.
            if (script.fSetColorCount)
                *pnColorCount = script.nColorCount;
            if (script.fReplacePalette) {
                vm::MemFree(*phPalette);
                *phPalette = 0;
                nStatus = AllocPattern(VM_TAG_PALETTE, 3u * *pnColorCount, 0x11, phPalette);
            }
            if (nStatus == 0 && script.nPatternCount > 0) {
                nStatus = AllocPattern(VM_TAG_PATTERNS, 24u * script.nPatternCount, 0x80, phPattern);
                if (nStatus == 0)
                    *pnPatternCount = script.nPatternCount;
            }
            if (script.nConversionValue != 0xFFFF)
                *pnConversionValue = script.nConversionValue;
            if (nStatus == 0 && script.nTrailingBytes > 0)
                nStatus = AppendTrailingBytes(hOutput, script.nTrailingBytes);
            if (nStatus == 0)
                nStatus = script.nStatus;
        }
    }
    if (vm::Tracing())
        vm::Trace(VM_OP_HostConvertBitmap,
                  "pixels=" + vm::Hex(hPixels) + " output=" + vm::Hex(hOutput) + " width=" + std::to_string(nWidth) +
                      " height=" + std::to_string(nHeight) +
                      " colors=" + (pnColorCount ? std::to_string(*pnColorCount) : std::string("null")) +
                      " palette=" + (phPalette ? vm::Hex(*phPalette) : std::string("null")),
                  nStatus, fInjected);
    return nStatus;
}
