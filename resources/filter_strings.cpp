#include "resources/filter_strings.h"

extern const FilterString g_aFilterStrings[] = {
    {7427, IDS_GIF_LOAD_ERROR_TEXT},  // IDS_GIF_LOAD_ERROR
};
extern const uint32_t g_nFilterStrings = sizeof(g_aFilterStrings) / sizeof(g_aFilterStrings[0]);
