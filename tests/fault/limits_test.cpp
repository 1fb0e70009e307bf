// Whole imports against real limits rather than injected faults: the
// process's file size limit (RLIMIT_FSIZE) at byte positions across the
// output, and, where the test may mount one, a small memory file system
// filled to within a few bytes of what the import needs; and imports
// killed with SIGKILL while their pixel file is on disk.
//
// Each run either succeeds with exactly the output of an unlimited run
// (so the file reads back whole), or fails with the status of the limit,
// leaves an appended-to document's earlier bytes as they were, holds
// nothing and leaves no temporary file behind. A run under the size limit
// is a forked child (the limit is process-wide); it must end by itself,
// never by SIGXFSZ.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "giffilter/giffilter.h"
#include "giffilter/velmora/velmora.h"
#include "testing/gif_writer/gif_writer.h"
#include "tests/support/byte_compare.h"
#include "tests/support/host_fixture.h"

namespace {

struct Mode {
    const char* pszName;
    bool fEmbed;
    bool fAppend;
};

const Mode kModes[] = {
    {"bitmap, new", false, false},
    {"bitmap, appended", false, true},
    {"embedding, new", true, false},
    {"embedding, appended", true, true},
};

// A picture of nWidth x nHeight with a few flat colours (so that its GIF
// stays small while its pixels are many), interlaced unless fSequential.
std::vector<uint8_t> InterlacedGif(uint16_t nWidth, uint16_t nHeight, bool fSequential = false)
{
    std::vector<uint8_t> raster(static_cast<size_t>(nWidth) * nHeight);
    for (size_t y = 0; y < nHeight; ++y) {
        for (size_t x = 0; x < nWidth; ++x)
            raster[y * nWidth + x] = static_cast<uint8_t>((x / 16 + y / 8) % 4);
    }
    return GifWriter()
        .Header()
        .Screen(nWidth, nHeight, 0x81)
        .ColorTable(4)
        .Image(0, 0, nWidth, nHeight, fSequential ? 0x00 : 0x40)
        .ImageData(fSequential ? raster : InterlaceRaster(raster, nWidth, nHeight), 2)
        .Trailer()
        .Bytes();
}

// A document to append to: odd in length, so that a pad byte comes first.
std::vector<uint8_t> EarlierDocument()
{
    std::vector<uint8_t> bytes(101);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 13 + 5);
    return bytes;
}

// What a run showed: its status, and whether the host still held anything
// (a block, a file, a temporary file) when the import returned.
struct Outcome {
    Status nStatus = 0;
    bool fHeldNothing = false;
};

// What temporary files may hold in memory together (docs/host.md).
constexpr uint32_t kTempMemoryBound = 64u << 20;

// A temporary file in memory holding nearly all that temporary files may
// hold there, so that an import's pixel file of more than one window must
// live on disk.
class MemoryBallast {
public:
    MemoryBallast()
    {
        char szName[255];
        if (HostTempFileCreate(0, "~ballast", 0, szName, sizeof szName, &m_hFile) == 0 &&
            HostFileSetSize(m_hFile, kTempMemoryBound - (512u << 10)) == 0)
            m_sName = szName;
    }
    ~MemoryBallast()
    {
        (void)HostFileClose(m_hFile);
        (void)HostFileDelete(m_sName.c_str());
    }
    bool Held() const { return !m_sName.empty(); }

private:
    FileHandle m_hFile = 0;
    std::string m_sName;
};

// An import; with a ballast held (made before, and still held after), its
// pixel file lives on disk.
Outcome Import(const Mode& mode, const std::string& sOut, const std::string& sIn,
               const MemoryBallast* pBallast = nullptr)
{
    Outcome outcome;
    {
        const uint32_t dwFlags = (mode.fAppend ? 0u : IMPORT_NEW_FILE) | (mode.fEmbed ? IMPORT_EMBED_GIF : 0u);
        if (mode.fEmbed) {
            outcome.nStatus = ImportGIF(sOut.c_str(), dwFlags, VmHostModule(), 0, sIn.c_str());
        } else {
            int32_t nWidth = 0, nHeight = 0;
            outcome.nStatus = ImportGIFExt(sOut.c_str(), dwFlags, VmHostModule(), 0, sIn.c_str(), &nWidth, &nHeight);
        }
    }
    const VmHeld held = VmGetHeld();
    const uint32_t nBallast = pBallast != nullptr ? 1 : 0;  // its open file and its temporary file
    outcome.fHeldNothing = held.nBlocks == 0 && held.nLockedBlocks == 0 && held.nOpenFiles == nBallast &&
                           held.nTempFiles == nBallast && VmMisuseCount() == 0;
    return outcome;
}

// What process pid has open in sDir: the targets of its descriptors that
// lie in the folder, named or not (an unnamed file shows as "#inode
// (deleted)").
std::vector<std::string> OpenIn(pid_t pid, const std::string& sDir)
{
    const std::string sPrefix = std::filesystem::canonical(sDir).string() + "/";
    std::vector<std::string> targets;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string sTarget = std::filesystem::read_symlink(entry.path(), ec).string();
        if (!ec && sTarget.rfind(sPrefix, 0) == 0)
            targets.push_back(sTarget);
    }
    return targets;
}

class LimitsTest : public HostTest {
protected:
    struct Case {
        Mode mode;
        std::string sIn;
        std::vector<uint8_t> earlier;  // the appended-to document, empty for a new file
        std::vector<uint8_t> clean;    // the output of an unlimited run
    };

    void SetUp() override
    {
        HostTest::SetUp();
        m_sTemp = Path("temp");
        std::filesystem::create_directory(m_sTemp);
        m_sOldTemp = getenv("TMPDIR") ? getenv("TMPDIR") : "";
        m_fHadTemp = getenv("TMPDIR") != nullptr;
        setenv("TMPDIR", m_sTemp.c_str(), 1);
    }
    void TearDown() override
    {
        if (m_fHadTemp)
            setenv("TMPDIR", m_sOldTemp.c_str(), 1);
        else
            unsetenv("TMPDIR");
        HostTest::TearDown();
    }

    // The case of a mode over a GIF, with the output of an unlimited run,
    // which gifimport's reader walks to its end.
    Case MakeCase(const Mode& mode, const std::string& sIn)
    {
        Case c{mode, sIn, mode.fAppend ? EarlierDocument() : std::vector<uint8_t>(), {}};
        const std::string sOut = Path("clean.rec");
        if (mode.fAppend) {
            EXPECT_TRUE(WriteFileBytes(sOut, c.earlier));
        }
        Outcome outcome = Import(mode, sOut, sIn);
        EXPECT_EQ(outcome.nStatus, 0) << mode.pszName;
        c.clean = ReadFileBytes(sOut);
        if (!mode.fAppend) {
            const std::string sCommand = std::string(GIFIMPORT_PATH) + " dump " + sOut + " >/dev/null";
            EXPECT_EQ(std::system(sCommand.c_str()), 0) << mode.pszName << ": the clean output does not read back";
        }
        std::filesystem::remove(sOut);
        return c;
    }

    // Checks what a run left in sOut and in the temporary folder.
    void ExpectSound(const Case& c, const Outcome& outcome, const std::string& sOut, const std::string& sWhere)
    {
        SCOPED_TRACE(std::string(c.mode.pszName) + ", " + sWhere);
        EXPECT_TRUE(outcome.fHeldNothing);
        EXPECT_TRUE(std::filesystem::is_empty(m_sTemp)) << "a temporary file was left";
        const std::vector<uint8_t> have = ReadFileBytes(sOut);
        if (outcome.nStatus == 0) {
            ++m_nSuccesses;
            if (have != c.clean && m_nShortSuccesses++ == 0) {
                m_sFirstShort = std::string(c.mode.pszName) + ", " + sWhere + ": " + std::to_string(have.size()) +
                                " of " + std::to_string(c.clean.size()) + " bytes";
            }
            return;
        }
        ++m_nFailures;
        const Status nReason = static_cast<Status>(outcome.nStatus & ~STATUS_REPORTED);
        EXPECT_TRUE(nReason == VM_ERR_FILE_TOO_LARGE || nReason == VM_ERR_DISK_FULL)
            << "status 0x" << std::hex << outcome.nStatus;
        if (c.mode.fAppend) {
            ASSERT_GE(have.size(), c.earlier.size());
            EXPECT_TRUE(BytesEqual(std::vector<uint8_t>(have.begin(), have.begin() + c.earlier.size()), c.earlier))
                << "the earlier document changed";
        }
    }

    // One run in a child whose file size limit is nLimit bytes.
    void RunUnderLimit(const Case& c, uint64_t nLimit, const MemoryBallast* pBallast = nullptr)
    {
        const std::string sOut = Path("out.rec");
        std::filesystem::remove(sOut);
        if (c.mode.fAppend) {
            ASSERT_TRUE(WriteFileBytes(sOut, c.earlier));
        }
        int aPipe[2];
        ASSERT_EQ(pipe(aPipe), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(aPipe[0]);
            alarm(20);
            struct rlimit lim = {static_cast<rlim_t>(nLimit), static_cast<rlim_t>(nLimit)};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
                _exit(2);
            Outcome outcome = Import(c.mode, sOut, c.sIn, pBallast);  // the child's copy of the ballast
            _exit(write(aPipe[1], &outcome, sizeof outcome) == static_cast<ssize_t>(sizeof outcome) ? 0 : 3);
        }
        close(aPipe[1]);
        Outcome outcome;
        const bool fGot = read(aPipe[0], &outcome, sizeof outcome) == static_cast<ssize_t>(sizeof outcome);
        close(aPipe[0]);
        int nWait = 0;
        ASSERT_EQ(waitpid(pid, &nWait, 0), pid);
        const std::string sWhere =
            "file size limit " + std::to_string(nLimit) + (pBallast != nullptr ? ", pixel file on disk" : "");
        ASSERT_FALSE(WIFSIGNALED(nWait)) << c.mode.pszName << ", " << sWhere << ": ended by signal " << WTERMSIG(nWait);
        ASSERT_TRUE(fGot && WIFEXITED(nWait) && WEXITSTATUS(nWait) == 0) << c.mode.pszName << ", " << sWhere;
        ExpectSound(c, outcome, sOut, sWhere);
    }

    // Success must mean the output is whole: none of the runs may have
    // reported success for an output that differs from the clean run's.
    void ExpectNoShortSuccess()
    {
        EXPECT_EQ(m_nShortSuccesses, 0u) << "success reported for an output that is not whole, first: "
                                         << m_sFirstShort;
    }

    std::string m_sTemp;
    std::string m_sOldTemp;
    std::string m_sFirstShort;
    bool m_fHadTemp = false;
    uint32_t m_nSuccesses = 0;
    uint32_t m_nFailures = 0;
    uint32_t m_nShortSuccesses = 0;
};

// Every byte position of a small interlaced picture's output.
TEST_F(LimitsTest, FileSizeLimitAtEveryByteOfASmallImport)
{
    const std::string sIn = WriteScratch("small.gif", InterlacedGif(24, 19));
    for (const Mode& mode : kModes) {
        const Case c = MakeCase(mode, sIn);
        for (uint64_t nLimit = 0; nLimit <= c.clean.size() + 1; ++nLimit) {
            RunUnderLimit(c, nLimit);
            if (testing::Test::HasFailure())
                return;  // one broken run says it; the rest would repeat it
        }
    }
    EXPECT_GT(m_nSuccesses, 0u);
    EXPECT_GT(m_nFailures, 0u);
    ExpectNoShortSuccess();
}

// A picture of more than one 512 KiB window, its pixel file in memory and,
// with temporary files' memory taken, on disk from its sizing on.
TEST_F(LimitsTest, FileSizeLimitAcrossALargeInterlacedImport)
{
    const std::vector<uint8_t> gif = InterlacedGif(1024, 520);
    const std::string sIn = WriteScratch("large.gif", gif);
    std::vector<std::pair<Case, std::set<uint64_t>>> runs;
    for (const Mode& mode : kModes) {
        const Case c = MakeCase(mode, sIn);
        const uint64_t nEnd = c.clean.size();
        std::set<uint64_t> limits = {0, 1, 2, 101, 102, 4095, 4096, 4097, 65536, 524287, 524288, 524289};
        const uint64_t nPixels = 1024u * 520u;
        for (uint64_t n : {nPixels - 1, nPixels, nPixels + 1, nEnd / 2})
            limits.insert(n);
        for (uint64_t n = 0; n <= 64 && n <= nEnd; ++n)
            limits.insert(nEnd - n);  // the last records and the rewrites
        limits.insert(nEnd + 1);
        for (auto it = limits.begin(); it != limits.end();)
            it = *it > nEnd + 1 ? limits.erase(it) : std::next(it);
        runs.emplace_back(c, limits);
    }
    for (const auto& run : runs) {
        for (uint64_t nLimit : run.second) {
            RunUnderLimit(run.first, nLimit);
            if (testing::Test::HasFailure())
                return;
        }
    }
    // Again with the pixel file on disk. The ballast is made once; each
    // child has its copy.
    MemoryBallast ballast;
    ASSERT_TRUE(ballast.Held());
    {
        char szName[255];
        FileHandle h = 0;
        ASSERT_EQ(HostTempFileCreate(0, "~gif", 0, szName, sizeof szName, &h), 0);
        ASSERT_EQ(HostFileSetSize(h, 1024u * 520u), 0);
        EXPECT_FALSE(OpenIn(getpid(), m_sTemp).empty()) << "the ballast leaves no memory for the pixel file";
        EXPECT_EQ(HostFileClose(h), 0);
        EXPECT_EQ(HostFileDelete(szName), 0);
    }
    for (const auto& run : runs) {
        if (run.first.mode.fEmbed)
            continue;  // no pixel file
        for (uint64_t nLimit : run.second) {
            RunUnderLimit(run.first, nLimit, &ballast);
            if (testing::Test::HasFailure())
                return;
        }
    }
    EXPECT_GT(m_nSuccesses, 0u);
    EXPECT_GT(m_nFailures, 0u);
    ExpectNoShortSuccess();
}

// A memory file system mounted for the test (root only), unmounted always.
// It is mounted in a mount namespace of the test process's own where the
// system allows one, so that it goes with the process however that ends
// (a timeout's SIGKILL too) instead of staying mounted under the system's
// temporary folder.
class ScratchTmpfs {
public:
    ScratchTmpfs(const std::string& sDir, uint64_t nBytes) : m_sDir(sDir)
    {
        std::filesystem::create_directory(sDir);
        if (geteuid() == 0 && unshare(CLONE_NEWNS) == 0)
            (void)mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        const std::string sOptions = "size=" + std::to_string(nBytes) + ",mode=0700";
        m_fMounted =
            geteuid() == 0 && mount("tmpfs", sDir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, sOptions.c_str()) == 0;
        m_nErrno = errno;
    }
    ~ScratchTmpfs()
    {
        if (m_fMounted)
            (void)umount2(m_sDir.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_fMounted; }
    int Errno() const { return m_nErrno; }

private:
    std::string m_sDir;
    bool m_fMounted = false;
    int m_nErrno = 0;
};

// Free bytes of the file system holding sDir.
uint64_t FreeBytes(const std::string& sDir)
{
    return std::filesystem::space(sDir).available;
}

// The output and the temporary folder on a small memory file system,
// filled so that from none to a little more than what the import needs is
// free, a few bytes off a page at many positions.
TEST_F(LimitsTest, NearlyFullFileSystem)
{
    const std::vector<uint8_t> gif = InterlacedGif(1024, 520);
    const std::string sIn = WriteScratch("large.gif", gif);
    std::vector<Case> cases;
    for (const Mode& mode : kModes)
        cases.push_back(MakeCase(mode, sIn));

    const std::string sMount = Path("tmpfs");
    ScratchTmpfs fs(sMount, 4u << 20);
    if (!fs.Mounted())
        GTEST_SKIP() << "skipped: no memory file system could be mounted here (" << strerror(fs.Errno())
                     << "; needs root)";
    const std::string sTemp = sMount + "/temp";
    std::filesystem::create_directory(sTemp);
    const std::string sSaved = m_sTemp;
    m_sTemp = sTemp;
    setenv("TMPDIR", sTemp.c_str(), 1);
    const std::string sOut = sMount + "/out.rec";
    const std::string sFill = sMount + "/fill";
    std::unique_ptr<MemoryBallast> ballast;
    for (bool fPixelsOnDisk : {false, true}) {
        if (fPixelsOnDisk) {
            ballast.reset(new MemoryBallast);
            ASSERT_TRUE(ballast->Held());
        }
        for (const Case& c : cases) {
            if (fPixelsOnDisk && c.mode.fEmbed)
                continue;  // no pixel file
            // What the run needs: the output, and the pixel file beside it
            // when that lives on disk.
            const uint64_t nNeed = c.clean.size() + (fPixelsOnDisk ? 1024u * 520u : 0);
            for (uint64_t nFree = 0; nFree <= nNeed + 3 * 4096; nFree += nFree < 64 * 1024 ? 4096 - 3 : 32 * 1024 + 5) {
                std::filesystem::remove(sOut);
                std::filesystem::remove(sFill);
                if (c.mode.fAppend) {
                    ASSERT_TRUE(WriteFileBytes(sOut, c.earlier));
                }
                const uint64_t nAvailable = FreeBytes(sMount);
                if (nAvailable > nFree) {
                    int fd = open(sFill.c_str(), O_WRONLY | O_CREAT, 0600);
                    ASSERT_GE(fd, 0);
                    ASSERT_EQ(posix_fallocate(fd, 0, static_cast<off_t>(nAvailable - nFree)), 0);
                    close(fd);
                }
                Outcome outcome = Import(c.mode, sOut, sIn, ballast.get());
                ExpectSound(c, outcome, sOut,
                            "free bytes " + std::to_string(nFree) + (fPixelsOnDisk ? ", pixel file on disk" : ""));
                if (testing::Test::HasFailure())
                    return;
            }
        }
    }
    std::filesystem::remove(sOut);
    std::filesystem::remove(sFill);
    m_sTemp = sSaved;
    setenv("TMPDIR", sSaved.c_str(), 1);
    EXPECT_GT(m_nSuccesses, 0u);
    EXPECT_GT(m_nFailures, 0u);
    ExpectNoShortSuccess();
}

// A small file's bytes are reserved as they are written: on a file system
// with one page left, the write that needs a second page fails with
// VM_ERR_DISK_FULL, the writes before it stay, and the closed file holds
// exactly them.
TEST_F(LimitsTest, SmallFileOnAFullFileSystemFailsTheWriteThatDoesNotFit)
{
    const std::string sMount = Path("small-tmpfs");
    ScratchTmpfs fs(sMount, 1u << 20);
    if (!fs.Mounted())
        GTEST_SKIP() << "skipped: no memory file system could be mounted here (" << strerror(fs.Errno())
                     << "; needs root)";
    const std::string sFill = sMount + "/fill";
    int fd = open(sFill.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(posix_fallocate(fd, 0, static_cast<off_t>(FreeBytes(sMount) - 4096)), 0);
    close(fd);
    ASSERT_EQ(FreeBytes(sMount), 4096u);

    const std::string sOut = sMount + "/out.rec";
    std::vector<uint8_t> bytes(5100);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    FileHandle h = 0;
    ASSERT_EQ(HostFileCreate(sOut.c_str(), 1, &h), 0);
    EXPECT_EQ(HostFileWrite(h, bytes.data(), 100), 0);
    EXPECT_EQ(HostFileWrite(h, bytes.data() + 100, 3000), 0);
    EXPECT_EQ(HostFileWrite(h, bytes.data() + 3100, 2000), VM_ERR_DISK_FULL);
    EXPECT_EQ(HostFileClose(h), 0);
    EXPECT_TRUE(BytesEqual(ReadFileBytes(sOut), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 3100)));
    std::filesystem::remove(sOut);
    std::filesystem::remove(sFill);
}

// Imports killed with SIGKILL at moments spread over their run, while the
// pixel file is on disk (the ballast leaves it no memory): nothing is left
// in the temporary folder, since no file of the host's there has a name.
// Each child is stopped first, so that what it has open at the moment of
// the kill is known: 8 kills must find the pixel file on disk, or the
// sweep proves nothing.
TEST_F(LimitsTest, KilledImportLeavesNothingInTheTemporaryFolder)
{
    MemoryBallast ballast;
    ASSERT_TRUE(ballast.Held());
    const std::string sOut = Path("out.rec");
    for (bool fSequential : {true, false}) {
        SCOPED_TRACE(fSequential ? "sequential" : "interlaced");
        const std::string sIn = WriteScratch("kill.gif", InterlacedGif(3000, 2000, fSequential));
        // How long an import takes here (sanitizers make it several times
        // longer); the kills are spread over it.
        int32_t nWidth = 0, nHeight = 0;
        const auto tStart = std::chrono::steady_clock::now();
        ASSERT_EQ(ImportGIFExt(sOut.c_str(), IMPORT_NEW_FILE, VmHostModule(), 0, sIn.c_str(), &nWidth, &nHeight), 0);
        const long long nRunNs =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - tStart).count();
        EXPECT_TRUE(std::filesystem::is_empty(m_sTemp));
        // Rounds of kills spread over the run, until enough of them found
        // the pixel file on disk (a busy machine makes the moments drift).
        constexpr int KILLS = 16;
        int nOnDisk = 0;
        for (int nTry = 0; nTry < 4 * KILLS && nOnDisk < KILLS / 2; ++nTry) {
            const int nKill = 1 + nTry % KILLS;
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                alarm(20);
                const Status nStatus =
                    ImportGIFExt(sOut.c_str(), IMPORT_NEW_FILE, VmHostModule(), 0, sIn.c_str(), &nWidth, &nHeight);
                _exit(nStatus == 0 ? 0 : 1);
            }
            const long long nDelay = nRunNs * nKill / (KILLS + 1);
            const struct timespec delay = {static_cast<time_t>(nDelay / 1000000000),
                                           static_cast<long>(nDelay % 1000000000)};
            (void)nanosleep(&delay, nullptr);  // a signal cuts it short: an earlier moment, as good
            ASSERT_EQ(kill(pid, SIGSTOP), 0);
            int nWait = 0;
            ASSERT_EQ(waitpid(pid, &nWait, WUNTRACED), pid);
            if (WIFSTOPPED(nWait)) {
                nOnDisk += !OpenIn(pid, m_sTemp).empty();
                ASSERT_EQ(kill(pid, SIGKILL), 0);
                ASSERT_EQ(waitpid(pid, &nWait, 0), pid);
            }
            std::vector<std::string> left;
            for (const auto& entry : std::filesystem::directory_iterator(m_sTemp))
                left.push_back(entry.path().filename().string());
            EXPECT_TRUE(left.empty()) << "after a kill at " << nKill << "/" << KILLS + 1
                                      << " of the run: " << testing::PrintToString(left);
            for (const std::string& sLeft : left)
                std::filesystem::remove(m_sTemp + "/" + sLeft);
        }
        EXPECT_GE(nOnDisk, KILLS / 2) << "too few kills found the pixel file on disk";
        std::filesystem::remove(sOut);
    }
}

}  // namespace
