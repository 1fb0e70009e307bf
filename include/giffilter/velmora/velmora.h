// The stand-in host's interface for the host application (the program that
// loads the filter): its message routine, its module handle, and names and
// texts of statuses. The services the filter calls are in host/host.h.
// Plain C and C++; from C, host/host.h (C++ only) is not included, and
// this header declares the one type of it that it uses.
#pragma once

#include <stdint.h>

#if defined(__cplusplus)
#include "../host/host.h"
#else
#include "../host/host_call.h"
typedef int32_t(HOST_API* HostMessageProc)(const char* pszText, int32_t nStyle);
#endif
#include "velmora_status.h"

#if defined(__cplusplus)
extern "C" {
#endif

// Installs the routine that HostGetHook(HOOK_MESSAGE) yields; null removes
// it. Process-wide.
void VmSetMessageHook(HostMessageProc pfnHook);

// The host's own module handle: its string table holds a text for every
// host status. Pass it as the import's hModule.
uint32_t VmHostModule(void);

// The symbolic name of a status (a Status: "ERR_GIF_NOT_GIF",
// "VM_ERR_FILE_NOT_FOUND", "LZW_NO_MEMORY" for 8, ...), or null when it has
// none. STATUS_REPORTED is ignored.
const char* VmStatusName(uint16_t nStatus);

// A one-line description with what to do about it, or null.
const char* VmStatusText(uint16_t nStatus);

// The host status for a system error number (errno), as the host's file
// services report it: VM_ERR_FILE_NOT_FOUND for ENOENT, VM_ERR_DISK_FULL
// for ENOSPC, ...; VM_ERR_IO for one they have no status of their own for.
// For a host application that reports its own file failures as the host
// does.
uint16_t VmStatusOfErrno(int nErrno);

#if defined(__cplusplus)
}
#endif
