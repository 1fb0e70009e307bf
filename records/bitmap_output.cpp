// Placeholder until the bitmap output lands.
#include "records/bitmap_output.h"

#include "filter/giffilter.h"

Status WriteBitmapHeaderPlaceholder(FileHandle, BitmapHeaderRecord*, uint32_t*)
{
    return ERR_GIF_BAD_DATA;
}
void WriteTransparencyRecord(FileHandle, MemHandle, uint16_t, int32_t) {}
Status ConvertPixelFile(FileHandle, FileHandle, uint16_t, uint16_t, BitmapHeaderRecord*, MemHandle*, MemHandle*)
{
    return ERR_GIF_BAD_DATA;
}
Status CompleteBitmapRecords(FileHandle, BitmapHeaderRecord*, uint32_t, GraphicRecord*, uint32_t, int32_t*, int32_t*,
                             uint16_t, uint16_t, MemHandle, MemHandle)
{
    return ERR_GIF_BAD_DATA;
}
void AppendTableRecord(FileHandle, uint16_t, uint16_t, MemHandle, uint32_t, uint32_t, uint32_t*) {}
