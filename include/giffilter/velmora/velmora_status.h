// Statuses of the stand-in host. Memory failures are in package 0x1D00,
// file failures in package 0x1E00; every one has a text in the host
// module's string table (VmHostModule()). Plain C and C++.
#pragma once

#include <stdint.h>

#if defined(__cplusplus)
enum : uint16_t {
#else
enum {
#endif
    VM_ERR_NO_MEMORY = 0x1D01,        // allocation refused
    VM_ERR_BAD_MEM_HANDLE = 0x1D02,   // unknown or freed memory handle
    VM_ERR_BLOCK_TOO_LARGE = 0x1D03,  // block size above the host's limit

    VM_ERR_FILE_NOT_FOUND = 0x1E01,   // no such file or folder
    VM_ERR_ACCESS_DENIED = 0x1E02,    // permission denied
    VM_ERR_END_OF_FILE = 0x1E03,      // fewer bytes than asked for
    VM_ERR_WRITE_FAILED = 0x1E04,     // write refused by the system
    VM_ERR_DISK_FULL = 0x1E05,        // no space left
    VM_ERR_BAD_FILE_HANDLE = 0x1E06,  // unknown or closed file handle
    VM_ERR_FILE_TOO_LARGE = 0x1E07,   // position or size past 4 GiB - 1
    VM_ERR_NAME_TOO_LONG = 0x1E08,    // name does not fit the buffer
    VM_ERR_READ_FAILED = 0x1E09,      // read refused by the system
    VM_ERR_TOO_MANY_FILES = 0x1E0A,   // no file handle left
    VM_ERR_BAD_IMAGE = 0x1E0B,        // picture information unreadable
    VM_ERR_BAD_TYPE_CODE = 0x1E0C,    // HostWriteTyped: unknown type code
    VM_ERR_SHORT_PIXELS = 0x1E0D,     // pixel file shorter than width x height
    VM_ERR_BAD_ARGUMENT = 0x1E0E,     // argument out of range
    VM_ERR_IS_FOLDER = 0x1E0F,        // a folder where a file was expected
    VM_ERR_IO = 0x1E10,               // any other system failure
    VM_ERR_NOT_A_FILE = 0x1E11,       // a pipe, socket or device where a file was needed
};
