// The command line of gifimport: exit codes, help, usage errors and the
// messages of failed imports.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "giffilter/velmora/velmora.h"
#include "testing/gif_writer/gif_writer.h"
#include "tests/support/host_fixture.h"
#include "tests/tools/tool_support.h"

namespace {

// Turns a null text into an empty string, since building a std::string from a null pointer is
// undefined. The test of the cut GIF uses it to put the host's own wording into the expected line.
std::string StatusText(Status nStatus)
{
    const char* psz = VmStatusText(nStatus);
    return psz != nullptr ? psz : "";
}

// Adds nothing to HostTest; it gives these tests a suite name of their own, with the same scratch
// folder and the same check for held resources after each test.
class CliTest : public HostTest {};

TEST_F(CliTest, UsageErrorsExitWithTwoAndSayWhy)
{
    std::string sGif = WriteScratch("a.gif", SimpleGif(2, 2, {0, 1, 2, 3}));
    // sErr is a fragment that the message must contain, not the whole text. Several rows name
    // files that do not exist, such as r.rec, so the arguments have to be checked before any file
    // is opened; otherwise the run would end with 1 instead of 2.
    struct Row {
        std::vector<std::string> args;
        std::string sErr;
    } rows[] = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command frobnicate"},
        {{"import", sGif}, "OUTPUT is required"},
        {{"import", "--size", "12", sGif, Path("o.rec")}, "--size takes WxH"},
        {{"import", "--size"}, "--size"},
        {{"import", "--bogus", sGif, Path("o.rec")}, "--bogus"},
        {{"embed", "--size", "1x1", sGif, Path("o.rec")}, "--size"},
        {{"dump"}, "RECORDS is required"},
        {{"render", "r.rec", "o.png", "--index", "x"}, "--index"},
        {{"extract", "r.rec"}, "OUTPUT is required"},
        {{"dump", "a", "b"}, "b"},
        {{"info"}, "GIF is required"},
        {{"batch", sGif}, "--out is required"},
        {{"batch", "--out", Path("out")}, "INPUT is required"},
        {{"batch", "--jobs", "0", "--out", Path("out"), sGif}, "--jobs"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sErr);
        ToolRun run = RunTool(m_sDir, row.args);
        EXPECT_EQ(run.nExit, 2) << run.sErr;
        // rfind with position 0 can match only at the start, so this tests for a prefix without
        // searching the rest of the text. The same idiom is used below.
        EXPECT_EQ(run.sErr.rfind("gifimport: ", 0), 0u) << run.sErr;
        EXPECT_TRUE(Contains(run.sErr, row.sErr)) << run.sErr;
        EXPECT_TRUE(Contains(run.sErr, "--help")) << run.sErr;
    }
    // The refused import and embed commands all name o.rec, so this shows that none of them got as
    // far as creating its output.
    EXPECT_FALSE(FileExists(Path("o.rec")));
    // The input named as the output too is refused before it is emptied.
    ToolRun same = RunTool(m_sDir, {"import", sGif, sGif});
    // The command line is well formed, so this counts as a failed run (1) and not as a usage error
    // (2).
    EXPECT_EQ(same.nExit, 1);
    EXPECT_TRUE(Contains(same.sErr, "it is the input file itself")) << same.sErr;
    EXPECT_TRUE(BytesEqual(ReadFileBytes(sGif), SimpleGif(2, 2, {0, 1, 2, 3})));
}

// One parser for every command: "--" ends the options, --opt=value and
// --opt value, the short forms, and options after the files.
TEST_F(CliTest, OptionsFollowTheUsualConventions)
{
    // 24 pixels fill the 6 x 4 image, all with index 1.
    std::string sGif = WriteScratch("a.gif", SimpleGif(6, 4, std::vector<uint8_t>(24, 1)));
    std::string sDash = WriteScratch("-odd.gif", SimpleGif(6, 4, std::vector<uint8_t>(24, 1)));
    ToolRun dashed = RunTool(m_sDir, {"import", "--size=12x0", "--", sDash, Path("o1.rec")});
    EXPECT_EQ(dashed.nExit, 0) << dashed.sErr;
    // A zero side keeps the image's own measure: 12x0 on a 6 x 4 image gives 12 x 4.
    EXPECT_TRUE(Contains(dashed.sOut, "display size: 12 x 4")) << dashed.sOut;
    ToolRun quiet = RunTool(m_sDir, {"import", "-q", sGif, Path("o2.rec")});
    EXPECT_EQ(quiet.nExit, 0) << quiet.sErr;
    EXPECT_TRUE(quiet.sOut.empty()) << quiet.sOut;
    // Reads the o2.rec that the quiet import above wrote, so the order of these two runs matters.
    // Index 0 is given in the --opt=value form here.
    ToolRun render = RunTool(m_sDir, {"render", Path("o2.rec"), Path("o2.png"), "--index=0"});
    EXPECT_EQ(render.nExit, 0) << render.sErr;
    ToolRun batch = RunTool(m_sDir, {"batch", "-j", "2", "-o", Path("out"), "-q", "--", sDash});
    EXPECT_EQ(batch.nExit, 0) << batch.sErr << batch.sOut;
    // The output takes the input's name with .gif replaced by .rec, the leading dash included.
    EXPECT_TRUE(FileExists(Path("out/-odd.rec")));
}

TEST_F(CliTest, HelpForEveryCommandWithExamplesAndVersion)
{
    ToolRun run = RunTool(m_sDir, {"--help"});
    EXPECT_EQ(run.nExit, 0);
    for (const char* psz : {"import", "embed", "dump", "extract", "render", "info", "batch"})
        EXPECT_TRUE(Contains(run.sOut, psz)) << psz;
    // Help that was asked for is a success: it goes to standard output with exit code 0, unlike
    // the hint in a usage error, which goes to standard error with 2.
    for (const char* psz : {"import", "embed", "dump", "extract", "render", "info", "batch"}) {
        SCOPED_TRACE(psz);
        ToolRun help = RunTool(m_sDir, {psz, "--help"});
        EXPECT_EQ(help.nExit, 0);
        EXPECT_TRUE(Contains(help.sOut, std::string("Usage: gifimport ") + psz)) << help.sOut;
        EXPECT_TRUE(Contains(help.sOut, "examples:")) << help.sOut;
        ToolRun shortHelp = RunTool(m_sDir, {psz, "-h"});
        EXPECT_EQ(shortHelp.sOut, help.sOut);
    }
    ToolRun version = RunTool(m_sDir, {"--version"});
    EXPECT_EQ(version.nExit, 0);
    // Checks just the program name and a dot, so the test need not change with each new version
    // number.
    EXPECT_EQ(version.sOut.rfind("gifimport ", 0), 0u) << version.sOut;
    EXPECT_TRUE(Contains(version.sOut, ".")) << version.sOut;
}

// One line per failure, naming the file and its role and saying why; the
// host's messages and the status bits only with --verbose.
TEST_F(CliTest, FailuresAreOneLineNamingTheFileAndItsRole)
{
    std::string sGif = WriteScratch("a.gif", SimpleGif(2, 2, {0, 1, 2, 3}));
    // Thirteen bytes, the length of a GIF's signature and screen descriptor together, so the file
    // is refused for its version "88a" and not for being too short.
    std::string sNotGif = WriteScratch("not.gif", {'G', 'I', 'F', '8', '8', 'a', 0, 0, 0, 0, 0, 0, 0});
    std::string sRec = Path("o.rec");
    // Makes the records file that the render row reads. Without it that row would fail on its
    // input and not on the missing output folder.
    ASSERT_EQ(RunTool(m_sDir, {"import", sGif, sRec}).nExit, 0);
    // sErr is the expected beginning of the message. Some rows stop early, after the status number
    // or before the reason, and leave the remainder unchecked.
    struct Row {
        const char* pszName;
        std::vector<std::string> args;
        std::string sErr;
    } rows[] = {
        {"missing input",
         {"import", Path("none.gif"), Path("n.rec")},
         "gifimport: cannot open input " + Path("none.gif") + ": no such file (0x1E01 VM_ERR_FILE_NOT_FOUND)"},
        {"missing input, embed",
         {"embed", Path("none.gif"), Path("n.rec")},
         "gifimport: cannot open input " + Path("none.gif") + ": no such file (0x1E01 VM_ERR_FILE_NOT_FOUND)"},
        {"input is a folder",
         {"import", m_sDir, Path("n.rec")},
         "gifimport: cannot open input " + m_sDir + ": it is a folder (0x1E0F VM_ERR_IS_FOLDER)"},
        {"output folder missing",
         {"import", sGif, Path("nodir/out.rec")},
         "gifimport: cannot create output " + Path("nodir/out.rec") +
             ": no such folder (0x1E01 VM_ERR_FILE_NOT_FOUND)"},
        {"append to a missing output",
         {"import", "--append", sGif, Path("n.rec")},
         "gifimport: cannot open output to append to " + Path("n.rec") + ": no such file (0x1E01"},
        {"not a GIF",
         {"import", sNotGif, Path("n.rec")},
         "gifimport: cannot import " + sNotGif + " into " + Path("n.rec") + ": "},
        {"render into a missing folder",
         {"render", sRec, Path("nodir/o.png")},
         "gifimport: cannot create output " + Path("nodir/o.png") + ": no such folder (0x1E01"},
        {"dump of a missing file",
         {"dump", Path("none.rec")},
         "gifimport: cannot open records file " + Path("none.rec") + ": no such file (0x1E01"},
        {"extract of a missing file",
         {"extract", Path("none.rec"), Path("x.gif")},
         "gifimport: cannot open records file " + Path("none.rec") + ": no such file (0x1E01"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        ToolRun run = RunTool(m_sDir, row.args);
        EXPECT_EQ(run.nExit, 1);
        EXPECT_EQ(run.sErr.rfind(row.sErr, 0), 0u) << run.sErr;
        // One newline means one line, its own ending included.
        EXPECT_EQ(std::count(run.sErr.begin(), run.sErr.end(), '\n'), 1) << run.sErr;
        EXPECT_FALSE(Contains(run.sErr, "host message")) << run.sErr;
        // Checked after every row because the rows share this name. The append row in particular
        // relies on n.rec being absent, so a file left by an earlier row would change its result.
        EXPECT_FALSE(FileExists(Path("n.rec")));
    }
    // The table row for this file stops before the reason; this run checks the status at the end
    // of the line.
    ToolRun notGif = RunTool(m_sDir, {"import", sNotGif, Path("n.rec")});
    EXPECT_TRUE(Contains(notGif.sErr, "(0x3610 ERR_GIF_NOT_GIF)\n")) << notGif.sErr;
    // A GIF cut short: the host reports the short read itself.
    std::vector<uint8_t> cut = SimpleGif(2, 2, {0, 1, 2, 3});
    // Twenty bytes keep the 13 of signature and screen descriptor, so the file passes as a GIF and
    // the data run out later.
    cut.resize(20);
    std::string sCut = WriteScratch("cut.gif", cut);
    ToolRun quiet = RunTool(m_sDir, {"import", sCut, Path("n.rec")});
    // Compared as a whole, so neither a host message nor a second line can slip in without
    // --verbose.
    EXPECT_EQ(quiet.sErr, "gifimport: cannot read input " + sCut + ": " + StatusText(VM_ERR_END_OF_FILE) +
                              " (0x1E03 VM_ERR_END_OF_FILE)\n");
    ToolRun verbose = RunTool(m_sDir, {"import", "-v", sCut, Path("n.rec")});
    EXPECT_EQ(verbose.nExit, 1);
    // Verbose output must begin with exactly the quiet line and add its details after it.
    EXPECT_EQ(verbose.sErr.rfind(quiet.sErr, 0), 0u) << verbose.sErr;
    EXPECT_TRUE(Contains(verbose.sErr, "host message: ")) << verbose.sErr;
    // 0x9E03 is 0x1E03 with bit 0x8000 set. The one-line message shows the status without that
    // bit; the verbose text shows the value as it was returned.
    EXPECT_TRUE(Contains(verbose.sErr, "status returned as 0x9E03, with STATUS_REPORTED")) << verbose.sErr;
}

TEST_F(CliTest, ImportReportsTheDisplaySizeUsed)
{
    std::string sGif = WriteScratch("a.gif", SimpleGif(6, 4, std::vector<uint8_t>(24, 1)));
    // A zero stands for the image's own side, so 0x0 gives the same 6 x 4 as no option at all,
    // while 12x0 changes the width alone.
    struct Row {
        std::vector<std::string> sizeArgs;
        std::string sOut;
    } rows[] = {
        {{}, "display size: 6 x 4"},
        {{"--size", "12x0"}, "display size: 12 x 4"},
        {{"--size=0x0"}, "display size: 6 x 4"},
    };
    for (const Row& row : rows) {
        // The options go between the command and the files. All rows write the same o.rec, so from
        // the second row on the import also has to replace an existing file.
        std::vector<std::string> args = {"import"};
        args.insert(args.end(), row.sizeArgs.begin(), row.sizeArgs.end());
        args.insert(args.end(), {sGif, Path("o.rec")});
        ToolRun run = RunTool(m_sDir, args);
        EXPECT_EQ(run.nExit, 0) << run.sErr;
        EXPECT_TRUE(Contains(run.sOut, row.sOut)) << run.sOut;
    }
}

// A write of standard output that fails (a full disk) fails the run with
// one line, for every command that writes its results there: listings,
// JSON, the lines of a success, help and version. extract and render name
// their output "-". A report longer than one buffer fails once, not at
// each buffer.
TEST_F(CliTest, AFailedWriteOfStandardOutputFailsTheRun)
{
    // On Linux every write to this device fails with "no space left", which stands in for a full
    // disk. Systems without it skip the test.
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    std::string sGif = WriteScratch("a.gif", SimpleGif(2, 2, {0, 1, 2, 3}));
    // The screen flags 0x87 announce a global colour table of 2^(7+1) = 256 entries, matching the
    // table written next. Listing them all with --colors is what makes the JSON report longer than
    // one buffer.
    std::string sBig = WriteScratch("big.gif", GifWriter()
                                                   .Header()
                                                   .Screen(2, 1, 0x87)
                                                   .ColorTable(256)
                                                   .Image(0, 0, 2, 1, 0x00)
                                                   .ImageData({0, 1}, 8)
                                                   .Trailer()
                                                   .Bytes());
    // Both files are made with a working standard output first. The dump and render rows need
    // bitmap records, and the extract row needs an embedded GIF.
    ASSERT_EQ(RunTool(m_sDir, {"import", sGif, Path("a.rec")}).nExit, 0);
    ASSERT_EQ(RunTool(m_sDir, {"embed", sGif, Path("e.rec")}).nExit, 0);
    const std::string sStdout = "cannot write standard output";
    struct Row {
        std::vector<std::string> args;
        std::string sWhat;
    } rows[] = {
        {{"info", sGif}, sStdout},
        {{"info", "--json", sGif}, sStdout},
        {{"info", "--no-decode", sGif}, sStdout},
        {{"info", "--json", "--colors", sBig}, sStdout},
        {{"dump", Path("a.rec")}, sStdout},
        {{"dump", "--json", Path("a.rec")}, sStdout},
        {{"import", sGif, Path("i.rec")}, sStdout},
        {{"embed", sGif, Path("i.rec")}, sStdout},
        {{"batch", "-q", "-o", Path("b1"), sGif}, sStdout},
        {{"batch", "--json", "-o", Path("b2"), sGif}, sStdout},
        {{"--help"}, sStdout},
        {{"info", "--help"}, sStdout},
        {{"--version"}, sStdout},
        {{"extract", Path("e.rec"), "-"}, "cannot write output -"},
        {{"render", Path("a.rec"), "-"}, "cannot write output -"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args.back());
        ToolCall call;
        call.args = row.args;
        // Sends the tool's standard output to the full device, while standard error is still
        // captured for the check below.
        call.sStdout = "/dev/full";
        ToolRun run = RunToolCall(m_sDir, call);
        EXPECT_EQ(run.nExit, 1);
        // Equality with the whole text rules out a second message from a later flush. Even --help
        // and --version must report the failure and exit with 1.
        EXPECT_EQ(run.sErr, "gifimport: " + row.sWhat + ": no space left on the device (0x1E05 VM_ERR_DISK_FULL)\n");
    }
}

}  // namespace
