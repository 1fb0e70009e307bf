// errno.h for the stand-in host on Windows: the system's, plus EDQUOT.
#pragma once

#include_next <errno.h>

// Windows has no disk quota error of its own; the value is Linux's and
// differs from every other code here.
#if !defined(EDQUOT)
#define EDQUOT 122
#endif
