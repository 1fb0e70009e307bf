// The output record file: opening it (new or appended), the pad rule that
// keeps every record at an even offset, and checked position queries.
#pragma once

#include "giffilter/host/host.h"

// Opens the output. With fNewFile, creates it and writes the leading word 1.
// Otherwise opens the existing file, moves to its end and writes a PAD_BYTE
// when the end is odd.
// *phOutput receives the handle as soon as the file is open, also when a
// later step fails; the caller closes it. Returns the create/open status,
// the status of a failed size query or seek (nothing is then written), or
// that of a failed leading word or pad byte.
[[nodiscard]] Status OpenOutputFile(const char* pszOutputFile, int32_t fNewFile, FileHandle* phOutput);

// Writes one PAD_BYTE when *pdwPosition is odd and then adds 1 to it, so
// that it is the position of the next write. Returns the write's status
// (0 when no pad was needed); on failure *pdwPosition is unchanged.
[[nodiscard]] Status WritePadIfOdd(FileHandle hOutput, uint32_t* pdwPosition);

// The position where the next write lands: the file's size. A failed query
// returns its status and the caller must not write.
[[nodiscard]] Status GetOutputPosition(FileHandle hOutput, uint32_t* pdwPosition);

// Moves to the end of the file (query, then seek). Either status is
// returned; on failure the caller must not write.
[[nodiscard]] Status SeekOutputEnd(FileHandle hOutput, uint32_t* pdwPosition);
