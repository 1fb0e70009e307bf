// Bitmap conversion and picture information.
#include "velmora/internal.h"

extern "C" Status HOST_API HostConvertBitmap(FileHandle, FileHandle, int32_t, uint16_t, uint16_t, int32_t, int32_t,
                                             int32_t, int32_t, uint16_t*, MemHandle*, MemHandle*, uint16_t*, uint16_t*,
                                             int32_t)
{
    Status nStatus = 0;
    if (vm::EnterFailable(VM_OP_HostConvertBitmap, &nStatus))
        return nStatus;
    return VM_ERR_BAD_ARGUMENT;
}

extern "C" Status HOST_API HostReadImageInfo(const char*, int32_t, MemHandle*)
{
    Status nStatus = 0;
    if (vm::EnterFailable(VM_OP_HostReadImageInfo, &nStatus))
        return nStatus;
    return VM_ERR_BAD_ARGUMENT;
}

void VmScriptImageInfo(const VmImageInfoScript&) {}
void VmScriptConversion(const VmConversionScript&) {}

namespace vm {
bool ImageInfoScript(VmImageInfoScript*)
{
    return false;
}
bool ConversionScript(VmConversionScript*)
{
    return false;
}
}  // namespace vm
