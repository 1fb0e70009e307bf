// Placeholder until the embedding import lands.
#include "records/embed_gif.h"

#include "filter/giffilter.h"
#include "filter/report_status.h"

Status EmbedGifImage(const char*, uint32_t, uint32_t hModule, uint32_t, const char*, int32_t*, int32_t*)
{
    return ReportImportStatus(ERR_GIF_BAD_DATA, hModule);
}
