// sys/uio.h for the stand-in host on Windows: gathered positioned writes.
#pragma once

#include <stddef.h>
#include <sys/types.h>

struct iovec {
    void* iov_base;
    size_t iov_len;
};

#if defined(__cplusplus)
extern "C" {
#endif

// Writes the nCount buffers one after the other from dwOffset; returns the
// bytes written (fewer when a write stopped short), or -1 when none were.
ssize_t pwritev(int fd, const struct iovec* pIov, int nCount, off_t dwOffset);

#if defined(__cplusplus)
}
#endif
