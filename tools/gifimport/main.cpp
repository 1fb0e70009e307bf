// gifimport: imports GIF pictures through the filter into records files, and
// looks into records files and GIFs.
//
// One parser (CLI11) reads every command's options and writes the help from
// the same definitions: "--" ends the options, "--opt=value" and
// "--opt value" both work, and the common options have short forms.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <new>
#include <string>

#include "tools/gifimport/commands.h"
#include "tools/gifimport/common.h"
#include "tools/gifimport/completion.h"
#include "tools/gifimport/messages.h"
#include "tools/gifimport/output.h"

#if defined(GIFIMPORT_FAULT_HOOK)
#include "giffilter/velmora/velmora_control.h"
#include "giffilter/velmora/velmora_status.h"
#endif

#ifndef GIFFILTER_VERSION
// Has to be a string literal: Main appends it to a std::string for the --version line.
#define GIFFILTER_VERSION "unknown"
#endif

namespace gifimport {

namespace {

const char kDescription[] =
    "Imports GIF87a and GIF89a pictures through the GIF import filter into\n"
    "records files, and shows what records files and GIFs hold. A file name\n"
    "- is standard input; as the GIF or PNG that extract and render write, it\n"
    "is standard output.";

const char kFooter[] =
    "gifimport COMMAND --help shows a command's options and examples.\n"
    "exit codes: 0 success, 1 failure, 2 usage error (batch: 130 when interrupted)\n"
    "\n"
    "example:\n"
    "  gifimport import samples/sample.gif sample.rec";

// "WxH" with two non-negative numbers below 2^31.
std::string CheckSize(const std::string& s)
{
    size_t nX = s.find_first_of("xX");
    uint32_t nWidth = 0;
    uint32_t nHeight = 0;
    // The npos test matters: without it both substr calls would return the whole text, and "128"
    // would pass as 128 by 128. The upper bound keeps the casts in SplitSize from turning
    // negative: 2147483647 passes, 2147483648 is refused.
    if (nX == std::string::npos || !ParseUnsigned(s.substr(0, nX), &nWidth) ||
        !ParseUnsigned(s.substr(nX + 1), &nHeight) || nWidth > 0x7FFFFFFFu || nHeight > 0x7FFFFFFFu)
        return "--size takes WxH with two numbers (0 for none), not " + s;
    // CLI11 takes an empty string from a check as acceptance and other text as the error message.
    return "";
}

// Takes apart a text that CheckSize has accepted, which is why the results of ParseUnsigned are
// ignored here: "128x0" gives 128 and 0. Call it for no other text; one without an x would give
// the same number twice.
void SplitSize(const std::string& s, int32_t* pnWidth, int32_t* pnHeight)
{
    size_t nX = s.find_first_of("xX");
    uint32_t nWidth = 0;
    uint32_t nHeight = 0;
    (void)ParseUnsigned(s.substr(0, nX), &nWidth);
    (void)ParseUnsigned(s.substr(nX + 1), &nHeight);
    *pnWidth = static_cast<int32_t>(nWidth);
    *pnHeight = static_cast<int32_t>(nHeight);
}

// Called for the program itself and again for each command that gets its options. Both places
// write to the same g_common fields, and a flag that is not given leaves its field alone, so "-q
// import" and "import -q" come to the same.
void AddCommon(CLI::App* pCommand)
{
    pCommand->add_flag("-v,--verbose", g_common.fVerbose, "also show the host's messages and the status bits");
    pCommand->add_flag("-q,--quiet", g_common.fQuiet, "no line on success (batch: no progress line)");
}

// The commands that write a file: what they may do to an existing one.
void AddOutputOptions(CLI::App* pCommand)
{
    pCommand->add_flag("--force", g_common.fForce,
                       "replace an existing OUTPUT that is not what the command writes, or that has other hard links");
    pCommand->add_flag("-n,--no-clobber", g_common.fNoClobber, "never replace an existing OUTPUT");
}

// Adds a required positional. The parser keeps a reference to *ps and fills it during parse, so
// the string must live at least that long. Positionals are filled in the order they are added:
// INPUT or RECORDS has to be added before OUTPUT. The empty type name keeps the word TEXT out of
// the help.
CLI::Option* AddFile(CLI::App* pCommand, const char* pszName, std::string* ps, const char* pszHelp)
{
    return pCommand->add_option(pszName, *ps, pszHelp)->required()->type_name("");
}

// extract and render: picture N of a records file written to OUTPUT. Its
// options are defined only when fDefine (the command named, or every
// command for the completion script).
CLI::App* AddPictureCommand(CLI::App* pApp, bool fDefine, const char* pszName, const char* pszSummary,
                            const char* pszDescription, const char* pszOutputHelp, const char* pszFooter,
                            PictureOptions* pOptions)
{
    // Registered even when fDefine is false, so that the name is known and the overview can list
    // the summary. The app owns the returned command; callers keep the pointer only to ask whether
    // it was parsed.
    CLI::App* pCommand = pApp->add_subcommand(pszName, pszSummary);
    if (fDefine) {
        // Takes the place of the one-line summary in the command's own help.
        pCommand->description(pszDescription);
        pCommand->add_option("--index", pOptions->nIndex, "the picture, numbered from 0")->type_name("N");
        AddOutputOptions(pCommand);
        AddCommon(pCommand);
        AddFile(pCommand, "RECORDS", &pOptions->sRecords, "the records file (- for standard input)");
        AddFile(pCommand, "OUTPUT", &pOptions->sOutput, pszOutputHelp);
        pCommand->footer(pszFooter);
    }
    return pCommand;
}

// Prints the message and a pointer to the matching help, and hands back the exit code for Main to
// return. With "dump" the second line reads "see gifimport dump --help"; with an empty command,
// "see gifimport --help", without a doubled space or a stray colon.
int UsageError(const std::string& sCommand, const std::string& sMessage)
{
    fprintf(stderr, "gifimport: %s%s%s\n", sCommand.c_str(), sCommand.empty() ? "" : ": ", sMessage.c_str());
    fprintf(stderr, "see gifimport %s%s--help\n", sCommand.c_str(), sCommand.empty() ? "" : " ");
    return EXIT_USAGE;
}

// Every command's results on standard output (listings, JSON, help, the
// lines of a success) are checked once, when all are written: a write that
// failed (a full disk) fails the run with a line, whatever the command
// reported. extract and render report a failure of their output "-"
// themselves, as of any output (fReported).
int FinishStandardOutput(int nExit, bool fReported)
{
    // Saved first, because fflush may change errno even when the failure being looked for came
    // from an earlier write.
    const int nEarlier = errno;
    int nErrno = 0;
    // The flush brings out a failure in what is still buffered, and its errno is exact. Only when
    // it succeeds is the stream's error flag asked about earlier writes, where the errno can be a
    // leftover and EIO stands in for 0.
    if (fflush(stdout) != 0)
        nErrno = errno;
    else if (ferror(stdout) != 0)
        // A write failed before (a report larger than the buffer stops at
        // the first one): what it left in errno, which is normally still
        // there, as the commands write their results last.
        nErrno = nEarlier != 0 ? nEarlier : EIO;
    if (nErrno == 0 || fReported)
        return nExit;
    FailErrno("cannot write standard output", "", nErrno, true);
    // A failure code the command has already chosen is kept, such as 130 from an interrupted
    // batch; only success is turned into EXIT_FAILED.
    return nExit == EXIT_OK ? EXIT_FAILED : nExit;
}

#if defined(GIFIMPORT_FAULT_HOOK)
// Test builds only: GIFIMPORT_FAIL_CALL=N makes the stand-in host fail its
// Nth failable call (counted from here) with VM_ERR_WRITE_FAILED, so that a
// test can fail every call of an import in turn.
void InstallFaultHook()
{
    const char* psz = getenv("GIFIMPORT_FAIL_CALL");
    uint32_t n = 0;
    // Nothing is installed when the variable is unset, does not parse as a number or is 0.
    if (psz != nullptr && ParseUnsigned(psz, &n) && n != 0) {
        VmResetControl();
        VmFailAnyCall(n, VM_ERR_WRITE_FAILED);
    }
}
#endif

}  // namespace

// Works in three stages: define the commands, parse, then run the one command that was named. The
// parser holds references to the option structures declared along the way, so they, the app and
// the code that runs the commands stay together in this function. Each outcome, help and version
// included, leaves through FinishStandardOutput, except a usage error, which writes to stderr
// alone.
int Main(int argc, char** argv)
{
    CLI::App app(kDescription, "gifimport");
    app.footer(kFooter);
    // Exactly one command must be given. The end of this function relies on it: batch is run there
    // without being asked for by name.
    app.require_subcommand(1);
    AddCommon(&app);
    // The parser reports this flag by throwing CallForVersion with the text given here, which is
    // caught around parse below.
    app.set_version_flag("--version", std::string("gifimport ") + GIFFILTER_VERSION, "show the version and exit");

    // Only the command named is given its options: the others need no more
    // than their names and summaries (for the overview), which keeps the
    // work before the first byte of the GIF small.
    // The common options may come before the command too.
    auto IsCommon = [](const std::string& s) { return s == "-q" || s == "--quiet" || s == "-v" || s == "--verbose"; };
    // Finds the command's name before the parser runs, since the options to define depend on it.
    // In "gifimport -q dump a.rec" the index moves past -q to 2, and sFirst is "dump".
    int nFirst = 1;
    while (nFirst < argc && IsCommon(argv[nFirst]))
        ++nFirst;
    // Empty when only common options, or nothing at all, were given. No command has an empty name,
    // so none is then given options, and the parse ends in a usage error.
    const std::string sFirst = nFirst < argc ? argv[nFirst] : "";
    // The completion script is made from the option definitions, so for this command every other
    // one must be defined in full too.
    const bool fAll = sFirst == "completion";
    auto Defines = [&](const CLI::App* pCommand) { return fAll || pCommand->get_name() == sFirst; };

    ImportOptions import;
    std::string sSize;
    CLI::App* pImport = app.add_subcommand("import", "bitmap import of a GIF's first image into a records file");
    // For "gifimport --help" sFirst is "--help", which matches no command, so each keeps its short
    // summary in the overview. The same test guards the options of the other commands; an option
    // added outside it would be defined on every run.
    if (Defines(pImport)) {
        pImport->description(
            "Bitmap import of INPUT's first image into the records file OUTPUT. The\n"
            "new file is written without a name in OUTPUT's folder and takes OUTPUT's\n"
            "name only when the import succeeds; a failed or killed import leaves\n"
            "OUTPUT as it was. With --append OUTPUT is locked, and a failed or\n"
            "interrupted import cuts it back to its old length. Prints the display\n"
            "size used.");
        pImport->add_flag("--append", import.fAppend, "append to the existing OUTPUT instead of creating it");
        // The text is only checked during the parse; it is split into numbers once the command is
        // about to run. A message from CheckSize fails the parse and reaches the user through the
        // ParseError handler below.
        pImport->add_option("--size", sSize, "request a display size; 0 for either dimension means none")
            ->type_name("WxH")
            ->check([](const std::string& s) { return CheckSize(s); });
        pImport->add_flag("--keep-partial", import.fKeepPartial,
                          "keep what a failed import wrote, in OUTPUT.partial (for debugging)");
        AddOutputOptions(pImport);
        AddCommon(pImport);
        AddFile(pImport, "INPUT", &import.sInput, "the GIF (- for standard input)");
        AddFile(pImport, "OUTPUT", &import.sOutput, "the records file");
        pImport->footer(
            "examples:\n"
            "  gifimport import samples/sample.gif sample.rec\n"
            "  gifimport import --size 128x0 samples/sample.gif sample.rec\n"
            "  gifimport import --append second.gif sample.rec");
    }

    ImportOptions embed;
    // The one thing that tells an embedding import from a bitmap import, as both go through
    // RunImport. No option touches it. There is no --size here, so the size fields keep their
    // initial values.
    embed.fEmbed = true;
    CLI::App* pEmbed = app.add_subcommand("embed", "embed a whole GIF file in a records file");
    if (Defines(pEmbed)) {
        pEmbed->description(
            "Embedding import: INPUT's bytes, unchanged, in image segment records.\n"
            "OUTPUT is replaced only when the import succeeds, as for import.");
        pEmbed->add_flag("--append", embed.fAppend, "append to the existing OUTPUT instead of creating it");
        pEmbed->add_flag("--keep-partial", embed.fKeepPartial,
                         "keep what a failed import wrote, in OUTPUT.partial (for debugging)");
        AddOutputOptions(pEmbed);
        AddCommon(pEmbed);
        AddFile(pEmbed, "INPUT", &embed.sInput, "the GIF (- for standard input)");
        AddFile(pEmbed, "OUTPUT", &embed.sOutput, "the records file");
        pEmbed->footer(
            "examples:\n"
            "  gifimport embed samples/sample.gif embedded.rec\n"
            "  gifimport extract embedded.rec copy.gif && cmp samples/sample.gif copy.gif");
    }

    DumpOptions dump;
    CLI::App* pDump = app.add_subcommand("dump", "list every record of a records file");
    if (Defines(pDump)) {
        pDump->description(
            "Lists the leading word and every record of RECORDS: offset, kind,\n"
            "signature, Length and decoded fields; pad bytes are shown as such and\n"
            "records of unknown kinds by signature and length. A file that breaks is\n"
            "listed up to the break, which is reported with its offset; exit code 1.");
        pDump->add_flag("--json", dump.fJson, "the listing as JSON (see docs/gifimport.md)");
        AddCommon(pDump);
        AddFile(pDump, "RECORDS", &dump.sRecords, "the records file (- for standard input)");
        pDump->footer(
            "examples:\n"
            "  gifimport dump sample.rec\n"
            "  gifimport dump --json sample.rec | jq '.records[].kind'");
    }

    PictureOptions extract;
    // The condition is written out instead of calling Defines, which needs a command that already
    // exists; here it is created inside AddPictureCommand.
    CLI::App* pExtract =
        AddPictureCommand(&app, fAll || sFirst == "extract", "extract", "write an embedded GIF back out",
                          "Writes the embedded GIF of picture N (from 0; default 0) back out, joined\n"
                          "from its segments. Exits with 1 when the segments found disagree with the\n"
                          "image header's DataSize or SegmentCount, or when the picture is a bitmap.",
                          "the GIF to write (- for standard output)",
                          "examples:\n"
                          "  gifimport extract embedded.rec copy.gif\n"
                          "  gifimport extract --index 1 album.rec second.gif",
                          &extract);

    PictureOptions render;
    CLI::App* pRender = AddPictureCommand(&app, fAll || sFirst == "render", "render", "write a picture as a PNG",
                                          "Writes picture N (from 0; default 0) as a PNG: an indexed PNG with the\n"
                                          "colour table exactly as recorded, the transparent entry marked; an RGB\n"
                                          "PNG for direct colour; an embedded GIF's first image decoded through the\n"
                                          "filter. A bitmap import that found no image gives \"no image\", exit 1.",
                                          "the PNG to write (- for standard output)",
                                          "examples:\n"
                                          "  gifimport render sample.rec sample.png\n"
                                          "  gifimport render --index 2 album.rec third.png",
                                          &render);

    InfoOptions info;
    // The option is worded as a negative while InfoOptions holds the positive fDecode, so it is
    // parsed into this variable and inverted just before RunInfo.
    bool fNoDecode = false;
    CLI::App* pInfo = app.add_subcommand("info", "what the filter sees in a GIF");
    if (Defines(pInfo)) {
        pInfo->description(
            "Shows first what the filter sees: which image it imports, its verdict\n"
            "with the offset where its reading decides, and its status (the GIF is\n"
            "imported through the filter into a temporary file, not with\n"
            "--no-decode). Then the whole file: the logical screen with its decoded\n"
            "fields, every frame (position, size, delay, disposal, transparency,\n"
            "local table, interlacing, and where its data fail to decode), the loop\n"
            "count, comments, application and plain-text extensions, and bytes after\n"
            "the trailer. Several files give their reports one after the other (a\n"
            "blank line between text reports, one JSON document a line). Exit code 0\n"
            "when every import succeeds, 1 when any fails; -q prints nothing.");
        pInfo->add_flag("--json", info.fJson, "the report as JSON (see docs/gifimport.md)");
        pInfo->add_flag("--no-decode", fNoDecode,
                        "do not run the filter nor decode the frames; the verdict is the walk's alone");
        pInfo->add_flag("--colors", info.fColors, "list the entries of the global and every local colour table");
        pInfo->add_flag("--brief", info.fBrief,
                        "one line a file: name, verdict, status, size, frames and the break, if any");
        pInfo->add_flag("--resync", info.fResync,
                        "after a break in the structure, go on at the next block that looks sound (its frames "
                        "marked)");
        AddCommon(pInfo);
        // Bound to a list, so it takes as many names as are given; being required, it needs at
        // least one.
        pInfo->add_option("GIF", info.gifs, "the GIFs (- for standard input)")->required()->type_name("");
        pInfo->footer(
            "examples:\n"
            "  gifimport info samples/sample.gif\n"
            "  gifimport info --json broken.gif | jq .verdict\n"
            "  gifimport info --brief pictures/*.gif");
    }

    BatchOptions batch;
    CLI::App* pBatch = app.add_subcommand("batch", "many imports on worker threads");
    if (Defines(pBatch)) {
        pBatch->description(
            "One import per file, each into DIR/NAME.rec (NAME is the file name\n"
            "without .gif; a name met again becomes NAME-2, NAME-3, ...). Folders are\n"
            "walked recursively for *.gif, and their files keep their paths relative\n"
            "to the folder under DIR. Each import writes a file without a name in\n"
            "the output's folder and names it when it succeeds; a failed import\n"
            "leaves no NAME.rec (with --append, the existing one as it was).\n"
            "Exit code 0 when every file imported, 1 when any failed, 130 when\n"
            "interrupted (SIGINT, SIGTERM or SIGHUP let running imports finish and\n"
            "start no more; a second one cuts running appends back and ends).");
        pBatch->add_option("-o,--out", batch.sOut, "output folder (created when missing)")
            ->required()
            ->type_name("DIR");
        pBatch->add_flag("--embed", batch.fEmbed, "embedding imports instead of bitmap imports");
        // The range is checked only for a value that is given: 0 and 1025 are usage errors, while
        // without -j nJobs keeps its initial value.
        pBatch->add_option("-j,--jobs", batch.nJobs, "worker threads (default: the number of cores)")
            ->type_name("N")
            ->check(CLI::Range(1u, 1024u));
        pBatch->add_flag("--append", batch.fAppend, "append to existing DIR/NAME.rec files (created when missing)");
        pBatch->add_flag("--json", batch.fJson, "the summary as JSON (see docs/gifimport.md)");
        pBatch->add_option("--max-errors", batch.nMaxErrors, "list at most N failures in the text summary")
            ->type_name("N");
        AddOutputOptions(pBatch);
        AddCommon(pBatch);
        pBatch->add_option("INPUT", batch.inputs, "GIF files and folders")->required()->type_name("");
        pBatch->footer(
            "examples:\n"
            "  gifimport batch --out records pictures/\n"
            "  gifimport batch -j 4 --json -o records a.gif b.gif > summary.json");
    }

    std::string sShell;
    CLI::App* pCompletion = app.add_subcommand("completion", "a shell completion script for gifimport");
    if (Defines(pCompletion)) {
        pCompletion->description(
            "Writes a completion script for the shell named, from the program's own\n"
            "option definitions. bash: source it, or install it as\n"
            "share/bash-completion/completions/gifimport (cmake --install does);\n"
            "zsh reads it after `autoload bashcompinit && bashcompinit`.");
        // IsMember lets no value but "bash" through, which is why sShell is not looked at again
        // when the script is written.
        pCompletion->add_option("SHELL", sShell, "bash")->required()->check(CLI::IsMember({"bash"}))->type_name("");
        pCompletion->footer("example:\n  source <(gifimport completion bash)");
    }

    try {
        // Fills g_common and the structure of the named command. Help, version and errors all come
        // back as exceptions, so the code after the handlers runs only for a command line that is
        // complete and valid.
        app.parse(argc, argv);
    } catch (const CLI::CallForVersion& e) {
        // The handlers go from the most specific type to the most general: CallForVersion is a
        // Success, and Success is a ParseError. In another order --version would print the help,
        // or help would be reported as a usage error.
        printf("%s\n", e.what());
        return FinishStandardOutput(EXIT_OK, false);
    } catch (const CLI::Success&) {
        // get_subcommands() without arguments gives the commands met in the parse, not all that
        // are defined. "gifimport dump --help" therefore ends with dump here, and "gifimport
        // --help" stays with the program itself.
        CLI::App* pHelp = &app;
        for (CLI::App* pCommand : app.get_subcommands())
            pHelp = pCommand;
        // A command's help is given the program's name as a prefix, so that its usage line starts
        // with "gifimport dump" rather than "dump".
        std::string sHelp = pHelp == &app ? app.help() : pHelp->help("gifimport");
        fputs(sHelp.c_str(), stdout);
        return FinishStandardOutput(EXIT_OK, false);
    } catch (const CLI::ParseError& e) {
        // Stays empty when the parse failed before any command was recognised; this picks the
        // wording below and the help that UsageError points to.
        std::string sCommand;
        for (CLI::App* pCommand : app.get_subcommands())
            sCommand = pCommand->get_name();
        // The parser's own text is kept except in two cases. "gifimport -q" has no word left after
        // the common options, and "gifimport frob" has one that is no command. A first word
        // starting with a dash is an option the parser did not accept, and its own message names
        // that better.
        std::string sMessage = e.what();
        if (nFirst >= argc)
            sMessage = "no command given";
        else if (sCommand.empty() && nFirst < argc && argv[nFirst][0] != '-')
            sMessage = std::string("unknown command ") + argv[nFirst];
        return UsageError(sCommand, sMessage);
    }

    // A file size limit makes writes fail (EFBIG) instead of ending the
    // program, so that a failed import can still be undone.
    signal(SIGXFSZ, SIG_IGN);
    // Reached only when a command is about to run: help, version and usage errors have already
    // returned. The handlers and hooks have to be in place before the first Run call below, since
    // that is where files are written.
    InstallInterruptCleanup();
    InstallMessageHook();
#if defined(GIFIMPORT_FAULT_HOOK)
    InstallFaultHook();
#endif
    if (pImport->parsed()) {
        // Empty means that --size was not given, because CheckSize refuses a text without an x.
        // "--size 0x0" therefore still sets fSize, with both numbers 0.
        if (!sSize.empty()) {
            import.fSize = true;
            SplitSize(sSize, &import.nWidth, &import.nHeight);
        }
        return FinishStandardOutput(RunImport(import), false);
    }
    if (pEmbed->parsed())
        return FinishStandardOutput(RunImport(embed), false);
    if (pDump->parsed())
        return FinishStandardOutput(RunDump(dump), false);
    // Only "-" makes standard output the OUTPUT whose failure RunExtract reports itself. With a
    // named file a failed write to standard output has not been reported yet, so the final check
    // must print it. The same holds for render.
    if (pExtract->parsed())
        return FinishStandardOutput(RunExtract(extract), extract.sOutput == "-");
    if (pRender->parsed())
        return FinishStandardOutput(RunRender(render), render.sOutput == "-");
    if (pInfo->parsed()) {
        info.fDecode = !fNoDecode;
        return FinishStandardOutput(RunInfo(info), false);
    }
    if (pCompletion->parsed()) {
        // The app can be read after the parse, and it holds every command's options here because
        // fAll was true.
        fputs(BashCompletion(app).c_str(), stdout);
        return FinishStandardOutput(EXIT_OK, false);
    }
    // Only batch is left, as one command is required and the others have returned above. A new
    // command needs its own test before this line, or it would run as a batch with no inputs.
    return FinishStandardOutput(RunBatch(batch), false);
}

}  // namespace gifimport

int main(int argc, char** argv)
{
    // Exceptions from defining the options or running a command end here as one line and
    // EXIT_FAILED; those from the parse itself are handled in Main.
    try {
        return gifimport::Main(argc, argv);
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base class, to give a plain message. The text is
        // fixed, so no string has to be built when memory has run out.
        fprintf(stderr, "gifimport: out of memory\n");
    } catch (const std::exception& e) {
        fprintf(stderr, "gifimport: %s\n", e.what());
    }
    return gifimport::EXIT_FAILED;
}
