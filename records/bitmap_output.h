// The records of a bitmap import around the host's bitmap conversion.
#pragma once

#include "giffilter/host/host.h"
#include "records/record_kinds.h"

// Writes the zeroed BitmapHeaderRecord at the end of the output (behind a
// PAD_BYTE when the end is odd) and remembers its position. Returns the
// typed write's status, or that of a failed position query.
[[nodiscard]] Status WriteBitmapHeaderPlaceholder(FileHandle hOutput, BitmapHeaderRecord* pHeader,
                                                  uint32_t* pdwHeaderPos);

// Writes the TransparencyRecord and its four bytes when nTransparent is an
// index of the table in use (0 <= index < nColorCount) and hPalette is
// non-zero; otherwise writes nothing and returns 0. Returns the status of
// the structure's typed write or of the colour bytes' write, whichever
// fails first; after a failed structure the colour bytes are not written.
[[nodiscard]] Status WriteTransparencyRecord(FileHandle hOutput, MemHandle hPalette, uint16_t nColorCount,
                                             int32_t nTransparent);

// Runs the host's conversion of the pixel file and returns its status (a
// failure is shown by the caller: ReportConversionFailure). The handles
// the service leaves in *phPalette and *phPattern are the caller's.
[[nodiscard]] Status ConvertPixelFile(FileHandle hPixels, FileHandle hOutput, uint16_t nWidth, uint16_t nHeight,
                                      BitmapHeaderRecord* pHeader, MemHandle* phPalette, MemHandle* phPattern);

// After a successful conversion: rewrites the header and the graphic record
// (with the negotiated display size) in place, returns to the end and
// appends the colour and pattern table records. The first failed seek,
// position query or write is returned, and nothing is written after it.
// *pnWidth and *pnHeight receive the size used only when it returns 0.
[[nodiscard]] Status CompleteBitmapRecords(FileHandle hOutput, BitmapHeaderRecord* pHeader, uint32_t dwHeaderPos,
                                           GraphicRecord* pGraphic, uint32_t dwGraphicPos, int32_t* pnWidth,
                                           int32_t* pnHeight, uint16_t nWidth, uint16_t nHeight, MemHandle hPalette,
                                           MemHandle hPattern);

// Appends a table record (header and nEntries x nEntrySize bytes from
// hBlock) at *pdwPosition, behind a PAD_BYTE when it is odd, and advances
// *pdwPosition past what was written. Returns the first failed write's
// status; nothing is written after it.
[[nodiscard]] Status AppendTableRecord(FileHandle hOutput, uint16_t nSignature, uint16_t nTypeCode, MemHandle hBlock,
                                       uint32_t nEntries, uint32_t nEntrySize, uint32_t* pdwPosition);
