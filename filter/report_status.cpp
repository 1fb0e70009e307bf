#include "filter/report_status.h"

#include "giffilter/giffilter.h"
#include "resources/filter_strings.h"

namespace {

constexpr uint32_t TEXT_BUFFER_SIZE = 256;
// HostLoadString of the conversion notice: the filter's own string table,
// a 127-byte text.
constexpr uint32_t FILTER_STRINGS_MODULE = 0;
constexpr int32_t LOAD_ERROR_TEXT_SIZE = 127;
constexpr Status PACKAGE_MASK = 0x3F00;
constexpr Status PACKAGE_MEMORY = 0x1D00;
constexpr Status PACKAGE_FILE = 0x1E00;

}  // namespace

Status ReportImportStatus(Status nStatus, uint32_t hModule)
{
    if (nStatus == 0)
        return 0;
    Status s = static_cast<Status>(nStatus & 0x7FFF);
    const Status nPackage = static_cast<Status>(s & PACKAGE_MASK);
    if (nPackage != PACKAGE_MEMORY && nPackage != PACKAGE_FILE)
        return s;

    char szText[TEXT_BUFFER_SIZE];
    szText[0] = '\0';
    // Zero counts as no text found, so 0x1E02 becomes "#30:2".
    if (HostLoadString(hModule, s, szText, TEXT_BUFFER_SIZE - 1) == 0)
        (void)HostFormat(szText, "#%d:%d", s >> 8, s & 0xFF);

    // Marked only after the lookup, which needs the bare status, and even when no hook is
    // installed.
    s = static_cast<Status>(s | STATUS_REPORTED);
    // Asked afresh each time: the host may install or remove its routine
    // between imports.
    HostMessageProc pfnMessage = HostGetHook(HOOK_MESSAGE);
    if (pfnMessage != nullptr)
        (void)pfnMessage(szText, MESSAGE_STYLE_STATUS);
    return s;
}

void ReportConversionFailure()
{
    // Empty first: when the text cannot be loaded the routine still gets a
    // terminated (empty) text. The buffer keeps one byte beyond the size
    // passed, so the text stays terminated whatever the loader does. Set
    // directly rather than filled: after the conversion, the failure calls
    // the host only to load the text and to ask for the hook.
    char szText[LOAD_ERROR_TEXT_SIZE + 1];
    szText[0] = '\0';
    szText[LOAD_ERROR_TEXT_SIZE] = '\0';
    (void)HostLoadString(FILTER_STRINGS_MODULE, IDS_GIF_LOAD_ERROR, szText, LOAD_ERROR_TEXT_SIZE);  // empty if none
    HostMessageProc pfnMessage = HostGetHook(HOOK_MESSAGE);
    if (pfnMessage != nullptr)
        (void)pfnMessage(szText, MESSAGE_STYLE_ERROR);  // its result means nothing to the import
}
