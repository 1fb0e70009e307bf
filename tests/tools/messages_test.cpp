// What gifimport tells a person who names the wrong file: an input that is
// another kind of file, a GIF given where a records file goes, names with
// control bytes, outputs that cannot work refused before the work, and the
// common options before the command.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/gif_writer/gif_writer.h"
#include "tests/support/host_fixture.h"
#include "tests/tools/tool_support.h"

namespace {

class MessagesTest : public HostTest {
protected:
    std::string Gif() { return WriteScratch("a.gif", SimpleGif(2, 2, {0, 1, 2, 3})); }
};

size_t Lines(const std::string& s)
{
    return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

// An input that is not a GIF is named with its role and what it is, before
// the output is looked at, so that names given the wrong way round leave
// the GIF named as the output alone.
TEST_F(MessagesTest, AnInputOfAnotherKindIsNamedForWhatItIs)
{
    std::string sGif = Gif();
    ASSERT_EQ(RunTool(m_sDir, {"import", "-q", sGif, Path("a.rec")}).nExit, 0);
    struct Row {
        const char* pszName;
        std::vector<uint8_t> bytes;
        const char* pszSays;
    } rows[] = {
        {"records.rec", ReadFileBytes(Path("a.rec")),
         "it is a records file, not a GIF picture (0x3610 ERR_GIF_NOT_GIF)"},
        {"p.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, "it is a PNG picture, not a GIF picture"},
        {"j.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F'}, "it is a JPEG picture, not a GIF picture"},
        {"b.bmp", {'B', 'M', 0x3A, 0, 0, 0, 0, 0}, "it is a BMP picture, not a GIF picture"},
        {"w.webp", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'}, "it is a WebP picture, not a GIF picture"},
        {"e.gif", {}, "it is empty"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        std::string sInput = WriteScratch(row.pszName, row.bytes);
        for (const char* pszCommand : {"import", "embed"}) {
            // The swapped order: the GIF stands where the output goes.
            ToolRun run = RunTool(m_sDir, {pszCommand, sInput, sGif});
            EXPECT_EQ(run.nExit, 1);
            EXPECT_EQ(Lines(run.sErr), 1u) << run.sErr;
            if (row.bytes.empty()) {
                EXPECT_EQ(run.sErr,
                          "gifimport: cannot read input " + sInput + ": it is empty (0x1E03 VM_ERR_END_OF_FILE)\n");
            } else {
                EXPECT_EQ(run.sErr.rfind(std::string("gifimport: cannot ") + pszCommand + " input " + sInput + ": ", 0),
                          0u)
                    << run.sErr;
                EXPECT_TRUE(Contains(run.sErr, row.pszSays)) << run.sErr;
            }
            EXPECT_TRUE(BytesEqual(ReadFileBytes(sGif), SimpleGif(2, 2, {0, 1, 2, 3})));
        }
    }
    // A GIF where a records file goes is said to be one, with the way to
    // look into it.
    for (const char* pszCommand : {"dump", "extract", "render"}) {
        SCOPED_TRACE(pszCommand);
        std::vector<std::string> args = {pszCommand, sGif};
        if (std::string(pszCommand) != "dump")
            args.push_back(Path("out"));
        ToolRun run = RunTool(m_sDir, args);
        EXPECT_EQ(run.nExit, 1);
        EXPECT_EQ(run.sErr, "gifimport: cannot read records file " + sGif +
                                ": it is a GIF picture, not a records file (gifimport info " + sGif +
                                " shows what it holds)\n");
        EXPECT_FALSE(FileExists(Path("out")));
    }
}

// A name holding control bytes keeps every message on one line: they are
// written as \xNN (the JSON keeps the name exact).
TEST_F(MessagesTest, ControlBytesInNamesAreEscaped)
{
    std::string sGif = Gif();
    std::string sOdd = Path("new\nline\x1b[2J.gif");
    ASSERT_TRUE(WriteFileBytes(sOdd, {'G', 'I', 'F', '8', '9', 'a', 0, 0}));
    ToolRun failed = RunTool(m_sDir, {"import", sOdd, Path("o.rec")});
    EXPECT_EQ(failed.nExit, 1);
    EXPECT_EQ(Lines(failed.sErr), 1u) << failed.sErr;
    EXPECT_TRUE(Contains(failed.sErr, "new\\x0Aline\\x1B[2J.gif")) << failed.sErr;
    std::string sOddOut = Path("out\r.rec");
    ToolRun done = RunTool(m_sDir, {"import", sGif, sOddOut});
    ASSERT_EQ(done.nExit, 0) << done.sErr;
    EXPECT_TRUE(Contains(done.sOut, "into " + Path("out\\x0D.rec") + "\n")) << done.sOut;
    ToolRun batch = RunTool(m_sDir, {"batch", "-q", "-o", Path("b"), sOdd});
    EXPECT_EQ(batch.nExit, 1);
    EXPECT_TRUE(Contains(batch.sOut, "failed: " + Path("new\\x0Aline\\x1B[2J.gif") + ": ")) << batch.sOut;
    ToolRun json = RunTool(m_sDir, {"batch", "-q", "--json", "-o", Path("b"), sOdd});
    nlohmann::json doc;
    ASSERT_TRUE(ParseJsonDocument(json.sOut, &doc));
    EXPECT_EQ(doc["files"][0]["input"], sOdd);
}

// What the names alone tell is told before any work: nothing is imported,
// nothing reaches a pipe, no folder named - is made.
TEST_F(MessagesTest, OutputsThatCannotWorkAreRefusedBeforeTheWork)
{
    std::string sGif = Gif();
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    std::string sLong = Path(std::string(259, 'n'));
    struct Row {
        std::vector<std::string> args;
        int nExit;
        std::string sErr;
    } rows[] = {
        {{"import", sGif, ""},
         1,
         "gifimport: cannot create output: the name is empty (0x1E01 VM_ERR_FILE_NOT_FOUND)\n"},
        {{"render", sGif, ""}, 1, ""},
        {{"import", sGif, sLong},
         1,
         "gifimport: cannot create output " + sLong + ": the name is too long (0x1E08 VM_ERR_NAME_TOO_LONG)\n"},
        {{"import", sGif, Path("pipe")},
         1,
         "gifimport: cannot write output " + Path("pipe") +
             ": a bitmap import writes its records and then rewrites two of them, which a pipe or socket cannot "
             "take (embed writes in order) (0x1E11 VM_ERR_NOT_A_FILE)\n"},
        {{"batch", "-o", "-", sGif},
         2,
         "gifimport: cannot create output folder -: batch writes a records file for each input into a folder; "
         "name one\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args.back());
        ToolCall call;
        call.args = row.args;
        bool fTimedOut = false;
        ToolRun run = FinishToolWithin(m_sDir, StartToolCall(m_sDir, call), 5000, &fTimedOut);
        EXPECT_FALSE(fTimedOut);
        EXPECT_EQ(run.nExit, row.nExit) << run.sErr;
        EXPECT_EQ(Lines(run.sErr), 1u) << run.sErr;
        if (!row.sErr.empty()) {
            EXPECT_EQ(run.sErr, row.sErr);
        }
        EXPECT_EQ(run.sOut, "");
    }
    EXPECT_FALSE(FileExists("-"));
    EXPECT_FALSE(FileExists(Path("-")));
}

// A failure names the file at fault: the temporary folder, the output
// folder, an input too large, the output a write failed on.
TEST_F(MessagesTest, FailuresBlameTheFileAtFault)
{
    std::string sGif = Gif();
    ToolCall tmp;
    tmp.args = {"import", sGif, Path("t.rec")};
    tmp.env = {"TMPDIR=" + Path("no-such-folder")};
    ToolRun run = RunToolCall(m_sDir, tmp);
    EXPECT_EQ(run.nExit, 1);
    EXPECT_EQ(run.sErr, "gifimport: cannot create the pixel file in the temporary folder " + Path("no-such-folder") +
                            ": no such folder (0x1E01 VM_ERR_FILE_NOT_FOUND)\n");

    std::string sHuge = WriteScratch("huge.gif", {'G', 'I', 'F', '8', '9', 'a'});
    ASSERT_EQ(truncate(sHuge.c_str(), 5LL << 30), 0);
    run = RunTool(m_sDir, {"import", sHuge, Path("h.rec")});
    unlink(sHuge.c_str());
    EXPECT_EQ(run.sErr, "gifimport: cannot read input " + sHuge +
                            ": it is 5368709120 bytes, more than the 4 GiB - 1 the host opens (0x1E07 "
                            "VM_ERR_FILE_TOO_LARGE)\n");

    // A picture larger than a stream's buffer, extracted to a full device.
    std::vector<uint8_t> indices(200 * 200);
    for (size_t k = 0; k < indices.size(); ++k)
        indices[k] = static_cast<uint8_t>((k * 2654435761u & 0xFFFFFFFFu) >> 30);  // 4 colours
    ASSERT_EQ(RunTool(m_sDir, {"embed", WriteScratch("b.gif", SimpleGif(200, 200, indices)), Path("e.rec")}).nExit, 0);
    if (access("/dev/full", W_OK) == 0) {
        run = RunTool(m_sDir, {"extract", Path("e.rec"), "/dev/full"});
        EXPECT_EQ(run.nExit, 1);
        EXPECT_EQ(run.sErr,
                  "gifimport: cannot write output /dev/full: no space left on the device (0x1E05 "
                  "VM_ERR_DISK_FULL)\n");
    }

    // An output folder the user may not write, with batch.
    ToolCall batch;
    batch.args = {"batch", "-q", "-o", Path("ro"), sGif};
    std::string sWhyNot = PrepareRunAsNobody(m_sDir, &batch);
    if (sWhyNot.empty()) {
        ASSERT_EQ(mkdir(Path("ro").c_str(), 0555), 0);
        run = RunToolCall(m_sDir, batch);
        EXPECT_EQ(run.nExit, 1);
        EXPECT_TRUE(Contains(run.sOut, "failed: " + sGif + ": cannot create output " + Path("ro") +
                                           "/a.rec: permission denied (0x1E02 VM_ERR_ACCESS_DENIED)\n"))
            << run.sOut;
    }
}

// -q and -v may come before the command as after it.
TEST_F(MessagesTest, CommonOptionsBeforeTheCommand)
{
    std::string sGif = Gif();
    ToolRun quiet = RunTool(m_sDir, {"-q", "import", sGif, Path("q.rec")});
    EXPECT_EQ(quiet.nExit, 0) << quiet.sErr;
    EXPECT_EQ(quiet.sOut, "");
    ToolRun verbose =
        RunTool(m_sDir, {"--verbose", "import", "--size", "4x4", WriteScratch("bad.gif", {'x'}), Path("v.rec")});
    EXPECT_EQ(verbose.nExit, 1);
    EXPECT_TRUE(Contains(verbose.sErr, "gifimport: note: status returned as")) << verbose.sErr;
    ToolRun none = RunTool(m_sDir, {"-q"});
    EXPECT_EQ(none.nExit, 2);
    EXPECT_TRUE(Contains(none.sErr, "gifimport: no command given")) << none.sErr;
}

}  // namespace
