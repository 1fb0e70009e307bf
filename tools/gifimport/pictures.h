// Walking one picture of a records file, for extract and render.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>

#include "tools/gifimport/input.h"
#include "tools/record_file/record_file.h"

namespace gifimport {

// Walks the whole file from the start and calls visit for every item of
// picture nIndex (its GraphicRecord first); visit returns false to stop.
// False with sError when the file breaks anywhere, holds no such picture,
// or visit stopped.
bool WalkToPicture(RecordReader* pReader, uint32_t nIndex, const std::function<bool(const RecordItem&)>& visit,
                   std::string* psError);

// What an embedded picture's records say and hold.
struct EmbeddedFile {
    uint32_t dwDataSize = 0;      // the ImageHeaderRecord's DataSize
    uint32_t dwSegmentCount = 0;  // and SegmentCount
    uint64_t qwBytes = 0;         // data bytes of the segments found
    uint32_t dwSegments = 0;
};

// Checks that picture nIndex is an embedded file whose segments agree with
// its header; false with sError otherwise.
bool CheckEmbedded(RecordReader* pReader, uint32_t nIndex, EmbeddedFile* pFile, std::string* psError);
// Writes the segments' data of picture nIndex to pOut. On failure sError
// says why, and *pnWriteErrno (when given) is the errno of a failed write
// of pOut, or 0 when the records file was at fault.
bool CopyEmbedded(RecordReader* pReader, uint32_t nIndex, FILE* pOut, std::string* psError,
                  int* pnWriteErrno = nullptr);

// Opens a records file given by name ("-": standard input, spooled to
// pSpool), refusing a picture given for one and first undoing an append
// into it that did not finish; on failure prints the line and returns
// false.
bool OpenRecords(const std::string& sName, TempFile* pSpool, RecordReader* pReader);

}  // namespace gifimport
