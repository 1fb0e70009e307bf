// The messages an import shows: the text of its final status, mapped to
// the value returned to the host, and the notice of a failed conversion.
#pragma once

#include "giffilter/host/host.h"

// Returns 0 for 0. Otherwise clears STATUS_REPORTED; a status of package
// 0x1D00 or 0x1E00 gets its text (from hModule's string table, else
// "#package:code") offered to the message hook with style 0 and is returned
// with STATUS_REPORTED set; any other status is returned as it is.
[[nodiscard]] Status ReportImportStatus(Status nStatus, uint32_t hModule);

// After a failed bitmap conversion: shows "Error loading GIF file" (the
// filter's own string IDS_GIF_LOAD_ERROR, an empty text when it cannot be
// loaded) to the message hook with style 6. Calls the host only to load
// the text and to ask for the hook.
void ReportConversionFailure();
