// The filter's string table (US English): one entry, message 7427.
#pragma once

#include <stdint.h>

// The message a failed conversion shows. Its number is defined here alone:
// the filter loads it, the stand-in host's table and the DLL's string
// resource hold it.
#define IDS_GIF_LOAD_ERROR 7427
#define IDS_GIF_LOAD_ERROR_TEXT "Error loading GIF file"

struct FilterString {
    uint32_t nId;
    const char* pszText;
};

// The table as the stand-in host reaches it through module handle 0. On
// Windows the same text is a string resource of the DLL.
extern const FilterString g_aFilterStrings[];
extern const uint32_t g_nFilterStrings;
