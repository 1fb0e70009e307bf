// gifimport import and gifimport embed: one import through the filter.
#include <stdio.h>

#include <filesystem>
#include <string>

#include "filter/giffilter.h"
#include "tools/gifimport/commands.h"
#include "tools/gifimport/common.h"
#include "tools/gifimport/record_file.h"
#include "velmora/velmora.h"

namespace gifimport {

namespace {

// "WxH" with two non-negative numbers below 2^31.
bool ParseSize(const std::string& s, int32_t* pnWidth, int32_t* pnHeight)
{
    size_t nX = s.find_first_of("xX");
    if (nX == std::string::npos)
        return false;
    uint32_t nWidth = 0;
    uint32_t nHeight = 0;
    if (!ParseUnsigned(s.substr(0, nX), &nWidth) || !ParseUnsigned(s.substr(nX + 1), &nHeight))
        return false;
    if (nWidth > 0x7FFFFFFFu || nHeight > 0x7FFFFFFFu)
        return false;
    *pnWidth = static_cast<int32_t>(nWidth);
    *pnHeight = static_cast<int32_t>(nHeight);
    return true;
}

// True when the last picture of the records file is a bitmap import's
// placeholders only: a header whose BitsPerPixel was never filled in.
bool HoldsNoImage(const std::string& sRecords)
{
    RecordFile file;
    std::string sError;
    if (!LoadRecordFile(sRecords, &file, &sError) || file.pictures.empty())
        return false;
    size_t nFirst = 0;
    size_t nEnd = 0;
    PictureRange(file, file.pictures.size() - 1, &nFirst, &nEnd);
    for (size_t i = nFirst; i < nEnd; ++i) {
        const RecordItem& item = file.items[i];
        if (item.kind == RecordKind::BitmapHeader)
            return Get16(file.At(item) + 26) == 0;
    }
    return false;
}

}  // namespace

int RunImport(const Args& args, bool fEmbed)
{
    const char* pszCommand = fEmbed ? "embed" : "import";
    if (WantsHelp(args)) {
        PrintHelp(pszCommand);
        return EXIT_OK;
    }
    bool fAppend = false;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    bool fSize = false;
    Args positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& s = args[i];
        if (s == "--append") {
            fAppend = true;
        } else if (!fEmbed && (s == "--size" || s.rfind("--size=", 0) == 0)) {
            std::string sValue;
            if (s == "--size") {
                if (i + 1 >= args.size())
                    return UsageError(pszCommand, "--size needs a value WxH");
                sValue = args[++i];
            } else {
                sValue = s.substr(7);
            }
            if (!ParseSize(sValue, &nWidth, &nHeight))
                return UsageError(pszCommand, "--size takes WxH with two numbers (0 for none), not " + sValue);
            fSize = true;
        } else if (s == "--") {
            positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else if (s.size() > 1 && s[0] == '-') {
            return UsageError(pszCommand, "unknown option " + s);
        } else {
            positional.push_back(s);
        }
    }
    if (positional.size() != 2)
        return UsageError(pszCommand, "expected INPUT and OUTPUT");
    const std::string& sInput = positional[0];
    const std::string& sOutput = positional[1];
    // Creating the output would empty the input before the filter reads it.
    std::error_code ec;
    if (std::filesystem::equivalent(sInput, sOutput, ec))
        return UsageError(pszCommand, "INPUT and OUTPUT are the same file");

    uint32_t dwFlags = fAppend ? 0u : IMPORT_NEW_FILE;
    Status nStatus;
    if (fEmbed) {
        nStatus = ImportGIF(sOutput.c_str(), dwFlags | IMPORT_EMBED_GIF, VmHostModule(), 0, sInput.c_str());
    } else {
        nStatus = ImportGIFExt(sOutput.c_str(), dwFlags, VmHostModule(), 0, sInput.c_str(), &nWidth, &nHeight);
    }
    if (nStatus != 0) {
        fprintf(stderr, "gifimport: %s failed: %s\n", pszCommand, DescribeStatus(nStatus).c_str());
        return EXIT_FAILED;
    }
    if (fEmbed) {
        printf("embedded %s into %s\n", sInput.c_str(), sOutput.c_str());
    } else {
        printf("imported %s into %s\n", sInput.c_str(), sOutput.c_str());
        if (HoldsNoImage(sOutput))
            printf(
                "no image: the GIF reached its trailer before any image; only the placeholder records were "
                "written\n");
        else
            printf("display size: %d x %d%s\n", static_cast<int>(nWidth), static_cast<int>(nHeight),
                   fSize ? " (requested with --size)" : "");
    }
    return EXIT_OK;
}

}  // namespace gifimport
