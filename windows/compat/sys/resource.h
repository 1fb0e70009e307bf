// sys/resource.h for the stand-in host on Windows: the file size limit,
// which Windows does not have, so it is always unlimited.
#pragma once

#include <stdint.h>

typedef uint64_t rlim_t;

struct rlimit {
    rlim_t rlim_cur;
    rlim_t rlim_max;
};

#define RLIM_INFINITY (~static_cast<rlim_t>(0))
#define RLIMIT_FSIZE 1

#if defined(__cplusplus)
extern "C" {
#endif

// Every limit is RLIM_INFINITY.
int getrlimit(int nResource, struct rlimit* pLimit);

#if defined(__cplusplus)
}
#endif
