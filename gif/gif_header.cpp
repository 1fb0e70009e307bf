// Placeholder until the GIF header reader lands: refuses every file.
#include "gif/gif_header.h"

#include "filter/giffilter.h"

Status CheckGifSignature(FileHandle)
{
    return ERR_GIF_NOT_GIF;
}
Status ReadScreenDescriptor(FileHandle, GifScreenDescriptor*, int32_t*, int32_t*)
{
    return ERR_GIF_BAD_DATA;
}
Status ReadColorTable(FileHandle, int32_t, MemHandle*)
{
    return ERR_GIF_BAD_DATA;
}
