// The stand-in host's name for a status, for the C part of the consumer
// (the host's own headers are C++).
#include "velmora/velmora.h"

extern "C" const char* ConsumerStatusName(Status nStatus)
{
    return VmStatusName(nStatus);
}
