// A program with a Status of its own: GIFFILTER_NO_SHORT_NAMES leaves out
// the short names, the prefixed ones remain.
#define GIFFILTER_NO_SHORT_NAMES
#include <giffilter/giffilter.h>

#if defined(IMPORT_NEW_FILE) || defined(IMPORT_EMBED_GIF) || defined(ERR_GIF_NOT_GIF) || defined(ERR_GIF_BAD_DATA) || \
    defined(STATUS_REPORTED)
#error "GIFFILTER_NO_SHORT_NAMES left a short name"
#endif

namespace {
struct Status {
    GifFilterStatus nCode;
};
}  // namespace

// The bitmap import of pszInput appended to pszOutput, with the display
// size used.
extern "C" GifFilterStatus ConsumerAppend(const char* pszInput, const char* pszOutput, int32_t* pnWidth,
                                          int32_t* pnHeight)
{
    *pnWidth = 0;
    *pnHeight = 0;
    const Status status = {ImportGIFExt(pszOutput, 0, 0, 0, pszInput, pnWidth, pnHeight)};
    return status.nCode;
}
