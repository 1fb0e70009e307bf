// What gifimport does to its outputs when something fails: a new output
// appears only complete, an existing one stays whole, an appended-to one is
// cut back to exactly its old bytes, and a device is written to, never
// removed or replaced. Failures come from the GIF, from a file size limit,
// from /dev/full and from the stand-in host failing each call in turn.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/gif_writer/gif_writer.h"
#include "tests/support/host_fixture.h"
#include "tests/tools/tool_support.h"

namespace fs = std::filesystem;

namespace {

class OutputSafetyTest : public HostTest {
protected:
    std::vector<uint8_t> Gif() const
    {
        std::vector<uint8_t> indices(40 * 30);
        for (size_t k = 0; k < indices.size(); ++k)
            indices[k] = static_cast<uint8_t>(k * 7 / 3 % 4);
        return SimpleGif(40, 30, indices);
    }

    // A device that refuses every write: a node of its own in the scratch
    // folder when the tests may make one (as the superuser), so that a
    // program that wrongly removes its output cannot take the system's
    // /dev/full with it; else /dev/full itself.
    std::string FullDevice() const
    {
        std::string sNode = Path("full");
        if (mknod(sNode.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
            int fd = open(sNode.c_str(), O_WRONLY);
            if (fd >= 0) {
                close(fd);
                return sNode;
            }
            unlink(sNode.c_str());
        }
        return "/dev/full";
    }

    // Names in the scratch folder other than the test's own files: the
    // temporary files an output leaves behind.
    std::vector<std::string> Leftovers() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(m_sDir)) {
            std::string sName = entry.path().filename().string();
            if (sName.rfind(".gifimport-", 0) == 0)
                found.push_back(sName);
        }
        return found;
    }
};

TEST_F(OutputSafetyTest, FailedImportLeavesNoNewOutputAndAnOldOneWhole)
{
    std::string sBad = WriteScratch("bad.gif", {'G', 'I', 'F', '8', '8', 'a', 0, 0, 0, 0, 0, 0, 0});
    std::vector<uint8_t> cut = Gif();
    cut.resize(cut.size() - 6);
    std::string sCut = WriteScratch("cut.gif", cut);
    for (const char* pszCommand : {"import", "embed"}) {
        SCOPED_TRACE(pszCommand);
        const std::string& sInput = std::string(pszCommand) == "import" ? sCut : sBad;
        ToolRun fresh = RunTool(m_sDir, {pszCommand, sInput, Path("new.rec")});
        EXPECT_EQ(fresh.nExit, 1);
        EXPECT_FALSE(FileExists(Path("new.rec")));
        std::vector<uint8_t> old = {1, 0, 3, 4, 5};  // a records file's leading word, and more
        std::string sOld = WriteScratch("old.rec", old);
        chmod(sOld.c_str(), 0640);
        ToolRun over = RunTool(m_sDir, {pszCommand, sInput, sOld});
        EXPECT_EQ(over.nExit, 1);
        EXPECT_TRUE(BytesEqual(ReadFileBytes(sOld), old));
        // A successful import replaces it and keeps its permissions.
        ASSERT_EQ(RunTool(m_sDir, {pszCommand, WriteScratch("good.gif", Gif()), sOld}).nExit, 0);
        EXPECT_GT(ReadFileBytes(sOld).size(), old.size());
        struct stat st = {};
        ASSERT_EQ(stat(sOld.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        // --keep-partial keeps what the filter wrote, as its contract leaves
        // it, beside the output. (An embedding import of a file that is no
        // GIF writes nothing.)
        ToolRun kept = RunTool(m_sDir, {pszCommand, "--keep-partial", sInput, Path("kept.rec")});
        EXPECT_EQ(kept.nExit, 1);
        std::vector<uint8_t> partial = ReadFileBytes(Path("kept.rec.partial"));
        EXPECT_FALSE(FileExists(Path("kept.rec")));
        if (std::string(pszCommand) == "import") {
            EXPECT_TRUE(partial.size() == 68 && partial[0] == 1) << partial.size();  // the placeholders
        } else {
            EXPECT_FALSE(FileExists(Path("kept.rec.partial")));
        }
        fs::remove(Path("kept.rec.partial"));
    }
    EXPECT_TRUE(Leftovers().empty());
}

// A new output is written unnamed (or under a temporary name on a memory
// file system) and named only when whole: in a folder on disk and in one
// in memory the folder holds exactly the finished outputs, with the mode a
// new file gets, and the same bytes in both.
TEST_F(OutputSafetyTest, NewOutputsAppearWholeOnDiskAndInMemory)
{
    std::string sGood = WriteScratch("good.gif", Gif());
    std::vector<uint8_t> cut = Gif();
    cut.resize(cut.size() - 6);
    std::string sCut = WriteScratch("cut.gif", cut);
    std::vector<std::string> folders = {Path("out")};
    // The memory file system's usual folder, when there is one.
    std::string sTemplate = "/dev/shm/gifimport-test-XXXXXX";
    std::vector<char> memory(sTemplate.begin(), sTemplate.end());
    memory.push_back('\0');
    if (mkdtemp(memory.data()) != nullptr)
        folders.emplace_back(memory.data());
    ASSERT_TRUE(fs::create_directory(folders[0]));
    const mode_t nMask = umask(0);
    umask(nMask);
    std::vector<uint8_t> first;
    for (const std::string& sFolder : folders) {
        SCOPED_TRACE(sFolder);
        EXPECT_EQ(RunTool(m_sDir, {"import", sCut, sFolder + "/cut.rec"}).nExit, 1);
        EXPECT_EQ(RunTool(m_sDir, {"import", "--keep-partial", sCut, sFolder + "/kept.rec"}).nExit, 1);
        ASSERT_EQ(RunTool(m_sDir, {"import", sGood, sFolder + "/good.rec"}).nExit, 0);
        ToolRun batch = RunTool(m_sDir, {"batch", "--jobs", "2", "--quiet", "--out", sFolder + "/b", sGood, sCut});
        EXPECT_EQ(batch.nExit, 1) << batch.sOut;
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(sFolder))
            names.push_back(fs::relative(entry.path(), sFolder).string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"b", "b/good.rec", "good.rec", "kept.rec.partial"}));
        std::vector<uint8_t> got = ReadFileBytes(sFolder + "/good.rec");
        EXPECT_TRUE(BytesEqual(ReadFileBytes(sFolder + "/b/good.rec"), got));
        EXPECT_EQ(ReadFileBytes(sFolder + "/kept.rec.partial").size(), 68u);
        if (first.empty())
            first = got;
        EXPECT_TRUE(BytesEqual(got, first));
        struct stat st = {};
        ASSERT_EQ(stat((sFolder + "/good.rec").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666u & ~nMask);
    }
    if (folders.size() > 1) {
        std::error_code ec;
        fs::remove_all(folders[1], ec);
    }
}

// Every way an appending import can fail leaves the file with exactly its
// old bytes; the import that succeeds appends what one import gives.
TEST_F(OutputSafetyTest, FailedAppendCutsTheFileBackToItsOldBytes)
{
    std::string sGif = WriteScratch("in.gif", Gif());
    for (const char* pszCommand : {"import", "embed"}) {
        SCOPED_TRACE(pszCommand);
        std::string sRec = Path("album.rec");
        ASSERT_EQ(RunTool(m_sDir, {"import", sGif, sRec}).nExit, 0);
        const std::vector<uint8_t> before = ReadFileBytes(sRec);
        ASSERT_EQ(RunTool(m_sDir, {pszCommand, "--append", sGif, sRec}).nExit, 0);
        const std::vector<uint8_t> after = ReadFileBytes(sRec);
        ASSERT_GT(after.size(), before.size());
        ASSERT_TRUE(WriteFileBytes(sRec, before));

        // fExact: a success must give exactly what one import gives (a
        // failure the filter leaves unexamined by its contract, such as a
        // pad byte's write, may give other bytes after the old ones).
        auto check = [&](const ToolRun& run, const std::string& sHow, bool fExact) {
            SCOPED_TRACE(sHow);
            if (run.nExit == 0) {
                std::vector<uint8_t> got = ReadFileBytes(sRec);
                if (fExact) {
                    EXPECT_TRUE(BytesEqual(got, after));
                } else {
                    EXPECT_TRUE(got.size() > before.size() &&
                                BytesEqual(std::vector<uint8_t>(got.begin(), got.begin() + before.size()), before));
                }
            } else {
                EXPECT_EQ(run.nExit, 1) << run.sErr;
                EXPECT_EQ(run.sErr.rfind("gifimport: ", 0), 0u) << run.sErr;
                EXPECT_TRUE(BytesEqual(ReadFileBytes(sRec), before)) << run.sErr;
            }
            EXPECT_TRUE(WriteFileBytes(sRec, before));
        };
        // A file size limit at every size from the old length to the new.
        size_t nStep = std::max<size_t>(1, (after.size() - before.size()) / 97);
        for (size_t n = before.size(); n <= after.size(); n += nStep) {
            ToolCall call;
            call.args = {pszCommand, "--append", sGif, sRec};
            call.nFileSizeLimit = static_cast<long long>(n);
            ToolRun run = RunToolCall(m_sDir, call);
            if (n < after.size()) {
                EXPECT_EQ(run.nExit, 1) << "limit " << n;
            }
            check(run, "limit " + std::to_string(n), true);
        }
        // The stand-in host failing each of its calls in turn.
        bool fSucceeded = false;
        for (unsigned n = 1; n < 400 && !fSucceeded; ++n) {
            ToolCall call;
            call.sProgram = FaultHookPath();
            call.args = {pszCommand, "--append", sGif, sRec};
            call.env = {"GIFIMPORT_FAIL_CALL=" + std::to_string(n)};
            ToolRun run = RunToolCall(m_sDir, call);
            fSucceeded = run.nExit == 0;
            check(run, "host call " + std::to_string(n), false);
        }
        EXPECT_TRUE(fSucceeded);
        fs::remove(sRec);
    }
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(OutputSafetyTest, NewOutputUnderAFileSizeLimitIsAllOrNothing)
{
    std::string sGif = WriteScratch("in.gif", Gif());
    std::vector<uint8_t> old = {1, 0, 9};  // a records file's leading word, and more
    for (long long n : {0LL, 2LL, 100LL, 1000LL}) {
        SCOPED_TRACE(n);
        std::string sOld = WriteScratch("old.rec", old);
        ToolCall call;
        call.args = {"import", sGif, sOld};
        call.nFileSizeLimit = n;
        ToolRun run = RunToolCall(m_sDir, call);
        EXPECT_EQ(run.nExit, 1);
        EXPECT_TRUE(BytesEqual(ReadFileBytes(sOld), old));
        // The limit holds for the captured stderr too: its start is there.
        if (n >= 100) {
            EXPECT_EQ(run.sErr.rfind("gifimport: cannot write output", 0), 0u) << run.sErr;
        }
    }
    EXPECT_TRUE(Leftovers().empty());
}

// extract and render replace a regular file only with a complete one, and
// write to a device without removing it.
TEST_F(OutputSafetyTest, ExtractAndRenderNeverLoseAnExistingOutput)
{
    std::string sGif = WriteScratch("in.gif", Gif());
    ASSERT_EQ(RunTool(m_sDir, {"import", sGif, Path("bitmap.rec")}).nExit, 0);
    ASSERT_EQ(RunTool(m_sDir, {"embed", sGif, Path("embedded.rec")}).nExit, 0);
    struct Row {
        const char* pszCommand;
        std::string sRecords;
    } rows[] = {{"extract", Path("embedded.rec")}, {"render", Path("bitmap.rec")}, {"render", Path("embedded.rec")}};
    const std::string sFull = FullDevice();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.pszCommand) + " " + row.sRecords);
        // The start of what the command writes, so that it may be replaced.
        std::vector<uint8_t> old = {'G', 'I', 'F', '8', '9', 'a'};
        if (std::string(row.pszCommand) == "render")
            old = {0x89, 'P', 'N', 'G'};
        std::string sOut = WriteScratch("out.bin", old);
        ToolCall call;
        call.args = {row.pszCommand, row.sRecords, sOut};
        call.nFileSizeLimit = 100;
        ToolRun run = RunToolCall(m_sDir, call);
        EXPECT_EQ(run.nExit, 1);
        EXPECT_EQ(run.sErr.rfind("gifimport: cannot", 0), 0u) << run.sErr;
        EXPECT_TRUE(BytesEqual(ReadFileBytes(sOut), old));

        ToolRun full = RunTool(m_sDir, {row.pszCommand, row.sRecords, sFull});
        EXPECT_EQ(full.nExit, 1);
        EXPECT_TRUE(Contains(full.sErr, "cannot write output " + sFull + ": no space left on the device")) << full.sErr;
        struct stat st = {};
        ASSERT_EQ(stat(sFull.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));

        ToolRun good = RunTool(m_sDir, {row.pszCommand, row.sRecords, sOut});
        EXPECT_EQ(good.nExit, 0) << good.sErr;
        EXPECT_GT(ReadFileBytes(sOut).size(), old.size());
    }
    ToolRun import = RunTool(m_sDir, {"import", sGif, sFull});
    EXPECT_EQ(import.nExit, 1);
    struct stat st = {};
    ASSERT_EQ(stat(sFull.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(OutputSafetyTest, StandardInputAndOutputAsDash)
{
    std::string sGif = WriteScratch("in.gif", Gif());
    ASSERT_EQ(RunTool(m_sDir, {"import", sGif, Path("want.rec")}).nExit, 0);
    ASSERT_EQ(RunTool(m_sDir, {"embed", sGif, Path("embedded.rec")}).nExit, 0);
    ASSERT_EQ(RunTool(m_sDir, {"render", Path("want.rec"), Path("want.png")}).nExit, 0);
    ToolCall import;
    import.args = {"import", "-", Path("got.rec")};
    import.sStdin = sGif;
    ToolRun run = RunToolCall(m_sDir, import);
    EXPECT_EQ(run.nExit, 0) << run.sErr;
    EXPECT_TRUE(BytesEqual(ReadFileBytes(Path("got.rec")), ReadFileBytes(Path("want.rec"))));

    ToolCall dump;
    dump.args = {"dump", "-"};
    dump.sStdin = Path("want.rec");
    ToolRun dumped = RunToolCall(m_sDir, dump);
    EXPECT_EQ(dumped.nExit, 0) << dumped.sErr;
    EXPECT_TRUE(Contains(dumped.sOut, "BitmapHeaderRecord")) << dumped.sOut;

    ToolRun png = RunTool(m_sDir, {"render", Path("want.rec"), "-"});
    EXPECT_EQ(png.nExit, 0) << png.sErr;
    EXPECT_TRUE(BytesEqual(std::vector<uint8_t>(png.sOut.begin(), png.sOut.end()), ReadFileBytes(Path("want.png"))));
    ToolCall batch;
    batch.args = {"batch", "-o", Path("out"), "-"};
    batch.sStdin = sGif;
    ToolRun batched = RunToolCall(m_sDir, batch);
    EXPECT_EQ(batched.nExit, 0) << batched.sOut;
    EXPECT_TRUE(BytesEqual(ReadFileBytes(Path("out/stdin.rec")), ReadFileBytes(Path("want.rec"))));
    ToolRun gif = RunTool(m_sDir, {"extract", Path("embedded.rec"), "-"});
    EXPECT_EQ(gif.nExit, 0) << gif.sErr;
    EXPECT_TRUE(BytesEqual(std::vector<uint8_t>(gif.sOut.begin(), gif.sOut.end()), Gif()));
}

// The temporary name of a batch output is short whatever the input's name:
// an input whose name is near the file-name limit still imports.
TEST_F(OutputSafetyTest, BatchImportsInputsWithNamesNearTheLimit)
{
    fs::create_directories(Path("in"));
    std::string sStem(251, 'n');  // 255 bytes with .gif
    std::string sGif = Path("in/" + sStem + ".gif");
    ASSERT_TRUE(WriteFileBytes(sGif, Gif()));
    ToolRun run = RunTool(m_sDir, {"batch", "--out", Path("out"), Path("in")});
    EXPECT_EQ(run.nExit, 0) << run.sOut;
    EXPECT_TRUE(FileExists(Path("out/" + sStem + ".rec")));
    ToolRun embed = RunTool(m_sDir, {"batch", "--embed", "--out", Path("out2"), sGif});
    EXPECT_EQ(embed.nExit, 0) << embed.sOut;
    EXPECT_TRUE(FileExists(Path("out2/" + sStem + ".rec")));
}

// A folder that cannot be read is a failure of the batch, not skipped.
TEST_F(OutputSafetyTest, BatchReportsAFolderItCannotRead)
{
    fs::create_directories(Path("in/locked"));
    ASSERT_TRUE(WriteFileBytes(Path("in/a.gif"), Gif()));
    ASSERT_TRUE(WriteFileBytes(Path("in/locked/b.gif"), Gif()));
    chmod(Path("in/locked").c_str(), 0);
    // The superuser reads every folder: the program runs as nobody then.
    chmod(Path("in").c_str(), 0777);
    chmod(Path("in/a.gif").c_str(), 0644);
    ToolCall call;
    call.args = {"batch", "--out", Path("out"), Path("in")};
    std::string sWhyNot = PrepareRunAsNobody(m_sDir, &call);
    if (!sWhyNot.empty()) {
        chmod(Path("in/locked").c_str(), 0755);
        GTEST_SKIP() << sWhyNot << ": the unreadable folder is not tried";
    }
    ToolRun run = RunToolCall(m_sDir, call);
    chmod(Path("in/locked").c_str(), 0755);
    EXPECT_EQ(run.nExit, 1);
    EXPECT_TRUE(Contains(run.sOut, "cannot read folder " + Path("in/locked") + ": permission denied")) << run.sOut;
    EXPECT_TRUE(FileExists(Path("out/a.rec")));
}

}  // namespace
