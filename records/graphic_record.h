// The GraphicRecord and the display-size negotiation.
#pragma once

#include "giffilter/host/host.h"
#include "records/record_kinds.h"

// Zeroes the record and sets Signature, Length and FixedByte: the
// placeholder content, and the final content when no size is requested.
void InitGraphicRecord(GraphicRecord* pRecord);

// Reconciles the caller's request (*pnWidth, *pnHeight; 0 = none) with the
// picture's nWidth x nHeight, fills the record's display fields and writes
// the size used back to the caller.
void NegotiateDisplaySize(GraphicRecord* pRecord, uint16_t nWidth, uint16_t nHeight, int32_t* pnWidth,
                          int32_t* pnHeight);

// Writes *pRecord at the output's current position (typed write, count 1)
// and returns the write's status.
[[nodiscard]] Status WriteGraphicRecord(FileHandle hOutput, const GraphicRecord* pRecord);

// The bitmap import's first record: takes the output's position into
// *pdwPosition (the record is rewritten there later), fills *pRecord as
// InitGraphicRecord does and writes it. Returns the status of the position
// query (nothing is then written) or of the write.
[[nodiscard]] Status WriteGraphicPlaceholder(FileHandle hOutput, GraphicRecord* pRecord, uint32_t* pdwPosition);
