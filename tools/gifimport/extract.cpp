// gifimport extract: the embedded GIF's bytes, joined from its segments.
#include <stdio.h>

#include <string>
#include <vector>

#include "tools/gifimport/commands.h"
#include "tools/gifimport/common.h"
#include "tools/gifimport/record_file.h"

namespace gifimport {

// Splits "RECORDS OUTPUT [--index N]" for extract and render.
int ParsePictureArgs(const char* pszCommand, const Args& args, std::string* psRecords, std::string* psOutput,
                     uint32_t* pnIndex)
{
    Args positional;
    *pnIndex = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& s = args[i];
        if (s == "--index" || s.rfind("--index=", 0) == 0) {
            std::string sValue;
            if (s == "--index") {
                if (i + 1 >= args.size())
                    return UsageError(pszCommand, "--index needs a number");
                sValue = args[++i];
            } else {
                sValue = s.substr(8);
            }
            if (!ParseUnsigned(sValue, pnIndex))
                return UsageError(pszCommand, "--index takes a picture number from 0, not " + sValue);
        } else if (s.size() > 1 && s[0] == '-') {
            return UsageError(pszCommand, "unknown option " + s);
        } else {
            positional.push_back(s);
        }
    }
    if (positional.size() != 2)
        return UsageError(pszCommand, "expected RECORDS and OUTPUT");
    *psRecords = positional[0];
    *psOutput = positional[1];
    return EXIT_OK;
}

int RunExtract(const Args& args)
{
    if (WantsHelp(args)) {
        PrintHelp("extract");
        return EXIT_OK;
    }
    std::string sRecords;
    std::string sOutput;
    uint32_t nIndex = 0;
    int nExit = ParsePictureArgs("extract", args, &sRecords, &sOutput, &nIndex);
    if (nExit != EXIT_OK)
        return nExit;
    RecordFile file;
    std::string sError;
    size_t nFirst = 0;
    size_t nEnd = 0;
    std::vector<uint8_t> data;
    if (!LoadRecordFile(sRecords, &file, &sError) || !SelectPicture(file, nIndex, &nFirst, &nEnd, &sError) ||
        !JoinEmbeddedFile(file, nFirst, nEnd, &data, &sError)) {
        fprintf(stderr, "gifimport: extract: %s\n", sError.c_str());
        return EXIT_FAILED;
    }
    if (!WriteWholeFile(sOutput, data.data(), data.size(), &sError)) {
        (void)remove(sOutput.c_str());  // no half-written output
        fprintf(stderr, "gifimport: extract: %s\n", sError.c_str());
        return EXIT_FAILED;
    }
    printf("extracted %zu byte(s) of picture %u into %s\n", data.size(), nIndex, sOutput.c_str());
    return EXIT_OK;
}

}  // namespace gifimport
