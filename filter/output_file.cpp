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
        // The leading word 1, little-endian. Not examined: a file that
        // cannot take two bytes fails at the graphic record's write.
        static const uint8_t abLeadingWord[2] = {0x01, 0x00};
        (void)HostFileWrite(*phOutput, abLeadingWord, sizeof abLeadingWord);
        return 0;
    }

    Status st = HostFileOpen(pszOutputFile, phOutput);
    if (st != 0)
        return st;
    uint32_t dwEnd = 0;
    st = SeekOutputEnd(*phOutput, &dwEnd);
    if (st != 0)
        return st;
    (void)WritePadIfOdd(*phOutput, dwEnd);
    return 0;
}

int32_t WritePadIfOdd(FileHandle hOutput, uint32_t dwPosition)
{
    if ((dwPosition & 1) == 0)
        return 0;
    static const uint8_t bPad = PAD_BYTE;
    // Not examined: the next record's write reports a file that no longer
    // takes bytes, and positions count the pad as written.
    (void)HostFileWrite(hOutput, &bPad, 1);
    return 1;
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
