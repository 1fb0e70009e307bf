/*
 * Holds the message table; its count is computed from the array itself.
 */
#include "resources/filter_strings.h"

extern const FilterString g_aFilterStrings[] = {
    {IDS_GIF_LOAD_ERROR, IDS_GIF_LOAD_ERROR_TEXT},
};
extern const uint32_t g_nFilterStrings = sizeof(g_aFilterStrings) / sizeof(g_aFilterStrings[0]);
