// The command line of gifimport: exit codes, help, usage errors and the
// messages of failed imports.
#include <string>
#include <vector>

#include "testing/gif_writer/gif_writer.h"
#include "tests/support/host_fixture.h"
#include "tests/tools/tool_support.h"

namespace {

class CliTest : public HostTest {};

TEST_F(CliTest, UsageErrorsExitWithTwoAndSayWhy)
{
    std::string sGif = WriteScratch("a.gif", SimpleGif(2, 2, {0, 1, 2, 3}));
    struct Row {
        std::vector<std::string> args;
        std::string sErr;
    } rows[] = {
        {{}, "no command"},
        {{"frobnicate"}, "unknown command frobnicate"},
        {{"import", sGif}, "expected INPUT and OUTPUT"},
        {{"import", "--size", "12", sGif, Path("o.rec")}, "--size takes WxH"},
        {{"import", "--size"}, "--size needs a value"},
        {{"import", "--bogus", sGif, Path("o.rec")}, "unknown option --bogus"},
        {{"embed", "--size", "1x1", sGif, Path("o.rec")}, "unknown option --size"},
        {{"import", sGif, sGif}, "INPUT and OUTPUT are the same file"},
        {{"dump"}, "expected one RECORDS file"},
        {{"render", "r.rec", "o.png", "--index", "x"}, "--index takes a picture number"},
        {{"extract", "r.rec"}, "expected RECORDS and OUTPUT"},
        {{"info", "a", "b"}, "expected one GIF file"},
        {{"batch", sGif}, "--out DIR is required"},
        {{"batch", "--out", Path("out")}, "expected at least one INPUT"},
        {{"batch", "--jobs", "0", "--out", Path("out"), sGif}, "--jobs takes a number"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sErr);
        ToolRun run = RunTool(m_sDir, row.args);
        EXPECT_EQ(run.nExit, 2) << run.sErr;
        EXPECT_TRUE(Contains(run.sErr, row.sErr)) << run.sErr;
    }
    EXPECT_FALSE(FileExists(Path("o.rec")));
    EXPECT_TRUE(BytesEqual(ReadFileBytes(sGif), SimpleGif(2, 2, {0, 1, 2, 3})));  // not emptied as an output
}

TEST_F(CliTest, HelpForEveryCommandWithExamplesAndVersion)
{
    ToolRun run = RunTool(m_sDir, {"--help"});
    EXPECT_EQ(run.nExit, 0);
    for (const char* psz : {"import", "embed", "dump", "extract", "render", "info", "batch"})
        EXPECT_TRUE(Contains(run.sOut, psz)) << psz;
    for (const char* psz : {"import", "embed", "dump", "extract", "render", "info", "batch"}) {
        SCOPED_TRACE(psz);
        ToolRun help = RunTool(m_sDir, {psz, "--help"});
        EXPECT_EQ(help.nExit, 0);
        EXPECT_TRUE(Contains(help.sOut, std::string("usage: gifimport ") + psz)) << help.sOut;
        EXPECT_TRUE(Contains(help.sOut, "examples:")) << help.sOut;
    }
    ToolRun version = RunTool(m_sDir, {"--version"});
    EXPECT_EQ(version.nExit, 0);
    EXPECT_EQ(version.sOut.rfind("gifimport ", 0), 0u) << version.sOut;
    EXPECT_TRUE(Contains(version.sOut, ".")) << version.sOut;
}

TEST_F(CliTest, FailedImportsShowStatusNameAndHint)
{
    std::string sNotGif = WriteScratch("not.gif", {'G', 'I', 'F', '8', '8', 'a', 0, 0, 0, 0, 0, 0, 0});
    struct Row {
        const char* pszName;
        std::vector<std::string> args;
        std::string sErr;
    } rows[] = {
        // A missing input: a host status of package 0x1E00, which the filter
        // reports (STATUS_REPORTED), so the host's message comes first.
        {"missing input", {"import", Path("none.gif"), Path("o.rec")}, "import failed: 0x1E01 VM_ERR_FILE_NOT_FOUND"},
        {"missing input, embed",
         {"embed", Path("none.gif"), Path("o.rec")},
         "embed failed: 0x1E01 VM_ERR_FILE_NOT_FOUND"},
        {"not a GIF", {"import", sNotGif, Path("o.rec")}, "import failed: 0x3610 ERR_GIF_NOT_GIF"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        ToolRun run = RunTool(m_sDir, row.args);
        EXPECT_EQ(run.nExit, 1);
        EXPECT_TRUE(Contains(run.sErr, row.sErr)) << run.sErr;
    }
    ToolRun missing = RunTool(m_sDir, {"import", Path("none.gif"), Path("o.rec")});
    EXPECT_TRUE(Contains(missing.sErr, "returned as 0x9E01, with STATUS_REPORTED")) << missing.sErr;
    EXPECT_TRUE(Contains(missing.sErr, "host message")) << missing.sErr;
}

TEST_F(CliTest, ImportReportsTheDisplaySizeUsed)
{
    std::string sGif = WriteScratch("a.gif", SimpleGif(6, 4, std::vector<uint8_t>(24, 1)));
    struct Row {
        std::vector<std::string> sizeArgs;
        std::string sOut;
    } rows[] = {
        {{}, "display size: 6 x 4"},
        {{"--size", "12x0"}, "display size: 12 x 4"},
        {{"--size=0x0"}, "display size: 6 x 4"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = {"import"};
        args.insert(args.end(), row.sizeArgs.begin(), row.sizeArgs.end());
        args.insert(args.end(), {sGif, Path("o.rec")});
        ToolRun run = RunTool(m_sDir, args);
        EXPECT_EQ(run.nExit, 0) << run.sErr;
        EXPECT_TRUE(Contains(run.sOut, row.sOut)) << run.sOut;
    }
}

}  // namespace
