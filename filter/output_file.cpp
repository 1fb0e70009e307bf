#include "filter/output_file.h"

#include "filter/record_kinds.h"

namespace {

// HostFileCreate mode: a new, empty file.
constexpr int32_t FILE_MODE_CREATE = 1;

}  // namespace

Status OpenOutputFile(const char* pszOutputFile, int32_t fNewFile, FileHandle* phOutput)
{
    if (fNewFile) {
        Status st = HostFileCreate(pszOutputFile, FILE_MODE_CREATE, phOutput);
        if (st != 0)
            return st;
        // The leading word 1, little-endian. A file without it is no
        // records file, so its failure ends the import.
        static const uint8_t abLeadingWord[2] = {0x01, 0x00};
        return HostFileWrite(*phOutput, abLeadingWord, sizeof abLeadingWord);
    }

    Status st = HostFileOpen(pszOutputFile, phOutput);
    if (st != 0)
        return st;
    uint32_t dwEnd = 0;
    st = SeekOutputEnd(*phOutput, &dwEnd);
    if (st != 0)
        return st;
    return WritePadIfOdd(*phOutput, &dwEnd);
}

Status WritePadIfOdd(FileHandle hOutput, uint32_t* pdwPosition)
{
    if ((*pdwPosition & 1) == 0)
        return 0;
    static const uint8_t bPad = PAD_BYTE;
    // A lost pad would put the next record at an odd offset, where no
    // reader finds it: its failure ends the import.
    const Status st = HostFileWrite(hOutput, &bPad, 1);
    if (st == 0)
        *pdwPosition += 1;
    return st;
}

Status GetOutputPosition(FileHandle hOutput, uint32_t* pdwPosition)
{
    return HostFileSize(hOutput, pdwPosition);
}

Status SeekOutputEnd(FileHandle hOutput, uint32_t* pdwPosition)
{
    Status st = HostFileSize(hOutput, pdwPosition);
    if (st != 0)
        return st;
    return HostFileSeek(hOutput, *pdwPosition);
}
