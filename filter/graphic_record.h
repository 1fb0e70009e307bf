// The GraphicRecord and the display-size negotiation.
#pragma once

#include "filter/record_kinds.h"
#include "host/host.h"

// Zeroes the record and sets Signature, Length and FixedByte: the
// placeholder content, and the final content when no size is requested.
void InitGraphicRecord(GraphicRecord* pRecord);

// Reconciles the caller's request (*pnWidth, *pnHeight; 0 = none) with the
// picture's nWidth x nHeight, fills the record's display fields and writes
// the size used back to the caller.
void NegotiateDisplaySize(GraphicRecord* pRecord, uint16_t nWidth, uint16_t nHeight, int32_t* pnWidth,
                          int32_t* pnHeight);
