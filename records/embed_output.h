// The records of an embedding import behind its graphic record: the image
// header and the segments that carry the GIF file's bytes unchanged.
#pragma once

#include "giffilter/host/host.h"
#include "records/record_kinds.h"

// Writes the ImageHeaderRecord of a picture of nWidth x nHeight whose file
// is open as hInput: its size, asked of the host, and the number of
// segments it takes (EMBED_SEGMENT_MAX bytes each, at least one) go into
// the record and to *pdwDataSize and *pnSegments. Returns the status of the
// size query or of the typed write.
[[nodiscard]] Status WriteImageHeader(FileHandle hOutput, FileHandle hInput, uint16_t nWidth, uint16_t nHeight,
                                      uint32_t* pdwDataSize, uint32_t* pnSegments);

// Zeroes *pSegment and sets its signature, ready for CopySegments.
void InitImageSegment(ImageSegmentRecord* pSegment);

// Copies dwDataSize bytes of hInput, from its current position, into
// nSegments segment records through *pSegment and pBuffer (at least
// EMBED_SEGMENT_MAX bytes): each segment a structure, its data and a
// PAD_BYTE when the data size is odd (the segment's Length counts it).
// Returns the first failed write's or read's status; nothing is written
// after it.
[[nodiscard]] Status CopySegments(FileHandle hOutput, FileHandle hInput, uint8_t* pBuffer, ImageSegmentRecord* pSegment,
                                  uint32_t dwDataSize, uint32_t nSegments);
