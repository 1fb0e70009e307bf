// Placeholder until the block walker lands.
#include "gif/gif_blocks.h"

#include "filter/giffilter.h"

Status SkipExtension(FileHandle, int32_t*)
{
    return ERR_GIF_BAD_DATA;
}
Status ReadSubBlock(FileHandle, uint8_t*, int32_t* pnLength)
{
    *pnLength = 0;
    return ERR_GIF_BAD_DATA;
}
Status ReadImageDescriptor(FileHandle, GifImageDescriptor*, int32_t*, int32_t*, int32_t*)
{
    return ERR_GIF_BAD_DATA;
}
