// The few C runtime routines that the compiler itself may call from the
// filter's code (structure copies and clears): the filter DLL links
// without any C runtime, so that it imports nothing but KERNEL32 and the
// host library. Built with -fno-builtin and without loop-to-call
// rewriting, so that these loops do not turn back into calls of
// themselves.
#include <stddef.h>

extern "C" {

void* memcpy(void* pDest, const void* pSource, size_t nCount)
{
    unsigned char* pbDest = static_cast<unsigned char*>(pDest);
    const unsigned char* pbSource = static_cast<const unsigned char*>(pSource);
    for (size_t i = 0; i < nCount; ++i)
        pbDest[i] = pbSource[i];
    return pDest;
}

void* memmove(void* pDest, const void* pSource, size_t nCount)
{
    unsigned char* pbDest = static_cast<unsigned char*>(pDest);
    const unsigned char* pbSource = static_cast<const unsigned char*>(pSource);
    if (pbDest < pbSource) {
        for (size_t i = 0; i < nCount; ++i)
            pbDest[i] = pbSource[i];
    } else {
        for (size_t i = nCount; i > 0; --i)
            pbDest[i - 1] = pbSource[i - 1];
    }
    return pDest;
}

void* memset(void* pDest, int nValue, size_t nCount)
{
    unsigned char* pbDest = static_cast<unsigned char*>(pDest);
    for (size_t i = 0; i < nCount; ++i)
        pbDest[i] = static_cast<unsigned char>(nValue);
    return pDest;
}

int memcmp(const void* p1, const void* p2, size_t nCount)
{
    const unsigned char* pb1 = static_cast<const unsigned char*>(p1);
    const unsigned char* pb2 = static_cast<const unsigned char*>(p2);
    for (size_t i = 0; i < nCount; ++i) {
        if (pb1[i] != pb2[i])
            return pb1[i] < pb2[i] ? -1 : 1;
    }
    return 0;
}

}  // extern "C"
