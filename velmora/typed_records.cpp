// Typed records: HostWriteTyped encodes records from their in-memory form
// into the disk form of their kind (each integer little-endian at its own
// width) and writes them as one HostFileWrite would.
#include <string.h>

#include <string>
#include <vector>

#include "velmora/files.h"

namespace {

// The on-disk form of each type code: its fields, in order. A positive
// width is a little-endian integer of that many bytes; a negative one is
// a byte array of that many bytes.
struct TypedForm {
    uint16_t nTypeCode;
    uint32_t nSize;
    int8_t anFields[16];  // 0 ends the list
};

const TypedForm g_aTypedForms[] = {
    {166, 28, {2, 4, 2, 2, -12, 2, 1, 1, -2}},                  // GraphicRecord
    {162, 38, {2, 4, 2, 2, -6, 2, 4, 2, 2, 2, 2, 2, 2, 2, 2}},  // BitmapHeaderRecord
    {541, 10, {2, 4, 2, 2}},                                    // TransparencyRecord
    {164, 6, {2, 4}},                                           // ColorTableRecord
    {165, 6, {2, 4}},                                           // PatternTableRecord
    {705, 28, {2, 4, 2, 2, 2, 4, 4, -8}},                       // ImageHeaderRecord
    {706, 10, {2, 4, 2, 2}},                                    // ImageSegmentRecord
};

const TypedForm* FindForm(uint16_t nTypeCode)
{
    for (const TypedForm& form : g_aTypedForms) {
        if (form.nTypeCode == nTypeCode)
            return &form;
    }
    return nullptr;
}

// Encodes one record from its in-memory (native) form to the disk form.
void EncodeRecord(const TypedForm& form, const uint8_t* pIn, uint8_t* pOut)
{
    for (int8_t nField : form.anFields) {
        if (nField == 0)
            break;
        if (nField < 0) {
            memcpy(pOut, pIn, static_cast<size_t>(-nField));
            pIn += -nField;
            pOut += -nField;
            continue;
        }
        uint32_t dw = 0;
        if (nField == 1) {
            dw = *pIn;
        } else if (nField == 2) {
            uint16_t w = 0;
            memcpy(&w, pIn, 2);
            dw = w;
        } else {
            memcpy(&dw, pIn, 4);
        }
        for (int i = 0; i < nField; ++i)
            pOut[i] = static_cast<uint8_t>(dw >> (8 * i));
        pIn += nField;
        pOut += nField;
    }
}

Status EncodeAndWrite(FileHandle hFile, uint16_t nTypeCode, const void* pRecord, int32_t nCount)
{
    const TypedForm* pForm = FindForm(nTypeCode);
    if (pForm == nullptr)
        return VM_ERR_BAD_TYPE_CODE;
    if (nCount < 1 || pRecord == nullptr)
        return VM_ERR_BAD_ARGUMENT;
    if (static_cast<uint64_t>(pForm->nSize) * static_cast<uint64_t>(nCount) > vm::files::MAX_FILE_SIZE)
        return VM_ERR_FILE_TOO_LARGE;
    const uint32_t nTotal = pForm->nSize * static_cast<uint32_t>(nCount);
    uint8_t abSmall[256];
    std::vector<uint8_t> large(nTotal > sizeof abSmall ? nTotal : 0);
    uint8_t* const pOut = large.empty() ? abSmall : large.data();
    const uint8_t* pIn = static_cast<const uint8_t*>(pRecord);
    for (uint32_t i = 0; i < static_cast<uint32_t>(nCount); ++i)
        EncodeRecord(*pForm, pIn + i * pForm->nSize, pOut + i * pForm->nSize);
    return vm::FileWrite(hFile, pOut, nTotal);
}

}  // namespace

extern "C" Status HOST_API HostWriteTyped(FileHandle hFile, uint16_t nTypeCode, const void* pRecord, int32_t nCount)
{
    return vm::TracedCall(
        VM_OP_HostWriteTyped, [&] { return EncodeAndWrite(hFile, nTypeCode, pRecord, nCount); },
        [&](Status) {
            return "file=" + vm::Hex(hFile) + " code=" + std::to_string(nTypeCode) + " count=" + std::to_string(nCount);
        });
}
