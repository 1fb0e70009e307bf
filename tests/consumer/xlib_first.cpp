// C++ after <X11/Xlib.h>, which defines Status as a macro (int): the
// filter's header leaves it alone and declares its routines with
// GifFilterStatus; the other short names are there. Only the installed
// folder (include/) is on the include path, no folder below it.
#include <X11/Xlib.h>

#include <giffilter/giffilter.h>

#include <type_traits>

#if __has_include(<host/host.h>) || __has_include(<velmora/velmora.h>) || __has_include(<filter/giffilter.h>)
#error "a folder below the headers' root is on the include path"
#endif

static_assert(std::is_same<Status, int>::value, "Status is still the macro of <X11/Xlib.h>");
static_assert(std::is_same<decltype(ImportGIF(nullptr, 0, 0, 0, nullptr)), GifFilterStatus>::value,
              "ImportGIF returns GifFilterStatus");
static_assert(std::is_same<GifFilterStatus, uint16_t>::value, "a status has 16 bits");

// The embedding import of pszInput into a new pszOutput.
extern "C" GifFilterStatus ConsumerEmbed(const char* pszInput, const char* pszOutput)
{
    return ImportGIF(pszOutput, IMPORT_NEW_FILE | IMPORT_EMBED_GIF, 0, 0, pszInput);
}
