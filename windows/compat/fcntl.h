// fcntl.h for the stand-in host on Windows: the system's, plus O_CLOEXEC.
#pragma once

#include_next <fcntl.h>

#include <io.h>

// Every open of the host passes O_CLOEXEC: not inherited, and a byte stream
// with no text-mode translation of line ends.
#if !defined(O_CLOEXEC)
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)
#endif
