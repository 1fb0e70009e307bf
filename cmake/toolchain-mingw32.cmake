# Cross build for 32-bit Windows with Debian's MinGW-w64 compilers
# (packages g++-mingw-w64-i686 and binutils-mingw-w64-i686).
#
# The posix thread model is used: the stand-in host relies on std::mutex,
# which the win32 model of this compiler generation does not provide. Its
# thread library is linked statically like the rest of the runtime, so the
# DLLs and programs need nothing beyond the system's own libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(GIFFILTER_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${GIFFILTER_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${GIFFILTER_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${GIFFILTER_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${GIFFILTER_MINGW_TRIPLE}-dlltool CACHE FILEPATH "dlltool")
set(CMAKE_OBJDUMP ${GIFFILTER_MINGW_TRIPLE}-objdump CACHE FILEPATH "objdump")

set(CMAKE_FIND_ROOT_PATH /usr/${GIFFILTER_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests of the built programs run under Wine.
find_program(GIFFILTER_WINE wine)
if(GIFFILTER_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${GIFFILTER_WINE})
endif()
