// unistd.h for the stand-in host on Windows: the system's, plus positioned
// reads and writes and space reservation.
#pragma once

#include_next <unistd.h>

#include <stddef.h>
#include <sys/types.h>

#if defined(__cplusplus)
extern "C" {
#endif

// Read or write at an offset; the file position is not kept.
ssize_t pread(int fd, void* pBuffer, size_t nCount, off_t dwOffset);
ssize_t pwrite(int fd, const void* pBytes, size_t nCount, off_t dwOffset);
// Windows reserves no space ahead of a write: EOPNOTSUPP, after which the
// host reports a full disk at the write itself.
int posix_fallocate(int fd, off_t dwOffset, off_t dwLength);

#if defined(__cplusplus)
}
#endif
