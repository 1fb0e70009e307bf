// The per-call state of a bitmap import: its start and its one clean-up.
#include "filter/import_frame.h"

void InitFrame(ImportFrame* pFrame)
{
    // Plain zeroing, not a host call: the import's first host call is the
    // opening of its input.
    *pFrame = ImportFrame{};
}

Status ReleaseFrame(ImportFrame* pFrame)
{
    Status stOutputClose = 0;
    if (pFrame->hPalette != 0) {
        HostFree(pFrame->hPalette);
        pFrame->hPalette = 0;
    }
    if (pFrame->hPattern != 0) {
        HostFree(pFrame->hPattern);
        pFrame->hPattern = 0;
    }
    if (pFrame->hInput != 0) {
        (void)HostFileClose(pFrame->hInput);
        pFrame->hInput = 0;
    }
    if (pFrame->hOutput != 0) {
        // The close writes back what the host still buffers: its status
        // says whether the file is whole.
        stOutputClose = HostFileClose(pFrame->hOutput);
        pFrame->hOutput = 0;
    }
    if (pFrame->hTemp != 0) {
        (void)HostFileClose(pFrame->hTemp);
        pFrame->hTemp = 0;
        (void)HostFileDelete(pFrame->szTempName);
    }
    return stOutputClose;
}
