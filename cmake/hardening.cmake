# Hardening: the flags a distribution builds code that reads untrusted
# files with, for every target of ours off Windows (docs/development.md,
# "Hardened builds", says what each does and what it costs):
#
#   -fstack-protector-strong         a canary in every function with a local
#                                    array or a local whose address is taken
#   -fstack-clash-protection         large stack frames probed page by page
#   -D_FORTIFY_SOURCE=2              the C library's checked variants where a
#                                    buffer's size is known (optimised
#                                    builds without a sanitizer only)
#   -Wl,-z,relro -Wl,-z,now          relocations resolved at load, then the
#                                    GOT and the other relocated data read-only
#   PIE                              every program position independent
#                                    (gifimport, linked statically, as a
#                                    static PIE: GIFFILTER_STATIC_PIE_FLAG)
#
# The Windows DLLs keep DYNAMIC_BASE and NX_COMPAT (windows/CMakeLists.txt);
# the stack protector and the C library's checked routines are not for them:
# giffilter.dll links no C runtime.
#
# .ci/steps/45-hardening.sh checks the flags on what the release build made.
# GIFFILTER_HARDENING=OFF builds without them, for comparison.
include_guard(GLOBAL)
include(CheckPIESupported)
include(CheckCXXSourceCompiles)
include(CheckCXXCompilerFlag)

option(GIFFILTER_HARDENING "Build with a distribution's hardening flags (stack protector, _FORTIFY_SOURCE, full RELRO, PIE)" ON)

set(GIFFILTER_STATIC_PIE_FLAG "")
if(GIFFILTER_HARDENING AND NOT WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    # Flags given by whoever builds (a distribution's own, a preset's) win:
    # ours are added only for what they do not already choose.
    string(TOUPPER "${CMAKE_BUILD_TYPE}" _giffilter_config)
    set(_giffilter_given "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${_giffilter_config}}")

    if(NOT _giffilter_given MATCHES "-f(no-)?stack-protector")
        add_compile_options(-fstack-protector-strong)
    endif()
    # Stack frames larger than a page are touched page by page, so a stack
    # can never be grown past its guard page into another mapping.
    check_cxx_compiler_flag(-fstack-clash-protection GIFFILTER_HAVE_STACK_CLASH_PROTECTION)
    if(GIFFILTER_HAVE_STACK_CLASH_PROTECTION AND NOT _giffilter_given MATCHES "-f(no-)?stack-clash-protection")
        add_compile_options(-fstack-clash-protection)
    endif()

    # Only where the code is optimised (without optimisation glibc warns and
    # checks nothing), and never under a sanitizer: the checked routines
    # would bypass AddressSanitizer's own interceptors of memcpy, read, ...
    if(NOT _giffilter_given MATCHES "_FORTIFY_SOURCE|-fsanitize=")
        add_compile_options($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE>
                            $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>)
    endif()

    # Full RELRO: no lazy binding, so the whole GOT is made read-only after
    # the relocations.
    add_link_options(LINKER:-z,relro LINKER:-z,now)

    # Every program a PIE (CMake adds -fPIE and -pie; the compiler's own
    # default may be either).
    check_pie_supported()
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)

    # A program linked statically is a PIE only with -static-pie (glibc's
    # rcrt1.o); tools/CMakeLists.txt uses it in place of -static.
    set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
    check_cxx_source_compiles("int main() { return 0; }" GIFFILTER_STATIC_PIE_LINKS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(GIFFILTER_STATIC_PIE_LINKS)
        set(GIFFILTER_STATIC_PIE_FLAG -static-pie)
    else()
        message(STATUS "hardening: -static-pie does not link here, so a statically linked gifimport is no PIE")
    endif()
endif()
