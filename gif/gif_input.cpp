// The filter's GIF input: the host's file, read as it is asked for.
#include "gif/gif_input.h"

namespace {

Status ReadHostFile(void* pContext, void* pBuffer, uint32_t nCount)
{
    return HostFileRead(*static_cast<const FileHandle*>(pContext), pBuffer, nCount);
}

}  // namespace

GifInput HostGifInput(FileHandle* phFile)
{
    return GifInput{ReadHostFile, phFile, 0};
}
