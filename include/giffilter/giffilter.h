/* The GIF import filter's public interface: the two exported routines.
 *
 * Each call performs one import synchronously: it reads the GIF file named
 * by pszInputFile and writes the records that describe the picture to
 * pszOutputFile, created new (IMPORT_NEW_FILE) or appended to. The result is
 * 0 on success or a status; see docs/statuses.md. The filter keeps no state
 * between calls, so calls may run in parallel on different files.
 *
 * Every name is declared with the prefix GifFilter / GIFFILTER_; the short
 * names used throughout the documentation (Status, IMPORT_NEW_FILE,
 * ERR_GIF_NOT_GIF, ...) are aliases of them. A program whose other headers
 * use those names (<X11/Xlib.h> defines Status as a macro, for one) defines
 * GIFFILTER_NO_SHORT_NAMES before including this header and gets the
 * prefixed names only. Without it, the alias Status is left out by itself
 * where Status is already a macro. */
#ifndef GIFFILTER_GIFFILTER_H
#define GIFFILTER_GIFFILTER_H

#include <stdint.h>

#include "host/host_status.h" /* GifFilterStatus, and Status */

#if defined(_WIN32)
#define GIFFILTER_CALL __stdcall
#else
#define GIFFILTER_CALL
#endif

#if defined(_WIN32) && defined(GIFFILTER_BUILDING)
#define GIFFILTER_EXPORT
#elif defined(__GNUC__) && defined(GIFFILTER_BUILDING)
#define GIFFILTER_EXPORT __attribute__((visibility("default")))
#else
#define GIFFILTER_EXPORT
#endif

/* Import flags (dwFlags). All other bits are ignored. */
#define GIFFILTER_IMPORT_NEW_FILE 0x0001u  /* create the output; else append to it */
#define GIFFILTER_IMPORT_EMBED_GIF 0x0020u /* ImportGIF only: embed the whole file */

/* The filter's own statuses. Any other non-zero status is a host service's,
 * passed on unchanged. */
#define GIFFILTER_ERR_GIF_BAD_DATA 0x360Fu /* malformed or unsupported GIF content */
#define GIFFILTER_ERR_GIF_NOT_GIF 0x3610u  /* not a GIF87a or GIF89a file */
/* Set on a returned status whose text the filter offered to the host's
 * message hook (statuses of packages 0x1D00 and 0x1E00). */
#define GIFFILTER_STATUS_REPORTED 0x8000u

#if !defined(GIFFILTER_NO_SHORT_NAMES)
#define IMPORT_NEW_FILE GIFFILTER_IMPORT_NEW_FILE
#define IMPORT_EMBED_GIF GIFFILTER_IMPORT_EMBED_GIF
#define ERR_GIF_BAD_DATA GIFFILTER_ERR_GIF_BAD_DATA
#define ERR_GIF_NOT_GIF GIFFILTER_ERR_GIF_NOT_GIF
#define STATUS_REPORTED GIFFILTER_STATUS_REPORTED
#endif

#if defined(__cplusplus)
extern "C" {
#endif

/* Export ordinal 1. Bitmap import, or the embedding import when dwFlags has
 * IMPORT_EMBED_GIF. hModule is the module whose string table gives the text
 * of a reported status; dwReserved is not read. */
GIFFILTER_EXPORT GifFilterStatus GIFFILTER_CALL ImportGIF(const char* pszOutputFile, uint32_t dwFlags, uint32_t hModule,
                                                          uint32_t dwReserved, const char* pszInputFile);

/* Export ordinal 3. Bitmap import of the first image. *pnWidth and
 * *pnHeight request a display size (0 for none); after a successful import
 * they hold the size used. Both pointers must be valid. */
GIFFILTER_EXPORT GifFilterStatus GIFFILTER_CALL ImportGIFExt(const char* pszOutputFile, uint32_t dwFlags,
                                                             uint32_t hModule, uint32_t dwReserved,
                                                             const char* pszInputFile, int32_t* pnWidth,
                                                             int32_t* pnHeight);

#if defined(__cplusplus)
}
#endif

#endif
