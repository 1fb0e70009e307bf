// Placeholder until the decoder lands.
#include "lzw/decode_driver.h"

#include "filter/giffilter.h"

Status DecodeImageToFile(FileHandle, FileHandle, int32_t, int32_t, int32_t)
{
    return ERR_GIF_BAD_DATA;
}
