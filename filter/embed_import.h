// The embedding import: the whole GIF file in image segment records.
// ImportGIF hands a call with IMPORT_EMBED_GIF to it.
#pragma once

#include "giffilter/host/host.h"

// Runs a whole embedding import and returns the mapped status (as
// ImportGIFExt does). Of dwFlags only IMPORT_NEW_FILE is read; dwReserved is
// not read. *pnWidth and *pnHeight are negotiated before the graphic record
// is written and keep their values whatever happens later.
Status EmbedGifImage(const char* pszOutputFile, uint32_t dwFlags, uint32_t hModule, uint32_t dwReserved,
                     const char* pszInputFile, int32_t* pnWidth, int32_t* pnHeight);
