/*
 * Strips the reported bit from an import's final status and, for two packages only, offers a text
 * to the host's hook before returning it marked.
 */
#include "filter/report_status.h"

#include "filter/giffilter.h"

namespace {

constexpr uint32_t TEXT_BUFFER_SIZE = 256;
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
