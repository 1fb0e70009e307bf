// Calling convention of the host core library's services and of the
// filter's exports: the Windows API convention on Windows (the callee
// removes its arguments), the platform default elsewhere.
#pragma once

#if defined(_WIN32)
#define HOST_API __stdcall
#else
#define HOST_API
#endif
