// The stand-in host's interface for the host application (the program that
// loads the filter): its message routine, its module handle, and names and
// texts of statuses. The services the filter calls are in host/host.h.
#pragma once

#include <stdint.h>

#include "host/host.h"
#include "velmora/velmora_status.h"

#if defined(__cplusplus)
extern "C" {
#endif

// Installs the routine that HostGetHook(HOOK_MESSAGE) yields; null removes
// it. Process-wide.
void VmSetMessageHook(HostMessageProc pfnHook);

// The host's own module handle: its string table holds a text for every
// host status. Pass it as the import's hModule.
uint32_t VmHostModule(void);

// The symbolic name of a status ("ERR_GIF_NOT_GIF", "VM_ERR_FILE_NOT_FOUND",
// "LZW_NO_MEMORY" for 8, ...), or null when it has none. STATUS_REPORTED is
// ignored.
const char* VmStatusName(Status nStatus);

// A one-line description with what to do about it, or null.
const char* VmStatusText(Status nStatus);

#if defined(__cplusplus)
}
#endif
