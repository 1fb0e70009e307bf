# Installation: the filter's shared library with its public header, the
# stand-in host library with its headers, the gifimport program and its
# manual page, the documents, a CMake package (giffilter::giffilter,
# giffilter::velmora) and a pkg-config file.
#
# Layout under the prefix:
#   lib/libgiffilter.so, lib/libvelmora.so
#   include/giffilter/giffilter.h
#   include/giffilter/host/{host.h,host_call.h,host_status.h}
#   include/giffilter/velmora/{velmora.h,velmora_status.h,velmora_control.h}
#   lib/cmake/giffilter/, lib/pkgconfig/giffilter.pc
#   bin/gifimport, share/man/man1/gifimport.1,
#   share/bash-completion/completions/gifimport
#   share/doc/giffilter/{README.md,LICENSE,CHANGELOG.md,docs/}
# Programs put include/ on their include path, nothing below it, and write
# #include <giffilter/giffilter.h>, <giffilter/velmora/velmora.h>.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(GIFFILTER_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/giffilter
    CACHE STRING "Where the CMake package files are installed, relative to the prefix")

# The filter finds the host library beside itself; the program, where it
# links them (it carries both inside wherever velmora_static is built, and
# then has no run path: a static PIE must have none), finds both in the
# library folder next to its own.
file(RELATIVE_PATH _giffilter_bin_to_lib
    ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(giffilter PROPERTIES INSTALL_RPATH "$ORIGIN")
if(TARGET gifimport AND NOT TARGET velmora_static)
    set_target_properties(gifimport PROPERTIES INSTALL_RPATH "$ORIGIN/${_giffilter_bin_to_lib}")
endif()

install(TARGETS giffilter velmora
    EXPORT giffilterTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The headers as the source tree has them (include/giffilter/).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/giffilter
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

if(TARGET gifimport)
    install(TARGETS gifimport RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
    install(FILES ${PROJECT_BINARY_DIR}/tools/gifimport.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME gifimport COMPONENT runtime)
endif()
# The manual page, with the project's version in its title line.
set(_giffilter_page ${PROJECT_SOURCE_DIR}/tools/gifimport/gifimport.1)
if(EXISTS ${_giffilter_page})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_giffilter_page})
    file(READ ${_giffilter_page} _giffilter_text)
    string(REGEX REPLACE "\"giffilter [0-9.]+\"" "\"giffilter ${PROJECT_VERSION}\"" _giffilter_text
        "${_giffilter_text}")
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/man/gifimport.1 CONTENT "${_giffilter_text}" @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/man/gifimport.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
endif()

# The documents, which the manual page refers to: share/doc/giffilter.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT runtime)

# The CMake package.
install(EXPORT giffilterTargets
    NAMESPACE giffilter::
    FILE giffilterTargets.cmake
    DESTINATION ${GIFFILTER_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(
    ${CMAKE_CURRENT_LIST_DIR}/giffilterConfig.cmake.in
    ${PROJECT_BINARY_DIR}/giffilterConfig.cmake
    INSTALL_DESTINATION ${GIFFILTER_INSTALL_CMAKEDIR})
write_basic_package_version_file(
    ${PROJECT_BINARY_DIR}/giffilterConfigVersion.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/giffilterConfig.cmake
    ${PROJECT_BINARY_DIR}/giffilterConfigVersion.cmake
    DESTINATION ${GIFFILTER_INSTALL_CMAKEDIR} COMPONENT development)

# The pkg-config file. The prefix is found from the file's own place
# (${pcfiledir}), so the tree works wherever `cmake --install --prefix`
# puts it; absolute library or include folders are written as they are.
file(RELATIVE_PATH GIFFILTER_PC_UP
    ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" GIFFILTER_PC_UP "${GIFFILTER_PC_UP}")
foreach(_dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${_dir}}")
        set(GIFFILTER_PC_${_dir} "${CMAKE_INSTALL_${_dir}}")
    else()
        set(GIFFILTER_PC_${_dir} "\${prefix}/${CMAKE_INSTALL_${_dir}}")
    endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/giffilter.pc.in ${PROJECT_BINARY_DIR}/giffilter.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/giffilter.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
