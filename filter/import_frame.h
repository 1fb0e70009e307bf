// The per-call state of a bitmap import. It lives on the stack of one
// ImportGIFExt call; nothing survives the call.
#pragma once

#include "giffilter/host/host.h"
#include "records/record_kinds.h"

enum : uint32_t { TEMP_NAME_BUFFER_SIZE = 256 };

struct ImportFrame {
    // Held resources; 0 while not acquired. ReleaseFrame frees each.
    FileHandle hInput;
    FileHandle hOutput;
    FileHandle hTemp;
    char szTempName[TEMP_NAME_BUFFER_SIZE];
    MemHandle hPalette;  // the colour table in use
    MemHandle hPattern;

    GraphicRecord graphic;
    uint32_t dwGraphicPos;
    BitmapHeaderRecord header;  // header.ColorCount: the colours in use
    uint32_t dwHeaderPos;
};

// Sets every field to its initial value: nothing held.
void InitFrame(ImportFrame* pFrame);

// The one clean-up: releases, in order, the palette, the pattern table,
// the input, the output and the temporary pixel file (closed, then deleted
// by name), each only when held, and zeroes each handle. Returns the status
// of the output's close (0 when no output was open); the other calls'
// statuses are not examined.
[[nodiscard]] Status ReleaseFrame(ImportFrame* pFrame);
