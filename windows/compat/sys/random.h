// sys/random.h for the stand-in host on Windows.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#if defined(__cplusplus)
extern "C" {
#endif

// Fills pBuffer with nCount random bytes from the system; returns nCount,
// or -1 when the system gives none. nFlags is ignored.
ssize_t getrandom(void* pBuffer, size_t nCount, unsigned int nFlags);

#if defined(__cplusplus)
}
#endif
