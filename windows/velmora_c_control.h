// A C view of the stand-in host's test control, exported by name from
// velmora.dll. A harness that loads the filter from outside the build (the
// Windows test program here) needs no C++ types across the DLL boundary.
#pragma once

#include <stdint.h>

#if defined(__cplusplus)
extern "C" {
#endif

// VmResetControl: no faults, counters empty.
void VmcResetControl(void);
// The nNth call of operation nOp (a VmOp value) fails with nStatus; with
// fFromThenOn non-zero every later call too.
void VmcFailCall(int32_t nOp, uint32_t nNth, uint16_t nStatus, int32_t fFromThenOn);
// Calls of nOp since the last reset.
uint32_t VmcCallCount(int32_t nOp);
// Blocks, locks, open files and temporary files still held, added up.
uint32_t VmcHeldCount(void);
// Misuse seen (bad or stale handles).
uint32_t VmcMisuseCount(void);

#if defined(__cplusplus)
}
#endif
