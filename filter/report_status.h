// Mapping of an import's final status to the value returned to the host.
#pragma once

#include "host/host.h"

// Returns 0 for 0. Otherwise clears STATUS_REPORTED; a status of package
// 0x1D00 or 0x1E00 gets its text (from hModule's string table, else
// "#package:code") offered to the message hook with style 0 and is returned
// with STATUS_REPORTED set; any other status is returned as it is.
[[nodiscard]] Status ReportImportStatus(Status nStatus, uint32_t hModule);
