/* Status: what every host service and each of the filter's exported
 * routines returns. 0 = success; otherwise bits 8..13 name the package
 * (0x1D00 memory, 0x1E00 files, 0x3600 the filter's own statuses) and bit
 * 15 marks a status whose text was offered to the host's message hook.
 * Plain C and C++.
 *
 * The type is GifFilterStatus; Status is its short name, left out where
 * GIFFILTER_NO_SHORT_NAMES is defined or Status is already a macro
 * (<X11/Xlib.h> defines one), as the filter's public header says. */
#ifndef GIFFILTER_HOST_STATUS_H
#define GIFFILTER_HOST_STATUS_H

#include <stdint.h>

typedef uint16_t GifFilterStatus;

#if !defined(GIFFILTER_NO_SHORT_NAMES) && !defined(Status)
typedef GifFilterStatus Status;
#endif

#endif
