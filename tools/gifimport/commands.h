// The subcommands of gifimport. Each takes the arguments after its name and
// returns the program's exit code.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace gifimport {

typedef std::vector<std::string> Args;

int RunImport(const Args& args, bool fEmbed);
int RunDump(const Args& args);
int RunExtract(const Args& args);
int RunRender(const Args& args);
int RunInfo(const Args& args);
int RunBatch(const Args& args);

// Splits "RECORDS OUTPUT [--index N]" for extract and render; EXIT_OK, or
// the exit code of a usage error already reported.
int ParsePictureArgs(const char* pszCommand, const Args& args, std::string* psRecords, std::string* psOutput,
                     uint32_t* pnIndex);

// Prints "gifimport: MESSAGE" and the hint to see --help; returns EXIT_USAGE.
int UsageError(const std::string& sCommand, const std::string& sMessage);
// True when args holds -h or --help; the caller then prints its help.
bool WantsHelp(const Args& args);
void PrintHelp(const std::string& sCommand);

}  // namespace gifimport
