/*
 * Plain C entry points that forward to the C++ test control, turning integers into its enum and
 * flattening its results to single numbers.
 */
#include "windows/velmora_c_control.h"

#include "giffilter/velmora/velmora_control.h"

void VmcResetControl(void)
{
    VmResetControl();
}

void VmcFailCall(int32_t nOp, uint32_t nNth, uint16_t nStatus, int32_t fFromThenOn)
{
    // An out-of-range operation is dropped silently, so no fault gets armed.
    if (nOp < 0 || nOp >= VM_OP_COUNT)
        return;
    VmFailCall(static_cast<VmOp>(nOp), nNth, nStatus, fFromThenOn != 0);
}

uint32_t VmcCallCount(int32_t nOp)
{
    // Zero here can also mean an invalid operation number.
    if (nOp < 0 || nOp >= VM_OP_COUNT)
        return 0;
    return VmCallCount(static_cast<VmOp>(nOp));
}

uint32_t VmcHeldCount(void)
{
    const VmHeld held = VmGetHeld();
    // Locked blocks are added on top of nBlocks; only zero is unambiguous.
    return held.nBlocks + held.nLockedBlocks + held.nOpenFiles + held.nTempFiles;
}

uint32_t VmcMisuseCount(void)
{
    return VmMisuseCount();
}
