// What differs for the stand-in host on Windows: where temporary files go,
// and where module 0's strings live. Only Windows builds include this.
#pragma once

#include <stdint.h>

#include <string>

namespace vm {

// The folder for temporary files (GetTempPath), with '/' separators and no
// separator at the end.
std::string PlatformTempDir();

// Message nMessage of the filter's string table: the string resource of the
// loaded giffilter.dll. Null when the DLL is not loaded or has no such
// string. The text stays valid until the same thread asks again.
const char* PlatformFilterString(uint32_t nMessage);

}  // namespace vm
