// gifimport: imports GIF pictures through the filter into records files, and
// looks into records files and GIFs.
#include <stdio.h>
#include <string.h>

#include <string>

#include "tools/gifimport/commands.h"
#include "tools/gifimport/common.h"

#ifndef GIFFILTER_VERSION
#define GIFFILTER_VERSION "unknown"
#endif

namespace gifimport {

namespace {

const char kOverview[] =
    "usage: gifimport COMMAND [OPTIONS] ARGUMENTS\n"
    "\n"
    "Imports GIF87a and GIF89a pictures through the GIF import filter into\n"
    "records files, and shows what records files and GIFs hold.\n"
    "\n"
    "commands:\n"
    "  import [--append] [--size WxH] INPUT OUTPUT   bitmap import of the first image\n"
    "  embed [--append] INPUT OUTPUT                 embed the whole GIF file\n"
    "  dump [--json] RECORDS                         list every record of a records file\n"
    "  extract RECORDS OUTPUT.gif [--index N]        write an embedded GIF back out\n"
    "  render RECORDS OUTPUT.png [--index N]         the picture as a PNG\n"
    "  info [--json] GIF                             what the filter sees in a GIF\n"
    "  batch [options] --out DIR INPUT...            many imports on worker threads\n"
    "\n"
    "gifimport COMMAND --help shows a command's options and examples.\n"
    "exit codes: 0 success, 1 failure, 2 usage error (batch: 130 when interrupted)\n"
    "\n"
    "example:\n"
    "  gifimport import samples/sample.gif sample.rec\n";

struct Help {
    const char* pszCommand;
    const char* pszText;
};

const Help kHelp[] = {
    {"import",
     "usage: gifimport import [--append] [--size WxH] INPUT OUTPUT\n"
     "\n"
     "Bitmap import of INPUT's first image into the records file OUTPUT, which\n"
     "is created (or emptied) unless --append is given.\n"
     "\n"
     "  --append     append to the existing OUTPUT instead of creating it\n"
     "  --size WxH   request a display size; 0 for either dimension means none\n"
     "\n"
     "Prints the display size used. On failure prints the status, its name and\n"
     "what to do about it, and exits with 1.\n"
     "\n"
     "examples:\n"
     "  gifimport import samples/sample.gif sample.rec\n"
     "  gifimport import --size 128x0 samples/sample.gif sample.rec\n"
     "  gifimport import --append second.gif sample.rec\n"},
    {"embed",
     "usage: gifimport embed [--append] INPUT OUTPUT\n"
     "\n"
     "Embedding import: INPUT's bytes, unchanged, in image segment records.\n"
     "\n"
     "  --append     append to the existing OUTPUT instead of creating it\n"
     "\n"
     "examples:\n"
     "  gifimport embed samples/sample.gif embedded.rec\n"
     "  gifimport extract embedded.rec copy.gif && cmp samples/sample.gif copy.gif\n"},
    {"dump",
     "usage: gifimport dump [--json] RECORDS\n"
     "\n"
     "Lists the leading word and every record of RECORDS: offset, kind,\n"
     "signature, Length and decoded fields; pad bytes are shown as such and\n"
     "records of unknown kinds by signature and length. A file that breaks (a\n"
     "Length past the end or below 6, a table whose Length disagrees with its\n"
     "count) is listed up to the break, which is reported with its offset, and\n"
     "the exit code is 1.\n"
     "\n"
     "  --json       the listing as JSON (see docs/gifimport.md)\n"
     "\n"
     "examples:\n"
     "  gifimport dump sample.rec\n"
     "  gifimport dump --json sample.rec | jq '.records[].kind'\n"},
    {"extract",
     "usage: gifimport extract RECORDS OUTPUT.gif [--index N]\n"
     "\n"
     "Writes the embedded GIF of picture N (from 0; default 0) back out, joined\n"
     "from its segments. Exits with 1 when the segments found disagree with the\n"
     "image header's DataSize or SegmentCount, or when the picture is a bitmap.\n"
     "\n"
     "examples:\n"
     "  gifimport extract embedded.rec copy.gif\n"
     "  gifimport extract --index 1 album.rec second.gif\n"},
    {"render",
     "usage: gifimport render RECORDS OUTPUT.png [--index N]\n"
     "\n"
     "Writes picture N (from 0; default 0) as a PNG: an indexed PNG with the\n"
     "colour table exactly as recorded, the transparent entry marked; an RGB\n"
     "PNG for direct colour; an embedded GIF's first image decoded through the\n"
     "filter. A bitmap import that found no image gives \"no image\", exit 1.\n"
     "\n"
     "examples:\n"
     "  gifimport render sample.rec sample.png\n"
     "  gifimport render --index 2 album.rec third.png\n"},
    {"info",
     "usage: gifimport info [--json] [--no-decode] GIF\n"
     "\n"
     "Shows what the filter sees: version, logical screen, global table, every\n"
     "block up to the first image with its offset, the image descriptor, local\n"
     "table, interlace flag and LZW minimum code size, and the verdict with the\n"
     "offset where it is decided. The GIF is also imported through the filter\n"
     "into a temporary file for the final status (not with --no-decode).\n"
     "Exit code 0 when the import succeeds, 1 when it fails.\n"
     "\n"
     "  --json       the report as JSON (see docs/gifimport.md)\n"
     "  --no-decode  do not run the filter; the verdict is the walk's alone\n"
     "\n"
     "examples:\n"
     "  gifimport info samples/sample.gif\n"
     "  gifimport info --json broken.gif | jq .verdict\n"},
    {"batch",
     "usage: gifimport batch [--embed] [--jobs N] [--append] [--quiet] [--json] --out DIR INPUT...\n"
     "\n"
     "One import per file, each into DIR/NAME.rec (NAME is the file name\n"
     "without .gif; a name met again becomes NAME-2, NAME-3, ...). Folders are\n"
     "walked recursively for *.gif. Each import writes DIR/.NAME.rec.part and\n"
     "renames it when it succeeds; a failed import leaves no NAME.rec (with\n"
     "--append, the existing one untouched).\n"
     "\n"
     "  --out DIR    output folder (created when missing)\n"
     "  --embed      embedding imports instead of bitmap imports\n"
     "  --jobs N     worker threads (default: the number of cores)\n"
     "  --append     append to existing DIR/NAME.rec files (created when missing)\n"
     "  --quiet      no progress line\n"
     "  --json       the summary as JSON (see docs/gifimport.md)\n"
     "\n"
     "Exit code 0 when every file imported, 1 when any failed, 130 when\n"
     "interrupted (SIGINT lets running imports finish and starts no more).\n"
     "\n"
     "examples:\n"
     "  gifimport batch --out records pictures/\n"
     "  gifimport batch --jobs 4 --json --out records a.gif b.gif > summary.json\n"},
};

}  // namespace

void PrintHelp(const std::string& sCommand)
{
    for (const Help& help : kHelp) {
        if (sCommand == help.pszCommand) {
            fputs(help.pszText, stdout);
            return;
        }
    }
    fputs(kOverview, stdout);
}

bool WantsHelp(const Args& args)
{
    for (const std::string& s : args) {
        if (s == "--")
            return false;
        if (s == "-h" || s == "--help")
            return true;
    }
    return false;
}

int UsageError(const std::string& sCommand, const std::string& sMessage)
{
    fprintf(stderr, "gifimport: %s%s%s\n", sCommand.c_str(), sCommand.empty() ? "" : ": ", sMessage.c_str());
    fprintf(stderr, "see gifimport %s%s--help\n", sCommand.c_str(), sCommand.empty() ? "" : " ");
    return EXIT_USAGE;
}

}  // namespace gifimport

int main(int argc, char** argv)
{
    using namespace gifimport;
    if (argc < 2)
        return UsageError("", "no command given");
    std::string sCommand = argv[1];
    Args args(argv + 2, argv + argc);
    if (sCommand == "--help" || sCommand == "-h" || sCommand == "help") {
        PrintHelp(args.empty() ? "" : args[0]);
        return EXIT_OK;
    }
    if (sCommand == "--version") {
        printf("gifimport %s\n", GIFFILTER_VERSION);
        return EXIT_OK;
    }
    InstallMessageHook();
    if (sCommand == "import")
        return RunImport(args, false);
    if (sCommand == "embed")
        return RunImport(args, true);
    if (sCommand == "dump")
        return RunDump(args);
    if (sCommand == "extract")
        return RunExtract(args);
    if (sCommand == "render")
        return RunRender(args);
    if (sCommand == "info")
        return RunInfo(args);
    if (sCommand == "batch")
        return RunBatch(args);
    return UsageError("", "unknown command " + sCommand);
}
