// The subcommands of gifimport. main.cpp parses the command line into these
// options (one parser for every command, which also writes the help); each
// command returns the program's exit code.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace gifimport {

struct ImportOptions {
    bool fEmbed = false;
    bool fAppend = false;
    bool fKeepPartial = false;
    bool fSize = false;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    std::string sInput;
    std::string sOutput;
};

struct DumpOptions {
    bool fJson = false;
    std::string sRecords;
};

struct PictureOptions {
    uint32_t nIndex = 0;
    std::string sRecords;
    std::string sOutput;
};

struct InfoOptions {
    bool fJson = false;
    bool fDecode = true;  // run the filter and decode the frames
    bool fColors = false;
    bool fBrief = false;   // one line a file
    bool fResync = false;  // after a break, look for the next block
    std::vector<std::string> gifs;
};

struct BatchOptions {
    bool fEmbed = false;
    bool fAppend = false;
    bool fJson = false;
    unsigned nJobs = 0;
    uint32_t nMaxErrors = 0;  // 0: list every failure
    std::string sOut;
    std::vector<std::string> inputs;
};

int RunImport(const ImportOptions& options);
int RunDump(const DumpOptions& options);
int RunExtract(const PictureOptions& options);
int RunRender(const PictureOptions& options);
int RunInfo(const InfoOptions& options);
int RunBatch(const BatchOptions& options);

// Checks the picture an import just wrote at qwFrom: sound records forming
// one picture, and for a bitmap import a completed header when bands
// follow. Sets *pfNoImage for a bitmap import that found no image. False
// with *psWhy otherwise.
bool CheckNewPicture(const std::string& sRecords, uint64_t qwFrom, bool fEmbed, bool* pfNoImage, std::string* psWhy);

}  // namespace gifimport
