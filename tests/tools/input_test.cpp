// How gifimport takes its inputs: standard input is copied into a file that
// nothing outlives, a kill included, and no further than the largest file
// the command reads or the temporary folder takes; a FIFO, socket or device
// named as an input is refused at once; /dev/stdin is read as the stream it
// is; and no output is written over the input it is made from, whatever
// name or link leads to it.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "giffilter/velmora/velmora.h"
#include "testing/gif_writer/gif_writer.h"
#include "tests/support/host_fixture.h"
#include "tests/tools/sample_gif.h"
#include "tests/tools/tool_support.h"

namespace fs = std::filesystem;

namespace {

// What one run may take before it counts as hanging (the sanitizer build
// is slow to start).
constexpr int kDeadlineMs = 10000;

class InputTest : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        m_sTemp = Path("tmp");
        fs::create_directories(m_sTemp);
        // A child killed while the test writes to its standard input.
        m_previousPipe = signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override
    {
        signal(SIGPIPE, m_previousPipe);
        HostTest::TearDown();
    }

    // A call whose temporary folder is the test's own.
    ToolCall Call(const std::vector<std::string>& args) const
    {
        ToolCall call;
        call.args = args;
        call.env = {"TMPDIR=" + m_sTemp};
        return call;
    }

    // Runs the call to its end, failing the test when it takes too long.
    ToolRun Run(const ToolCall& call) const
    {
        bool fTimedOut = false;
        ToolRun run = FinishToolWithin(m_sDir, StartToolCall(m_sDir, call), kDeadlineMs, &fTimedOut);
        EXPECT_FALSE(fTimedOut) << "still running after " << kDeadlineMs << " ms";
        return run;
    }

    std::vector<std::string> TempLeftovers() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(m_sTemp))
            found.push_back(entry.path().filename().string());
        return found;
    }

    // The sample picture, its bitmap import and its embedding.
    void MakeFixtures()
    {
        m_sGif = WriteScratch("in.gif", MakeSampleGif());
        m_sRec = Path("in.rec");
        m_sEmbedded = Path("embedded.rec");
        ASSERT_EQ(RunTool(m_sDir, {"import", m_sGif, m_sRec}).nExit, 0);
        ASSERT_EQ(RunTool(m_sDir, {"embed", m_sGif, m_sEmbedded}).nExit, 0);
    }

    std::string m_sTemp;
    std::string m_sGif;
    std::string m_sRec;
    std::string m_sEmbedded;
    void (*m_previousPipe)(int) = SIG_DFL;
};

std::string Joined(const std::vector<std::string>& items)
{
    std::string s;
    for (const std::string& sItem : items)
        s += (s.empty() ? "" : " ") + sItem;
    return s;
}

// The input named as the output, through a symbolic or hard link, or given
// as standard input (or standard output appending to it) is refused before
// a byte of it changes, by every command that has both.
TEST_F(InputTest, OutputThatIsTheInputIsRefusedBeforeItIsWritten)
{
    MakeFixtures();
    ASSERT_EQ(symlink(m_sGif.c_str(), Path("gif-link.gif").c_str()), 0);
    ASSERT_EQ(link(m_sGif.c_str(), Path("gif-hard.gif").c_str()), 0);
    ASSERT_EQ(symlink(m_sEmbedded.c_str(), Path("embedded-link.gif").c_str()), 0);
    ASSERT_EQ(link(m_sRec.c_str(), Path("rec-hard.png").c_str()), 0);
    // batch: an input that is an output under --out (a hard link from
    // out/x.gif to out/x.rec; standard input from out/stdin.rec).
    fs::create_directories(Path("out"));
    std::string sOutRec = WriteScratch("out/x.rec", ReadFileBytes(m_sRec));
    ASSERT_EQ(link(sOutRec.c_str(), Path("out/x.gif").c_str()), 0);
    std::string sStdinRec = WriteScratch("out/stdin.rec", ReadFileBytes(m_sGif));
    struct Row {
        std::vector<std::string> args;
        std::string sKept;          // the file that must keep its bytes
        std::string sStdin;         // standard input, or ""
        std::string sStdoutAppend;  // standard output appending to this, or ""
        std::string sOutput;        // the output as the line names it
        bool fBatch;
    };
    const std::vector<Row> rows = {
        {{"import", m_sGif, m_sGif}, m_sGif, "", "", m_sGif, false},
        {{"embed", m_sGif, Path("gif-link.gif")}, m_sGif, "", "", Path("gif-link.gif"), false},
        {{"import", m_sGif, Path("gif-hard.gif")}, m_sGif, "", "", Path("gif-hard.gif"), false},
        {{"import", "-", m_sGif}, m_sGif, m_sGif, "", m_sGif, false},
        {{"embed", "--append", "-", m_sGif}, m_sGif, m_sGif, "", m_sGif, false},
        {{"extract", m_sEmbedded, m_sEmbedded}, m_sEmbedded, "", "", m_sEmbedded, false},
        {{"extract", m_sEmbedded, Path("embedded-link.gif")}, m_sEmbedded, "", "", Path("embedded-link.gif"), false},
        {{"extract", "-", m_sEmbedded}, m_sEmbedded, m_sEmbedded, "", m_sEmbedded, false},
        {{"extract", m_sEmbedded, "-"}, m_sEmbedded, "", m_sEmbedded, "-", false},
        {{"render", m_sRec, m_sRec}, m_sRec, "", "", m_sRec, false},
        {{"render", m_sRec, Path("rec-hard.png")}, m_sRec, "", "", Path("rec-hard.png"), false},
        {{"render", m_sRec, "-"}, m_sRec, "", m_sRec, "-", false},
        {{"batch", "-o", Path("out"), Path("out/x.gif")}, sOutRec, "", "", sOutRec, true},
        {{"batch", "--append", "-o", Path("out"), Path("out/x.gif")}, sOutRec, "", "", sOutRec, true},
        {{"batch", "-o", Path("out"), "-"}, sStdinRec, sStdinRec, "", sStdinRec, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Joined(row.args));
        std::vector<uint8_t> before = ReadFileBytes(row.sKept);
        ToolCall call = Call(row.args);
        call.sStdin = row.sStdin;
        call.sStdoutAppend = row.sStdoutAppend;
        ToolRun run = Run(call);
        EXPECT_EQ(run.nExit, 1) << run.sOut << run.sErr;
        std::string sLine = "cannot write output " + row.sOutput + ": it is the input file itself";
        if (row.fBatch)
            EXPECT_TRUE(Contains(run.sOut, "failed: " + row.args.back() + ": " + sLine + "\n")) << run.sOut;
        else
            EXPECT_EQ(run.sErr, "gifimport: " + sLine + "\n");
        EXPECT_TRUE(BytesEqual(ReadFileBytes(row.sKept), before));
    }
    struct stat st = {};
    ASSERT_EQ(lstat(Path("gif-link.gif").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(TempLeftovers().empty());
}

// A FIFO with no writer, a socket and a device are refused at once with
// the host's status for a file that is not one, by every command; none of
// them waits, and no output appears.
TEST_F(InputTest, FifoSocketOrDeviceInputIsRefusedAtOnce)
{
    std::vector<std::string> inputs = {Path("fifo"), "/dev/zero"};
    ASSERT_EQ(mkfifo(inputs[0].c_str(), 0600), 0);
    int fdSocket = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string sSocket = Path("socket");
    if (fdSocket >= 0 && sSocket.size() < sizeof address.sun_path) {
        memcpy(address.sun_path, sSocket.c_str(), sSocket.size() + 1);
        if (bind(fdSocket, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0)
            inputs.push_back(sSocket);
    }
    const std::string sWhy = std::string(VmStatusText(VM_ERR_NOT_A_FILE)) + " (0x1E11 VM_ERR_NOT_A_FILE)";
    for (const std::string& sInput : inputs) {
        struct Row {
            std::vector<std::string> args;
            const char* pszRole;  // nullptr: batch, which lists the failure
        };
        const std::vector<Row> rows = {
            {{"import", sInput, Path("o.rec")}, "input"},
            {{"embed", sInput, Path("o.rec")}, "input"},
            {{"info", sInput}, "input"},
            {{"info", "--json", "--no-decode", sInput}, "input"},
            {{"dump", sInput}, "records file"},
            {{"extract", sInput, Path("o.gif")}, "records file"},
            {{"render", sInput, Path("o.png")}, "records file"},
            {{"batch", "-o", Path("out"), sInput}, nullptr},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(Joined(row.args));
            ToolRun run = Run(Call(row.args));
            EXPECT_EQ(run.nExit, 1) << run.sErr;
            if (row.pszRole != nullptr) {
                EXPECT_EQ(run.sErr,
                          "gifimport: cannot open " + std::string(row.pszRole) + " " + sInput + ": " + sWhy + "\n");
                EXPECT_TRUE(run.sOut.empty()) << run.sOut;
            } else {
                EXPECT_TRUE(Contains(run.sOut, "failed: " + sInput + ": " + sWhy + "\n")) << run.sOut;
            }
        }
        for (const char* pszOutput : {"o.rec", "o.gif", "o.png", "out/fifo.rec", "out/zero.rec", "out/socket.rec"})
            EXPECT_FALSE(FileExists(Path(pszOutput))) << pszOutput;
    }
    if (fdSocket >= 0)
        close(fdSocket);
}

// /dev/stdin (and /dev/fd/0) on a pipe is the stream "-" reads, not an
// empty file: the records or the GIF that came down the pipe are what the
// command sees.
TEST_F(InputTest, StandardInputNamedByPathIsReadAsTheStream)
{
    MakeFixtures();
    ToolRun byName = RunTool(m_sDir, {"dump", m_sRec});
    ASSERT_EQ(byName.nExit, 0) << byName.sErr;
    std::string sListing = byName.sOut.substr(byName.sOut.find('\n'));
    ASSERT_EQ(RunTool(m_sDir, {"import", m_sGif, Path("want.rec")}).nExit, 0);
    for (const char* pszName : {"/dev/stdin", "/dev/fd/0"}) {
        SCOPED_TRACE(pszName);
        for (const char* pszCommand : {"dump", "import"}) {
            bool fDump = std::string(pszCommand) == "dump";
            std::vector<uint8_t> bytes = ReadFileBytes(fDump ? m_sRec : m_sGif);
            int afd[2];
            ASSERT_EQ(pipe2(afd, O_CLOEXEC), 0);
            // Both inputs fit in the pipe's buffer: written before the start.
            ASSERT_EQ(write(afd[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            close(afd[1]);
            ToolCall call = fDump ? Call({"dump", pszName}) : Call({"import", pszName, Path("got.rec")});
            call.nStdinFd = afd[0];
            ToolRun run = Run(call);
            close(afd[0]);
            ASSERT_EQ(run.nExit, 0) << run.sErr;
            if (fDump) {
                EXPECT_EQ(run.sOut, std::string(pszName) + ": " + std::to_string(bytes.size()) +
                                        " bytes, leading word 1 at offset 0" + sListing);
            } else {
                EXPECT_TRUE(BytesEqual(ReadFileBytes(Path("got.rec")), ReadFileBytes(Path("want.rec"))));
            }
        }
    }
    EXPECT_TRUE(TempLeftovers().empty());
}

// Standard input that does not end: every command stops when the copy
// meets a full temporary folder (here a file size limit) and names that
// folder; one longer than the largest file the command reads is refused
// before any of it is copied. Nothing is left in the temporary folder and
// no output appears.
TEST_F(InputTest, EndlessStandardInputIsCutOffAndLeavesNothing)
{
    const std::string sFour = Path("4gib");
    const std::string sOne = Path("1gib");
    for (const auto& [sPath, qwSize] : {std::pair{sFour, 0x100000000ull}, std::pair{sOne, (1ull << 30) + 1}}) {
        int fd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(qwSize)), 0);  // holes: no space taken
        close(fd);
    }
    struct Row {
        std::vector<std::string> args;
        const char* pszRole;
        const std::string& sTooLong;  // one byte more than the command reads
        const char* pszLimit;
    };
    const std::vector<Row> rows = {
        {{"import", "-", Path("o.rec")}, "input", sFour, "4294967295"},
        {{"embed", "-", Path("o.rec")}, "input", sFour, "4294967295"},
        {{"info", "-"}, "input", sOne, "1073741824"},
        {{"dump", "-"}, "records file", sFour, "4294967295"},
        {{"extract", "-", Path("o.gif")}, "records file", sFour, "4294967295"},
        {{"render", "-", Path("o.png")}, "records file", sFour, "4294967295"},
        {{"batch", "-o", Path("out"), "-"}, "input", sFour, "4294967295"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Joined(row.args));
        ToolCall endless = Call(row.args);
        endless.sStdin = "/dev/zero";
        endless.nFileSizeLimit = 1 << 20;
        ToolRun run = Run(endless);
        EXPECT_EQ(run.nExit, 1);
        EXPECT_EQ(run.sErr, "gifimport: cannot write the copy of standard input to the temporary folder " + m_sTemp +
                                ": the file would pass the size limit (0x1E07 VM_ERR_FILE_TOO_LARGE)\n");
        EXPECT_TRUE(TempLeftovers().empty());

        ToolCall tooLong = Call(row.args);
        tooLong.sStdin = row.sTooLong;
        tooLong.nFileSizeLimit = 1 << 20;  // so that a copy made all the same stops soon
        run = Run(tooLong);
        EXPECT_EQ(run.nExit, 1);
        EXPECT_EQ(run.sErr, "gifimport: cannot read " + std::string(row.pszRole) + " -: standard input goes on past " +
                                row.pszLimit + " bytes, the largest file this command reads (0x1E07 " +
                                "VM_ERR_FILE_TOO_LARGE)\n");
        EXPECT_TRUE(TempLeftovers().empty());
    }
    for (const char* pszOutput : {"o.rec", "o.gif", "o.png", "out/stdin.rec"})
        EXPECT_FALSE(FileExists(Path(pszOutput))) << pszOutput;
}

// SIGKILL while standard input is copied, and at moments after it has all
// come (an embedded picture's render has two more temporary files then):
// the temporary folder is empty after every kill.
TEST_F(InputTest, KilledWithStandardInputLeavesNothingInTheTemporaryFolder)
{
    // A picture large enough that its import and render take a while.
    std::vector<uint8_t> indices(400 * 300);
    uint32_t dwSeed = 12345;
    for (uint8_t& b : indices) {
        dwSeed = dwSeed * 1103515245u + 12345u;
        b = static_cast<uint8_t>((dwSeed >> 16) & 3);
    }
    std::string sGif = WriteScratch("big.gif", SimpleGif(400, 300, indices));
    std::string sEmbedded = Path("big-embedded.rec");
    std::string sRec = Path("big.rec");
    ASSERT_EQ(RunTool(m_sDir, {"embed", sGif, sEmbedded}).nExit, 0);
    ASSERT_EQ(RunTool(m_sDir, {"import", sGif, sRec}).nExit, 0);
    struct Row {
        std::vector<std::string> args;
        std::string sInput;  // what comes down the pipe once it is not zeros
    };
    const std::vector<Row> rows = {
        {{"import", "-", Path("o.rec")}, sGif},
        {{"embed", "-", Path("o.rec")}, sGif},
        {{"info", "-"}, sGif},
        {{"dump", "-"}, sEmbedded},
        {{"extract", "-", Path("o.gif")}, sEmbedded},
        {{"render", "-", Path("o.png")}, sEmbedded},
        {{"render", "-", Path("o.png")}, sRec},
        {{"batch", "-o", Path("out"), "-"}, sGif},
    };
    const std::vector<uint8_t> zeros(256 << 10, 0);
    for (const Row& row : rows) {
        std::vector<uint8_t> input = ReadFileBytes(row.sInput);
        // -1: killed while the copy is made (256 KiB have gone into a pipe
        // of 64 KiB, so the program is reading); else that many ms after
        // the whole input went down the pipe and it was closed.
        for (int nMs : {-1, 0, 2, 5, 10, 20, 40}) {
            SCOPED_TRACE(Joined(row.args) + " < " + row.sInput + ", kill at " + std::to_string(nMs) + " ms");
            int afd[2];
            ASSERT_EQ(pipe2(afd, O_CLOEXEC), 0);
            ToolCall call = Call(row.args);
            call.nStdinFd = afd[0];
            pid_t pid = StartToolCall(m_sDir, call);
            close(afd[0]);
            ASSERT_GT(pid, 0);
            const std::vector<uint8_t>& bytes = nMs < 0 ? zeros : input;
            bool fWritten = write(afd[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
            if (nMs >= 0) {
                close(afd[1]);
                usleep(static_cast<useconds_t>(nMs) * 1000);
            }
            kill(pid, SIGKILL);
            if (nMs < 0)
                close(afd[1]);
            ToolRun run = FinishTool(m_sDir, pid);
            EXPECT_TRUE(fWritten || nMs >= 0);
            EXPECT_TRUE(run.nExit == 128 + SIGKILL || run.nExit == 0) << run.nExit << " " << run.sErr;
            EXPECT_TRUE(TempLeftovers().empty()) << Joined(TempLeftovers());
            for (const std::string& sLeft : TempLeftovers())
                fs::remove(m_sTemp + "/" + sLeft);
        }
    }
}

}  // namespace
