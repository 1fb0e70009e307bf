// Where the GIF routines of gif/ read from: a read routine and its context.
// The filter reads its input through the host (HostGifInput); gifimport info
// runs the same routines over its own bounded reading of a file.
#pragma once

#include "giffilter/host/host.h"

// Reads exactly nCount bytes into pBuffer: 0, or the status of a failed
// read (the input ended or could not be read). After a failure the bytes in
// pBuffer mean nothing.
typedef Status (*GifReadProc)(void* pContext, void* pBuffer, uint32_t nCount);

struct GifInput {
    GifReadProc pfnRead;
    void* pContext;
    uint32_t dwPosition;  // the bytes read through it so far; a failed read adds none
};

// An input over the host's open file *phFile, from its current position (at
// dwPosition 0): every read is one HostFileRead of the same count. *phFile
// must stay open while the input is used.
GifInput HostGifInput(FileHandle* phFile);

// One read through pInput, counted in dwPosition when it succeeds.
[[nodiscard]] inline Status GifRead(GifInput* pInput, void* pBuffer, uint32_t nCount)
{
    const Status st = pInput->pfnRead(pInput->pContext, pBuffer, nCount);
    if (st == 0)
        pInput->dwPosition += nCount;
    return st;
}
