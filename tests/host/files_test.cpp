// Files: buffering, sizes and positions, 32-bit limits, system failures,
// temporary files and typed record writes.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "giffilter/host/host.h"
#include "giffilter/velmora/velmora_status.h"
#include "records/record_kinds.h"
#include "testing/gif_writer/gif_writer.h"
#include "tests/support/byte_compare.h"
#include "tests/support/host_fixture.h"

namespace {

std::vector<uint8_t> Pattern(size_t n, uint32_t nSeed = 1)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        nSeed = nSeed * 1103515245u + 12345u;
        bytes[i] = static_cast<uint8_t>(nSeed >> 16);
    }
    return bytes;
}

// Points $TMPDIR at a folder for the life of the object.
class TempFolderIs {
public:
    explicit TempFolderIs(const std::string& sDir)
    {
        const char* psz = getenv("TMPDIR");
        m_fHad = psz != nullptr;
        m_sOld = psz ? psz : "";
        setenv("TMPDIR", sDir.c_str(), 1);
    }
    ~TempFolderIs()
    {
        if (m_fHad)
            setenv("TMPDIR", m_sOld.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    bool m_fHad;
    std::string m_sOld;
};

// The names of the files in a folder.
std::vector<std::string> FilesIn(const std::string& sDir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(sDir))
        names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The files in sDir that this process has open and that have no name
// there (unnamed files, and files deleted while open): a path of
// /proc/self/fd for each, by which it can be read.
std::vector<std::string> UnnamedIn(const std::string& sDir)
{
    const std::string sPrefix = std::filesystem::canonical(sDir).string() + "/";
    const std::string sGone = " (deleted)";
    std::vector<std::string> paths;
    std::set<ino_t> seen;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const std::string sTarget = std::filesystem::read_symlink(entry.path(), ec).string();
        struct stat st;
        if (ec || sTarget.rfind(sPrefix, 0) != 0 || sTarget.size() < sGone.size() ||
            sTarget.compare(sTarget.size() - sGone.size(), sGone.size(), sGone) != 0 ||
            stat(entry.path().c_str(), &st) != 0)
            continue;
        if (seen.insert(st.st_ino).second)
            paths.push_back(entry.path().string());
    }
    return paths;
}

// What temporary files may hold in memory together; a temporary file that
// would need more goes to disk.
constexpr uint32_t kTempMemoryBound = 64u << 20;

class FileTest : public HostTest {
protected:
    // Opens (create or open) and returns the handle; fails the test when
    // the host refuses.
    FileHandle Create(const std::string& sPath)
    {
        FileHandle h = 0;
        EXPECT_EQ(HostFileCreate(sPath.c_str(), 1, &h), 0) << sPath;
        return h;
    }
    uint32_t Size(FileHandle h)
    {
        uint32_t dw = 0xDEAD;
        EXPECT_EQ(HostFileSize(h, &dw), 0);
        return dw;
    }
    // The open file's size and every byte, read through the host from its
    // start, are those of the model.
    void ExpectHolds(FileHandle h, const std::vector<uint8_t>& model)
    {
        EXPECT_EQ(Size(h), model.size());
        std::vector<uint8_t> have(model.size());
        ASSERT_EQ(HostFileSeek(h, 0), 0);
        ASSERT_EQ(HostFileRead(h, have.data(), static_cast<uint32_t>(have.size())), 0);
        EXPECT_TRUE(BytesEqual(have, model));
    }
};

// Larger than two host windows, so that byte-wise reads and writes cross
// every window edge.
constexpr size_t BIG = 1300 * 1000 + 7;

TEST_F(FileTest, ByteWiseReadsAcrossWindowEdgesSeeTheFile)
{
    std::vector<uint8_t> want = Pattern(BIG);
    std::string sPath = WriteScratch("in.bin", want);
    FileHandle h = 0;
    ASSERT_EQ(HostFileOpenRead(sPath.c_str(), &h), 0);
    EXPECT_EQ(Size(h), BIG);
    std::vector<uint8_t> have(BIG);
    for (size_t i = 0; i < BIG; ++i)
        ASSERT_EQ(HostFileRead(h, &have[i], 1), 0) << i;
    EXPECT_TRUE(BytesEqual(have, want));
    uint8_t b = 0x55;
    EXPECT_EQ(HostFileRead(h, &b, 1), VM_ERR_END_OF_FILE);

    // Reads all or fail: 10 bytes asked, 7 left; nothing moves, so the 7
    // can still be read.
    ASSERT_EQ(HostFileSeek(h, BIG - 7), 0);
    uint8_t ab[10];
    EXPECT_EQ(HostFileRead(h, ab, 10), VM_ERR_END_OF_FILE);
    ASSERT_EQ(HostFileRead(h, ab, 7), 0);
    EXPECT_EQ(memcmp(ab, &want[BIG - 7], 7), 0);

    // A read larger than a window, from an odd place.
    ASSERT_EQ(HostFileSeek(h, 3), 0);
    std::vector<uint8_t> big(BIG - 3);
    ASSERT_EQ(HostFileRead(h, big.data(), static_cast<uint32_t>(big.size())), 0);
    EXPECT_TRUE(BytesEqual(big, std::vector<uint8_t>(want.begin() + 3, want.end())));

    // A read-only file refuses writes.
    EXPECT_EQ(HostFileWrite(h, ab, 1), VM_ERR_ACCESS_DENIED);
    EXPECT_EQ(HostFileSetSize(h, 0), VM_ERR_ACCESS_DENIED);
    EXPECT_EQ(HostFileClose(h), 0);
}

// "/proc/self/fd/N" names the process's own open file N, as the system
// reopens it: a command-line host hands an unnamed new output to the
// filter that way. Whatever the host makes of the name, the bytes reach
// that file; a descriptor that cannot do what the open asks (read-only
// for a create) and one of something other than a file (a FIFO) are
// treated as the system's open of the name treats them.
TEST_F(FileTest, NameOfOwnDescriptorReachesThatFile)
{
    const auto NameOf = [](int fd) { return "/proc/self/fd/" + std::to_string(fd); };
    int fd = open(m_sDir.c_str(), O_TMPFILE | O_RDWR, 0600);
    ASSERT_GE(fd, 0) << strerror(errno);
    const std::vector<uint8_t> want = Pattern(70000);
    FileHandle h = 0;
    ASSERT_EQ(HostFileCreate(NameOf(fd).c_str(), 1, &h), 0);
    ASSERT_EQ(HostFileWrite(h, want.data(), static_cast<uint32_t>(want.size())), 0);
    ASSERT_EQ(HostFileClose(h), 0);
    std::vector<uint8_t> have(want.size() + 1);
    EXPECT_EQ(pread(fd, have.data(), have.size(), 0), static_cast<ssize_t>(want.size()));
    have.pop_back();
    EXPECT_TRUE(BytesEqual(have, want));
    ASSERT_EQ(HostFileOpenRead(NameOf(fd).c_str(), &h), 0);
    EXPECT_EQ(Size(h), want.size());
    EXPECT_EQ(HostFileClose(h), 0);
    close(fd);

    const std::string sPath = WriteScratch("old.bin", Pattern(10));
    fd = open(sPath.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(HostFileCreate(NameOf(fd).c_str(), 1, &h), 0);
    ASSERT_EQ(HostFileWrite(h, "xyz", 3), 0);
    EXPECT_EQ(HostFileClose(h), 0);
    close(fd);
    EXPECT_TRUE(BytesEqual(ReadFileBytes(sPath), std::vector<uint8_t>{'x', 'y', 'z'}));

    const std::string sFifo = Path("fifo");
    ASSERT_EQ(mkfifo(sFifo.c_str(), 0600), 0);
    fd = open(sFifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(HostFileOpenRead(NameOf(fd).c_str(), &h), VM_ERR_NOT_A_FILE);
    close(fd);
}

// A read of 0 bytes may pass no buffer: it reads nothing, moves nothing,
// and fails only where any read fails, past the end. Under the dev
// preset's sanitizers a copy to the null buffer would stop the test.
TEST_F(FileTest, ReadOfNothingNeedsNoBuffer)
{
    std::vector<uint8_t> want = Pattern(100);
    std::string sPath = WriteScratch("in.bin", want);
    FileHandle h = 0;
    ASSERT_EQ(HostFileOpenRead(sPath.c_str(), &h), 0);
    EXPECT_EQ(HostFileRead(h, nullptr, 0), 0);  // nothing in the window yet
    uint8_t b = 0;
    ASSERT_EQ(HostFileRead(h, &b, 1), 0);
    EXPECT_EQ(HostFileRead(h, nullptr, 0), 0);  // within the window
    ASSERT_EQ(HostFileRead(h, &b, 1), 0);
    EXPECT_EQ(b, want[1]);
    ASSERT_EQ(HostFileSeek(h, 100), 0);
    EXPECT_EQ(HostFileRead(h, nullptr, 0), 0);  // at the end
    ASSERT_EQ(HostFileSeek(h, 101), 0);
    EXPECT_EQ(HostFileRead(h, nullptr, 0), VM_ERR_END_OF_FILE);
    EXPECT_EQ(HostFileRead(h, nullptr, 1), VM_ERR_BAD_ARGUMENT);
    EXPECT_EQ(HostFileClose(h), 0);

    // A temporary file, all in memory.
    TempFolderIs folder(m_sDir);
    char szName[512];
    ASSERT_EQ(HostTempFileCreate(0, "~gif", 0, szName, sizeof szName, &h), 0);
    ASSERT_EQ(HostFileWrite(h, want.data(), 10), 0);
    ASSERT_EQ(HostFileSeek(h, 4), 0);
    EXPECT_EQ(HostFileRead(h, nullptr, 0), 0);
    ASSERT_EQ(HostFileRead(h, &b, 1), 0);
    EXPECT_EQ(b, want[4]);
    EXPECT_EQ(HostFileClose(h), 0);
    EXPECT_EQ(HostFileDelete(szName), 0);
}

TEST_F(FileTest, BufferedWritesSeeksAndSetSizeStayConsistent)
{
    // A model of the file, kept beside it and compared through reads and
    // on disk.
    std::string sPath = Path("out.bin");
    FileHandle h = Create(sPath);
    std::vector<uint8_t> model;
    auto Write = [&](uint32_t dwAt, const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(HostFileSeek(h, dwAt), 0);
        ASSERT_EQ(HostFileWrite(h, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
        if (model.size() < dwAt + bytes.size())
            model.resize(dwAt + bytes.size());
        std::copy(bytes.begin(), bytes.end(), model.begin() + dwAt);
        EXPECT_EQ(Size(h), model.size());
    };
    auto ReadBack = [&]() { ExpectHolds(h, model); };

    // Row-sized appends across window edges.
    std::vector<uint8_t> row = Pattern(1000, 7);
    for (uint32_t i = 0; i < 1200; ++i)
        Write(i * 1000, row);
    ReadBack();
    Write(5, Pattern(3, 9));                 // overwrite near the start
    Write(600 * 1000 - 2, Pattern(10, 11));  // across a window edge
    Write(1300 * 1000, Pattern(1, 12));      // past the end: a hole of zeros
    ReadBack();

    ASSERT_EQ(HostFileSetSize(h, 700 * 1000 + 1), 0);
    model.resize(700 * 1000 + 1);
    EXPECT_EQ(Size(h), model.size());
    ReadBack();
    ASSERT_EQ(HostFileSetSize(h, 800 * 1000), 0);  // grows with zeros
    model.resize(800 * 1000);
    ReadBack();
    Write(750 * 1000, Pattern(5, 13));  // into the grown part
    ReadBack();

    // 1-byte interleaved reads and writes.
    ASSERT_EQ(HostFileSeek(h, 10), 0);
    uint8_t b = 0;
    ASSERT_EQ(HostFileRead(h, &b, 1), 0);
    EXPECT_EQ(b, model[10]);
    uint8_t bNew = 0xEE;
    ASSERT_EQ(HostFileWrite(h, &bNew, 1), 0);  // lands at 11
    model[11] = 0xEE;
    ASSERT_EQ(HostFileRead(h, &b, 1), 0);
    EXPECT_EQ(b, model[12]);

    EXPECT_EQ(HostFileClose(h), 0);
    EXPECT_TRUE(BytesEqual(ReadFileBytes(sPath), model));
}

TEST_F(FileTest, RowsWrittenOutOfOrderLandWhereTheyBelong)
{
    // Interlaced row order over more than two windows: into a file grown
    // with SetSize, and over an existing file whose bytes between the rows
    // must survive.
    constexpr uint32_t WIDTH = 1000, ROWS = 1500;
    std::vector<int> order = InterlacedRowOrder(ROWS);
    ASSERT_EQ(order.size(), ROWS);
    for (bool fExisting : {false, true}) {
        SCOPED_TRACE(fExisting ? "existing file" : "grown file");
        std::string sPath = Path("rows.bin");
        std::vector<uint8_t> model = fExisting ? Pattern(WIDTH * ROWS + 333, 5) : std::vector<uint8_t>(WIDTH * ROWS);
        FileHandle h = 0;
        if (fExisting) {
            WriteScratch("rows.bin", model);
            ASSERT_EQ(HostFileOpen(sPath.c_str(), &h), 0);
        } else {
            h = Create(sPath);
            ASSERT_EQ(HostFileSetSize(h, WIDTH * ROWS), 0);
        }
        // Every other row of the first pass only, so that gaps stay.
        for (size_t i = 0; i < order.size(); ++i) {
            if (order[i] % 16 == 8)
                continue;
            std::vector<uint8_t> row(WIDTH, static_cast<uint8_t>(order[i] + 1));
            ASSERT_EQ(HostFileSeek(h, static_cast<uint32_t>(order[i]) * WIDTH), 0);
            ASSERT_EQ(HostFileWrite(h, row.data(), WIDTH), 0);
            std::copy(row.begin(), row.end(), model.begin() + order[i] * static_cast<long>(WIDTH));
        }
        ExpectHolds(h, model);
        EXPECT_EQ(HostFileClose(h), 0);
        EXPECT_TRUE(BytesEqual(ReadFileBytes(sPath), model));
    }
}

TEST_F(FileTest, ScatteredWritesAndReadsMatchAModel)
{
    // Writes of random sizes at random places, overlapping, touching and
    // leaving gaps, many within one window (more runs than it tracks), with
    // reads between them; over a new file, an existing one and a temporary
    // one (first in memory, with sizes set between the writes, then on
    // disk once it is sized past what memory holds).
    TempFolderIs folder(m_sDir);
    for (const char* pszKind : {"new file", "existing file", "temporary file"}) {
        SCOPED_TRACE(pszKind);
        const bool fExisting = strcmp(pszKind, "existing file") == 0;
        const bool fTemp = strcmp(pszKind, "temporary file") == 0;
        std::string sPath = Path("scatter.bin");
        std::vector<uint8_t> model = fExisting ? Pattern(700 * 1000, 3) : std::vector<uint8_t>();
        FileHandle h = 0;
        if (fExisting) {
            WriteScratch("scatter.bin", model);
            ASSERT_EQ(HostFileOpen(sPath.c_str(), &h), 0);
        } else if (fTemp) {
            char szName[255];
            ASSERT_EQ(HostTempFileCreate(0, "~gif", 0, szName, sizeof szName, &h), 0);
            sPath = szName;
        } else {
            h = Create(sPath);
        }
        uint32_t nRandom = 99;
        auto Next = [&](uint32_t n) {
            nRandom = nRandom * 1103515245u + 12345u;
            return (nRandom >> 8) % n;
        };
        for (int i = 0; i < 3000; ++i) {
            if (fTemp && i == 1000) {
                // To disk, with what it holds, and back to its size.
                ASSERT_EQ(HostFileSetSize(h, kTempMemoryBound + 1), 0);
                ASSERT_EQ(HostFileSetSize(h, static_cast<uint32_t>(model.size())), 0);
            }
            if (fTemp && i < 1000 && Next(30) == 0) {
                const uint32_t dwSize = Next(500 * 1000);
                ASSERT_EQ(HostFileSetSize(h, dwSize), 0);
                model.resize(dwSize);
                continue;
            }
            // Mostly within the first 600 KB, sometimes anywhere up to 1.2 MB;
            // a temporary file's first writes within what memory holds.
            uint32_t dwAt = Next(10) == 0 ? Next(1200 * 1000) : Next(600 * 1000);
            uint32_t n = Next(4) == 0 ? 1 + Next(20000) : 1 + Next(300);
            if (fTemp && i < 1000) {
                dwAt %= 400 * 1000;
                n %= 20000;
                n += 1;
            }
            if (Next(5) == 0 && dwAt + n <= model.size()) {
                std::vector<uint8_t> have(n);
                ASSERT_EQ(HostFileSeek(h, dwAt), 0);
                ASSERT_EQ(HostFileRead(h, have.data(), n), 0);
                ASSERT_EQ(memcmp(have.data(), &model[dwAt], n), 0) << "read " << n << " at " << dwAt;
                continue;
            }
            std::vector<uint8_t> bytes = Pattern(n, static_cast<uint32_t>(i));
            ASSERT_EQ(HostFileSeek(h, dwAt), 0);
            ASSERT_EQ(HostFileWrite(h, bytes.data(), n), 0);
            if (model.size() < dwAt + n)
                model.resize(dwAt + n);  // a gap reads as zeros
            std::copy(bytes.begin(), bytes.end(), model.begin() + dwAt);
        }
        ExpectHolds(h, model);
        EXPECT_EQ(HostFileClose(h), 0);
        if (fTemp) {
            // On disk with no name: read through its descriptor.
            const std::vector<std::string> unnamed = UnnamedIn(m_sDir);
            ASSERT_EQ(unnamed.size(), 1u);
            EXPECT_TRUE(BytesEqual(ReadFileBytes(unnamed[0]), model));
            EXPECT_EQ(HostFileDelete(sPath.c_str()), 0);
        } else {
            EXPECT_TRUE(BytesEqual(ReadFileBytes(sPath), model));
        }
    }
}

TEST_F(FileTest, CreateOverAnExistingFileShowsNoneOfItsBytes)
{
    // Whatever the host does with the old file's space, none of its bytes
    // may show: not in a gap left before the first write, not past the
    // end, not on disk after the close. A small file keeps its blocks, a
    // large one is cut at once.
    for (size_t nOld : {size_t{300 * 1000}, size_t{3 * 1000 * 1000}}) {
        SCOPED_TRACE("old size " + std::to_string(nOld));
        std::string sPath = WriteScratch("old.bin", Pattern(nOld, 8));
        FileHandle h = Create(sPath);
        EXPECT_EQ(Size(h), 0u);
        uint8_t b = 0;
        EXPECT_EQ(HostFileRead(h, &b, 1), VM_ERR_END_OF_FILE);
        ASSERT_EQ(HostFileSeek(h, 10), 0);
        ASSERT_EQ(HostFileWrite(h, "abc", 3), 0);
        std::vector<uint8_t> want(13, 0);
        memcpy(&want[10], "abc", 3);
        std::vector<uint8_t> have(13);
        ASSERT_EQ(HostFileSeek(h, 0), 0);
        ASSERT_EQ(HostFileRead(h, have.data(), 13), 0);
        EXPECT_TRUE(BytesEqual(have, want));
        EXPECT_EQ(HostFileRead(h, &b, 1), VM_ERR_END_OF_FILE);
        EXPECT_EQ(HostFileClose(h), 0);
        EXPECT_TRUE(BytesEqual(ReadFileBytes(sPath), want));
    }

    // Created and closed with nothing written: empty.
    std::string sPath = WriteScratch("old.bin", Pattern(5000, 9));
    FileHandle h = Create(sPath);
    EXPECT_EQ(HostFileClose(h), 0);
    EXPECT_EQ(ReadFileBytes(sPath).size(), 0u);
}

TEST_F(FileTest, CreateOverAnExistingFileWritesOverItInPlace)
{
    // A small existing file is written over where it lies; whatever the
    // new content leaves of the old one must never show, however the new
    // content grows.
    struct Case {
        const char* pszName;
        uint32_t nOldSize;
        uint32_t nFirst;    // bytes written from 0
        uint32_t nSetSize;  // then the size set to this, 0 for none
        uint32_t nSecond;   // then bytes written at the end
    };
    const Case aCases[] = {
        {"shorter", 5000, 1200, 0, 0},
        {"as long", 5000, 5000, 0, 0},
        {"longer", 5000, 3000, 0, 9000},
        {"grown by its size", 5000, 100, 4000, 0},
        {"grown, then appended", 5000, 100, 4000, 50},
        {"nothing, then grown", 5000, 0, 2500, 10},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pszName);
        std::string sPath = WriteScratch("old.bin", Pattern(c.nOldSize, 3));
        FileHandle h = Create(sPath);
        std::vector<uint8_t> model = Pattern(c.nFirst, 4);
        if (c.nFirst > 0) {
            ASSERT_EQ(HostFileWrite(h, model.data(), c.nFirst), 0);
        }
        if (c.nSetSize > 0) {
            ASSERT_EQ(HostFileSetSize(h, c.nSetSize), 0);
            model.resize(c.nSetSize, 0);
            ASSERT_EQ(HostFileSeek(h, c.nSetSize), 0);
        }
        const std::vector<uint8_t> more = Pattern(c.nSecond, 5);
        if (c.nSecond > 0) {
            ASSERT_EQ(HostFileWrite(h, more.data(), c.nSecond), 0);
        }
        model.insert(model.end(), more.begin(), more.end());
        ExpectHolds(h, model);
        EXPECT_EQ(HostFileClose(h), 0);
        EXPECT_TRUE(BytesEqual(ReadFileBytes(sPath), model));
    }
}

TEST_F(FileTest, RefusesToGrowPastFourGigabytes)
{
    std::string sPath = Path("big.bin");
    FileHandle h = Create(sPath);
    ASSERT_EQ(HostFileWrite(h, "ab", 2), 0);
    ASSERT_EQ(HostFileSeek(h, 0xFFFFFFFEu), 0);
    EXPECT_EQ(HostFileWrite(h, "xy", 2), VM_ERR_FILE_TOO_LARGE);
    EXPECT_EQ(Size(h), 2u);
    EXPECT_EQ(HostFileClose(h), 0);
    EXPECT_EQ(std::filesystem::file_size(sPath), 2u);
}

TEST_F(FileTest, CreateOpenAndDeleteMapSystemFailures)
{
    std::string sDir = Path("folder");
    ASSERT_TRUE(std::filesystem::create_directory(sDir));
    std::string sMissing = Path("missing.bin");
    struct Case {
        const char* pszName;
        Status nWant;
        Status nHave;
    };
    FileHandle h = 0xBEEF;
    const Case aCases[] = {
        {"open missing", VM_ERR_FILE_NOT_FOUND, HostFileOpen(sMissing.c_str(), &h)},
        {"open read missing", VM_ERR_FILE_NOT_FOUND, HostFileOpenRead(sMissing.c_str(), &h)},
        {"create in missing folder", VM_ERR_FILE_NOT_FOUND, HostFileCreate((sMissing + "/x").c_str(), 1, &h)},
        {"open folder", VM_ERR_IS_FOLDER, HostFileOpen(sDir.c_str(), &h)},
        {"open read folder", VM_ERR_IS_FOLDER, HostFileOpenRead(sDir.c_str(), &h)},
        {"create mode 2", VM_ERR_BAD_ARGUMENT, HostFileCreate(sMissing.c_str(), 2, &h)},
        {"delete missing", VM_ERR_FILE_NOT_FOUND, HostFileDelete(sMissing.c_str())},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(c.nHave, c.nWant);
    }
    EXPECT_EQ(h, 0xBEEFu);
    EXPECT_FALSE(FileExists(sMissing));

    if (geteuid() != 0) {
        std::string sLocked = WriteScratch("locked.bin", {1});
        chmod(sLocked.c_str(), 0400);
        EXPECT_EQ(HostFileOpen(sLocked.c_str(), &h), VM_ERR_ACCESS_DENIED);
        EXPECT_EQ(HostFileCreate(sLocked.c_str(), 1, &h), VM_ERR_ACCESS_DENIED);
    }

    // Create empties an existing file; open keeps it, at 0.
    std::string sPath = WriteScratch("old.bin", {1, 2, 3});
    h = 0;
    ASSERT_EQ(HostFileOpen(sPath.c_str(), &h), 0);
    EXPECT_EQ(Size(h), 3u);
    uint8_t b = 0;
    ASSERT_EQ(HostFileRead(h, &b, 1), 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(HostFileClose(h), 0);
    h = Create(sPath);
    EXPECT_EQ(Size(h), 0u);
    EXPECT_EQ(HostFileClose(h), 0);
    EXPECT_EQ(ReadFileBytes(sPath).size(), 0u);
    EXPECT_EQ(HostFileDelete(sPath.c_str()), 0);
    EXPECT_FALSE(FileExists(sPath));
}

TEST_F(FileTest, StaleFileHandlesAreMisuse)
{
    FileHandle h = Create(Path("a.bin"));
    ASSERT_EQ(HostFileClose(h), 0);
    uint32_t dw = 0;
    EXPECT_EQ(HostFileWrite(h, "x", 1), VM_ERR_BAD_FILE_HANDLE);
    EXPECT_EQ(HostFileSize(h, &dw), VM_ERR_BAD_FILE_HANDLE);
    EXPECT_EQ(HostFileClose(h), VM_ERR_BAD_FILE_HANDLE);
    EXPECT_EQ(HostFileRead(0, &dw, 1), VM_ERR_BAD_FILE_HANDLE);
    EXPECT_EQ(VmMisuseCount(), 4u);
    // The next file does not answer to the old handle.
    FileHandle h2 = Create(Path("b.bin"));
    EXPECT_NE(h2, h);
    EXPECT_EQ(HostFileWrite(h, "x", 1), VM_ERR_BAD_FILE_HANDLE);
    EXPECT_EQ(HostFileClose(h2), 0);
    VmResetControl();
}

TEST_F(FileTest, DeviceThatIsFullFailsTheWriteItself)
{
    if (!FileExists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    FileHandle h = 0;
    ASSERT_EQ(HostFileOpen("/dev/full", &h), 0);
    EXPECT_EQ(HostFileWrite(h, "xy", 2), VM_ERR_DISK_FULL);
    const uint8_t abRecord[6] = {0x97, 0, 6, 0, 0, 0};
    EXPECT_EQ(HostWriteTyped(h, TYPE_COLOR_TABLE, abRecord, 1), VM_ERR_DISK_FULL);
    (void)HostFileClose(h);  // a device's close has nothing to flush
}

TEST_F(FileTest, FileSizeLimitFailsTheWriteAndKeepsWhatFitted)
{
    // In a child, since the limit is process-wide. SIGXFSZ keeps its
    // default action (ending the child): the host refuses bytes past the
    // limit itself and never reserves past it.
    std::string sPath = Path("limited.bin");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct rlimit lim = {300000, 300000};
        setrlimit(RLIMIT_FSIZE, &lim);
        FileHandle h = 0;
        if (HostFileCreate(sPath.c_str(), 1, &h) != 0)
            _exit(10);
        std::vector<uint8_t> chunk(100000, 0x42);
        for (int i = 0; i < 3; ++i) {
            if (HostFileWrite(h, chunk.data(), 100000) != 0)
                _exit(11 + i);
        }
        // One byte past the limit is refused by this very write.
        if (HostFileWrite(h, chunk.data(), 1) != VM_ERR_FILE_TOO_LARGE)
            _exit(20);
        if (HostFileClose(h) != 0)
            _exit(21);
        struct stat st;
        if (stat(sPath.c_str(), &st) != 0 || st.st_size != 300000)
            _exit(22);
        _exit(0);
    }
    int nWait = 0;
    ASSERT_EQ(waitpid(pid, &nWait, 0), pid);
    ASSERT_TRUE(WIFEXITED(nWait));
    EXPECT_EQ(WEXITSTATUS(nWait), 0);
}

// Runs fn in a forked child (under a file size limit of nLimit bytes when
// nLimit is not RLIM_INFINITY, and an alarm of a few seconds); fn returns
// 0, or the number of the check that failed. The child must end by itself:
// a SIGXFSZ or the alarm's SIGALRM fails the test.
void ExpectInChild(rlim_t nLimit, const std::function<int()>& fn)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(10);
        struct rlimit lim = {nLimit, nLimit};
        if (nLimit != RLIM_INFINITY && setrlimit(RLIMIT_FSIZE, &lim) != 0)
            _exit(99);
        _exit(fn());
    }
    int nWait = 0;
    ASSERT_EQ(waitpid(pid, &nWait, 0), pid);
    ASSERT_FALSE(WIFSIGNALED(nWait)) << "child ended by signal " << WTERMSIG(nWait);
    EXPECT_EQ(WEXITSTATUS(nWait), 0) << "check that failed in the child";
}

TEST_F(FileTest, FileSizeLimitIsNeverASignal)
{
    // Every call that would grow a file past the limit is refused with
    // VM_ERR_FILE_TOO_LARGE; the system's SIGXFSZ (default action: end
    // the process) is never raised.
    TempFolderIs folder(m_sDir);
    const std::string sNew = Path("new.bin");
    const std::string sOld = WriteScratch("old.bin", Pattern(150000));
    const std::string sBig = WriteScratch("big.bin", Pattern(2u << 20));
    ExpectInChild(100000, [&] {
        FileHandle h = 0;
        // The size of a file on disk.
        if (HostFileCreate(sNew.c_str(), 1, &h) != 0)
            return 1;
        if (HostFileSetSize(h, 100001) != VM_ERR_FILE_TOO_LARGE || HostFileSetSize(h, 100000) != 0)
            return 2;
        if (HostFileClose(h) != 0)
            return 3;
        // A temporary file in memory that a size would take to disk; in
        // memory it may be larger than the limit.
        char szName[255];
        if (HostTempFileCreate(0, "~gif", 0, szName, sizeof szName, &h) != 0)
            return 4;
        if (HostFileSetSize(h, kTempMemoryBound + 1) != VM_ERR_FILE_TOO_LARGE || HostFileSetSize(h, 200000) != 0)
            return 5;
        // Its move to disk for a write, past the limit already.
        if (HostFileSeek(h, kTempMemoryBound) != 0 || HostFileWrite(h, "x", 1) != VM_ERR_FILE_TOO_LARGE)
            return 6;
        if (HostFileClose(h) != 0 || HostFileDelete(szName) != 0)
            return 7;
        // Old bytes past the limit cannot be written over either.
        if (HostFileOpen(sOld.c_str(), &h) != 0 || HostFileSeek(h, 120000) != 0)
            return 8;
        if (HostFileWrite(h, "x", 1) != VM_ERR_FILE_TOO_LARGE)
            return 9;
        if (HostFileSeek(h, 99999) != 0 || HostFileWrite(h, "x", 1) != 0 || HostFileClose(h) != 0)
            return 10;
        // Emptying a large file leaves no byte where none may be.
        if (HostFileCreate(sBig.c_str(), 1, &h) != 0 || HostFileWrite(h, "abc", 3) != 0 || HostFileClose(h) != 0)
            return 11;
        return 0;
    });
    EXPECT_EQ(ReadFileBytes(sBig), std::vector<uint8_t>({'a', 'b', 'c'}));
    std::vector<uint8_t> want = Pattern(150000);
    want[99999] = 'x';
    EXPECT_TRUE(BytesEqual(ReadFileBytes(sOld), want));
    // With a limit of 0 not even the one byte a large emptied file is cut
    // to at once may be written.
    const std::string sBig0 = WriteScratch("big0.bin", Pattern(2u << 20));
    ExpectInChild(0, [&] {
        FileHandle h = 0;
        if (HostFileCreate(sBig0.c_str(), 1, &h) != 0)
            return 1;
        if (HostFileWrite(h, "x", 1) != VM_ERR_FILE_TOO_LARGE || HostFileClose(h) != 0)
            return 2;
        return 0;
    });
    EXPECT_EQ(std::filesystem::file_size(sBig0), 0u);
}

// A file that cannot be read as a file (a FIFO, a socket, a device) is
// refused as an input at once: a FIFO without a writer does not hold up
// the open.
TEST_F(FileTest, InputThatIsNoFileIsRefusedWithoutWaiting)
{
    const std::string sFifo = Path("fifo");
    ASSERT_EQ(mkfifo(sFifo.c_str(), 0600), 0);
    const std::string sSocket = Path("socket");
    int nSocket = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(nSocket, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(sSocket.size(), sizeof addr.sun_path);
    memcpy(addr.sun_path, sSocket.c_str(), sSocket.size() + 1);
    ASSERT_EQ(bind(nSocket, reinterpret_cast<const struct sockaddr*>(&addr), sizeof addr), 0);
    std::vector<std::string> names = {sFifo, sSocket};
    if (FileExists("/dev/null"))
        names.push_back("/dev/null");
    ExpectInChild(RLIM_INFINITY, [&] {
        int nCheck = 0;
        for (const std::string& sName : names) {
            FileHandle h = 0xCAFE;
            if (HostFileOpenRead(sName.c_str(), &h) != VM_ERR_NOT_A_FILE || h != 0xCAFE)
                return 1 + nCheck;
            MemHandle hInfo = 0;
            if (HostReadImageInfo(sName.c_str(), 0, &hInfo) != VM_ERR_NOT_A_FILE)
                return 11 + nCheck;
            ++nCheck;
        }
        return 0;
    });
    close(nSocket);
}

// A FIFO opened for writing takes bytes, but cannot seek: the seek says
// so, rather than letting a rewrite land after what was written.
TEST_F(FileTest, OutputThatCannotSeekRefusesTheSeek)
{
    const std::string sFifo = Path("fifo");
    ASSERT_EQ(mkfifo(sFifo.c_str(), 0600), 0);
    ExpectInChild(RLIM_INFINITY, [&] {
        FileHandle h = 0;
        if (HostFileCreate(sFifo.c_str(), 1, &h) != 0)
            return 1;
        if (HostFileWrite(h, "abcd", 4) != 0)
            return 2;
        if (HostFileSeek(h, 0) != VM_ERR_NOT_A_FILE || HostFileSeek(h, 4) != VM_ERR_NOT_A_FILE)
            return 3;
        if (HostFileClose(h) != 0)
            return 4;
        if (HostFileOpen(sFifo.c_str(), &h) != 0 || HostFileSeek(h, 0) != VM_ERR_NOT_A_FILE || HostFileClose(h) != 0)
            return 5;
        return 0;
    });
}

TEST_F(FileTest, TempFilesAreNewPrivateAndTracked)
{
    TempFolderIs folder(m_sDir);
    char szName[255];
    FileHandle h1 = 0, h2 = 0;
    ASSERT_EQ(HostTempFileCreate(0, "~gif", 0, szName, sizeof szName, &h1), 0);
    std::string sName1 = szName;
    ASSERT_EQ(HostTempFileCreate(0, "~gif", 0, szName, sizeof szName, &h2), 0);
    std::string sName2 = szName;
    EXPECT_NE(sName1, sName2);
    EXPECT_EQ(sName1.rfind(m_sDir + "/~gif", 0), 0u) << sName1;
    EXPECT_EQ(VmGetHeld().nTempFiles, 2u);
    std::vector<std::string> want = {sName1, sName2};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(VmLiveTempFiles(), want);

    // Open for reading and writing; a small one never reaches the disk
    // between its create and its delete.
    ASSERT_EQ(HostFileWrite(h1, "abc", 3), 0);
    ASSERT_EQ(HostFileSeek(h1, 1), 0);
    char sz[2];
    ASSERT_EQ(HostFileRead(h1, sz, 2), 0);
    EXPECT_EQ(std::string(sz, 2), "bc");
    EXPECT_EQ(HostFileClose(h1), 0);
    EXPECT_EQ(HostFileClose(h2), 0);
    EXPECT_TRUE(std::filesystem::is_empty(m_sDir));
    EXPECT_EQ(HostFileDelete(sName1.c_str()), 0);
    EXPECT_EQ(VmLiveTempFiles(), std::vector<std::string>{sName2});
    EXPECT_EQ(VmDeleteLiveTempFiles(), 1u);
    EXPECT_FALSE(FileExists(sName2));
    EXPECT_EQ(HostFileDelete(sName2.c_str()), VM_ERR_FILE_NOT_FOUND);

    // A name that does not fit the buffer: refused, and no file is left.
    size_t nFits = m_sDir.size() + 1 + 4 + 8 + 1;
    FileHandle h3 = 0xCAFE;
    EXPECT_EQ(HostTempFileCreate(0, "~gif", 0, szName, static_cast<int32_t>(nFits - 1), &h3), VM_ERR_NAME_TOO_LONG);
    EXPECT_EQ(h3, 0xCAFEu);
    EXPECT_TRUE(std::filesystem::is_empty(m_sDir));
    ASSERT_EQ(HostTempFileCreate(0, "~gif", 0, szName, static_cast<int32_t>(nFits), &h3), 0);
    EXPECT_EQ(strlen(szName) + 1, nFits);
    EXPECT_EQ(HostFileClose(h3), 0);
    EXPECT_EQ(HostFileDelete(szName), 0);
}

// A pixel file written from start to end stays in memory whatever file
// system the temporary folder is on (here the build folder's): a busy disk
// cannot slow it, and nothing of it reaches the folder. Its bytes hold,
// across the move of a large file's block into huge pages.
TEST_F(FileTest, TempFileWrittenInOrderStaysInMemoryOnADisksFolder)
{
    TempFolderIs folder(m_sDir);
    char szName[255];
    FileHandle h = 0;
    ASSERT_EQ(HostTempFileCreate(0, "~gif", 0, szName, sizeof szName, &h), 0);
    std::vector<uint8_t> model;
    const std::vector<uint8_t> row = Pattern(4001, 11);
    for (int i = 0; i < 1500; ++i) {  // 6 MB, rows of an odd length
        ASSERT_EQ(HostFileWrite(h, row.data(), static_cast<uint32_t>(row.size())), 0);
        model.insert(model.end(), row.begin(), row.end());
    }
    EXPECT_TRUE(std::filesystem::is_empty(m_sDir));
    EXPECT_TRUE(UnnamedIn(m_sDir).empty());
    ExpectHolds(h, model);
    EXPECT_EQ(HostFileClose(h), 0);
    EXPECT_EQ(HostFileDelete(szName), 0);
    EXPECT_EQ(VmGetHeld().nTempFiles, 0u);
}

// A forked child makes names of its own: with the parent's, a file it put
// on disk under its name (where unnamed files are refused) would collide
// with the parent's next one.
TEST_F(FileTest, ForkedChildMakesOtherTempNamesThanItsParent)
{
    TempFolderIs folder(m_sDir);
    char szName[255];
    FileHandle h = 0;
    ASSERT_EQ(HostTempFileCreate(0, "~gif", 0, szName, sizeof szName, &h), 0);  // the names' generator runs
    EXPECT_EQ(HostFileClose(h), 0);
    EXPECT_EQ(HostFileDelete(szName), 0);
    int aPipe[2];
    ASSERT_EQ(pipe(aPipe), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char szChild[255] = {};
        FileHandle hChild = 0;
        const bool fMade = HostTempFileCreate(0, "~gif", 0, szChild, sizeof szChild, &hChild) == 0;
        _exit(fMade && write(aPipe[1], szChild, sizeof szChild) == static_cast<ssize_t>(sizeof szChild) ? 0 : 1);
    }
    close(aPipe[1]);
    char szChild[255] = {};
    const bool fGot = read(aPipe[0], szChild, sizeof szChild) == static_cast<ssize_t>(sizeof szChild);
    close(aPipe[0]);
    int nWait = 0;
    ASSERT_EQ(waitpid(pid, &nWait, 0), pid);
    ASSERT_TRUE(fGot && WIFEXITED(nWait) && WEXITSTATUS(nWait) == 0);
    ASSERT_EQ(HostTempFileCreate(0, "~gif", 0, szName, sizeof szName, &h), 0);
    EXPECT_STRNE(szName, szChild);
    EXPECT_EQ(HostFileClose(h), 0);
    EXPECT_EQ(HostFileDelete(szName), 0);
}

TEST_F(FileTest, TempFileInAFolderThatTakesNoFilesFails)
{
    const std::string sPlain = WriteScratch("plain", {1});
    for (const std::string& sDir : {Path("missing"), sPlain}) {
        SCOPED_TRACE(sDir);
        TempFolderIs folder(sDir);
        char szName[255];
        FileHandle h = 0xCAFE;
        EXPECT_EQ(HostTempFileCreate(0, "~gif", 0, szName, sizeof szName, &h), VM_ERR_FILE_NOT_FOUND);
        EXPECT_EQ(h, 0xCAFEu);
        EXPECT_EQ(VmGetHeld().nTempFiles, 0u);
    }
}

TEST_F(FileTest, TempFileIsOnDiskUnnamedOnceSomethingNeedsItThere)
{
    // What is written so far, then the event that needs the file on disk;
    // afterwards it is there, an unnamed file of the folder (nothing in
    // the folder has a name), private, holding exactly those bytes; the
    // handle (when still open) goes on working, and the delete releases
    // the file.
    enum Need { OPENED_WHILE_OPEN, OPENED_ONCE_CLOSED, INFO_READ, GROWS_PAST_MEMORY, SIZED_PAST_MEMORY };
    const struct {
        const char* pszWhat;
        Need need;
    } aCases[] = {
        {"opened by name while open", OPENED_WHILE_OPEN},
        {"opened by name once closed", OPENED_ONCE_CLOSED},
        {"its picture information read", INFO_READ},
        {"grows past what memory holds", GROWS_PAST_MEMORY},
        {"set to a size past what memory holds", SIZED_PAST_MEMORY},
    };
    TempFolderIs folder(m_sDir);
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        char szName[255];
        FileHandle h = 0;
        ASSERT_EQ(HostTempFileCreate(0, "~gif", 0, szName, sizeof szName, &h), 0);
        const std::string sName = szName;
        std::vector<uint8_t> model = Pattern(5000, 4);
        ASSERT_EQ(HostFileWrite(h, model.data(), 5000), 0);
        ASSERT_EQ(HostFileSeek(h, 9000), 0);  // a gap reads as zeros
        ASSERT_EQ(HostFileWrite(h, "z", 1), 0);
        model.resize(9000);
        model.push_back('z');
        bool fOpen = true;
        FileHandle hByName = 0;
        switch (c.need) {
            case OPENED_WHILE_OPEN:
                ASSERT_EQ(HostFileOpenRead(sName.c_str(), &hByName), 0);
                ExpectHolds(hByName, model);
                EXPECT_EQ(HostFileClose(hByName), 0);
                break;
            case OPENED_ONCE_CLOSED:
                EXPECT_EQ(HostFileClose(h), 0);
                fOpen = false;
                ASSERT_EQ(HostFileOpen(sName.c_str(), &hByName), 0);
                ExpectHolds(hByName, model);
                EXPECT_EQ(HostFileClose(hByName), 0);
                break;
            case INFO_READ: {
                MemHandle hInfo = 0;
                EXPECT_NE(HostReadImageInfo(sName.c_str(), 0, &hInfo), 0);  // not a picture, but read
                break;
            }
            case GROWS_PAST_MEMORY: {
                // Past the first buffer, then past what memory holds.
                std::vector<uint8_t> more = Pattern(600 * 1000, 5);
                ASSERT_EQ(HostFileWrite(h, more.data(), static_cast<uint32_t>(more.size())), 0);
                model.insert(model.end(), more.begin(), more.end());
                ASSERT_EQ(HostFileSeek(h, kTempMemoryBound - 10), 0);
                ASSERT_EQ(HostFileWrite(h, more.data(), 20), 0);
                model.resize(kTempMemoryBound - 10);
                model.insert(model.end(), more.begin(), more.begin() + 20);
                break;
            }
            case SIZED_PAST_MEMORY:
                ASSERT_EQ(HostFileSetSize(h, 700 * 1000), 0);
                EXPECT_TRUE(UnnamedIn(m_sDir).empty());
                ASSERT_EQ(HostFileSetSize(h, kTempMemoryBound + 1), 0);
                model.resize(kTempMemoryBound + 1);
                break;
        }
        EXPECT_TRUE(std::filesystem::is_empty(m_sDir));
        const std::vector<std::string> unnamed = UnnamedIn(m_sDir);
        ASSERT_EQ(unnamed.size(), 1u);
        struct stat st;
        ASSERT_EQ(stat(unnamed[0].c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_nlink, 0u);
        if (fOpen) {
            ExpectHolds(h, model);
            EXPECT_EQ(HostFileClose(h), 0);
        }
        EXPECT_TRUE(BytesEqual(ReadFileBytes(unnamed[0]), model));
        EXPECT_EQ(HostFileDelete(sName.c_str()), 0);
        EXPECT_TRUE(std::filesystem::is_empty(m_sDir));
        EXPECT_TRUE(UnnamedIn(m_sDir).empty());
        EXPECT_EQ(VmGetHeld().nTempFiles, 0u);
    }
}

TEST_F(FileTest, TempFileMemoryIsBoundedWhateverThePictureDeclares)
{
    // The pixel file of a 65535 x 65535 picture (4 GiB) lives on disk, as a
    // hole until written; and temporary files together hold no more than
    // the bound in memory: the one that would pass it goes to disk.
    TempFolderIs folder(m_sDir);
    char szHuge[255], szFirst[255], szSecond[255];
    FileHandle hHuge = 0, hFirst = 0, hSecond = 0;
    ASSERT_EQ(HostTempFileCreate(0, "~gif", 0, szHuge, sizeof szHuge, &hHuge), 0);
    ASSERT_EQ(HostFileSetSize(hHuge, 65535u * 65535u), 0);
    const std::vector<std::string> unnamed = UnnamedIn(m_sDir);
    ASSERT_EQ(unnamed.size(), 1u);
    struct stat st;
    ASSERT_EQ(stat(unnamed[0].c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), 65535ull * 65535ull);
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512u, 1u << 20);
    ASSERT_EQ(HostFileSeek(hHuge, 65535u * 65534u), 0);
    const std::vector<uint8_t> row = Pattern(65535, 12);
    ASSERT_EQ(HostFileWrite(hHuge, row.data(), 65535), 0);
    EXPECT_EQ(HostFileClose(hHuge), 0);
    EXPECT_EQ(HostFileDelete(szHuge), 0);

    const uint32_t dwPart = kTempMemoryBound / 8 * 5;
    ASSERT_EQ(HostTempFileCreate(0, "~gif", 0, szFirst, sizeof szFirst, &hFirst), 0);
    ASSERT_EQ(HostFileSetSize(hFirst, dwPart), 0);
    EXPECT_TRUE(UnnamedIn(m_sDir).empty());
    ASSERT_EQ(HostTempFileCreate(0, "~gif", 0, szSecond, sizeof szSecond, &hSecond), 0);
    ASSERT_EQ(HostFileSetSize(hSecond, dwPart), 0);
    EXPECT_EQ(UnnamedIn(m_sDir).size(), 1u);
    // Once the first is deleted its memory is free for the next.
    EXPECT_EQ(HostFileClose(hFirst), 0);
    EXPECT_EQ(HostFileDelete(szFirst), 0);
    ASSERT_EQ(HostTempFileCreate(0, "~gif", 0, szFirst, sizeof szFirst, &hFirst), 0);
    ASSERT_EQ(HostFileSetSize(hFirst, dwPart), 0);
    EXPECT_EQ(UnnamedIn(m_sDir).size(), 1u);  // the second's only
    for (FileHandle h : {hFirst, hSecond})
        EXPECT_EQ(HostFileClose(h), 0);
    EXPECT_EQ(HostFileDelete(szFirst), 0);
    EXPECT_EQ(HostFileDelete(szSecond), 0);
}

TEST_F(FileTest, TempFilesEndWithTheProcess)
{
    // In a child that ends normally without deleting them: a closed
    // temporary file in memory, a closed one and an open one on disk. None
    // outlives the process.
    TempFolderIs folder(m_sDir);
    const std::vector<uint8_t> bytes = Pattern(3000, 6);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char szName[255];
        FileHandle h = 0;
        for (uint32_t dwSize : {0u, kTempMemoryBound + 1, kTempMemoryBound + 2}) {
            if (HostTempFileCreate(0, "~gif", 0, szName, sizeof szName, &h) != 0 ||
                HostFileWrite(h, bytes.data(), static_cast<uint32_t>(bytes.size())) != 0)
                _exit(10);
            if (dwSize != 0 && HostFileSetSize(h, dwSize) != 0)
                _exit(11);
            if (dwSize != kTempMemoryBound + 2 && HostFileClose(h) != 0)
                _exit(12);
        }
        exit(0);
    }
    int nWait = 0;
    ASSERT_EQ(waitpid(pid, &nWait, 0), pid);
    ASSERT_TRUE(WIFEXITED(nWait));
    EXPECT_EQ(WEXITSTATUS(nWait), 0);
    EXPECT_EQ(FilesIn(m_sDir), std::vector<std::string>{});
}

TEST_F(FileTest, DeletingAnOpenTempFileKeepsItsHandleWorking)
{
    TempFolderIs folder(m_sDir);
    char szName[255];
    FileHandle h = 0;
    ASSERT_EQ(HostTempFileCreate(0, "~gif", 0, szName, sizeof szName, &h), 0);
    std::vector<uint8_t> model = Pattern(2000, 7);
    ASSERT_EQ(HostFileWrite(h, model.data(), 2000), 0);
    EXPECT_EQ(HostFileDelete(szName), 0);
    EXPECT_FALSE(FileExists(szName));
    EXPECT_EQ(VmGetHeld().nTempFiles, 0u);
    std::vector<uint8_t> more = Pattern(700 * 1000, 8);  // past what memory holds
    ASSERT_EQ(HostFileWrite(h, more.data(), static_cast<uint32_t>(more.size())), 0);
    model.insert(model.end(), more.begin(), more.end());
    ExpectHolds(h, model);
    EXPECT_EQ(HostFileClose(h), 0);
    EXPECT_TRUE(std::filesystem::is_empty(m_sDir));
    EXPECT_TRUE(UnnamedIn(m_sDir).empty());
}

TEST_F(FileTest, TempFileNeverTouchesAFileSomeoneElseMadeUnderItsName)
{
    // A file made under the name while the temporary file is in memory
    // keeps its bytes throughout: the temporary file goes to disk unnamed
    // all the same, the services that name it reach it, not theirs, and
    // its delete leaves theirs.
    TempFolderIs folder(m_sDir);
    char szName[255];
    FileHandle h = 0;
    ASSERT_EQ(HostTempFileCreate(0, "~gif", 0, szName, sizeof szName, &h), 0);
    const std::vector<uint8_t> theirs = Pattern(100, 9);
    std::filesystem::copy_file(WriteScratch("theirs", theirs), szName);
    std::vector<uint8_t> model = Pattern(1000, 10);
    ASSERT_EQ(HostFileWrite(h, model.data(), 1000), 0);
    std::vector<uint8_t> more = Pattern(600 * 1000, 11);
    ASSERT_EQ(HostFileSeek(h, kTempMemoryBound), 0);
    ASSERT_EQ(HostFileWrite(h, more.data(), static_cast<uint32_t>(more.size())), 0);
    model.resize(kTempMemoryBound);
    model.insert(model.end(), more.begin(), more.end());
    EXPECT_EQ(HostFileClose(h), 0);
    EXPECT_EQ(UnnamedIn(m_sDir).size(), 1u);
    ASSERT_EQ(HostFileOpenRead(szName, &h), 0);
    ExpectHolds(h, model);
    EXPECT_EQ(HostFileClose(h), 0);
    EXPECT_TRUE(BytesEqual(ReadFileBytes(szName), theirs));
    EXPECT_EQ(HostFileDelete(szName), 0);
    EXPECT_TRUE(BytesEqual(ReadFileBytes(szName), theirs));
    EXPECT_TRUE(UnnamedIn(m_sDir).empty());
}

// Makes every open of an unnamed file (O_TMPFILE) in this process fail
// with nErrno, as on a file system or a kernel without them; for a forked
// child, since it cannot be undone. False where it cannot be done.
bool RefuseUnnamedFiles(int nErrno)
{
#if defined(__x86_64__)
    constexpr uint32_t ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr uint32_t ARCH = AUDIT_ARCH_AARCH64;
#else
    constexpr uint32_t ARCH = 0;
#endif
    if (ARCH == 0)
        return false;
    constexpr uint32_t TMPFILE = O_TMPFILE & ~O_DIRECTORY;
    // open(2) has its flags in its second argument, openat(2) in its third;
    // the low word is enough.
    constexpr uint32_t FLAGS_OF_OPEN = offsetof(struct seccomp_data, args[1]);
    constexpr uint32_t FLAGS_OF_OPENAT = offsetof(struct seccomp_data, args[2]);
#if defined(__NR_open)
    constexpr uint32_t NR_OPEN = __NR_open;
#else
    constexpr uint32_t NR_OPEN = 0xFFFFFFFF;  // none
#endif
    struct sock_filter aCode[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NR_OPEN, 3, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, FLAGS_OF_OPENAT),
        BPF_JUMP(BPF_JMP | BPF_JA, 1, 0, 0),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, FLAGS_OF_OPEN),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, TMPFILE),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TMPFILE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(nErrno) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof aCode / sizeof aCode[0]), aCode};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST_F(FileTest, TempFileWhereUnnamedFilesAreRefusedGoesToDiskUnderItsName)
{
    // Where the system refuses unnamed files, a temporary file that needs
    // the disk is made there under its name, private, and deleted by it;
    // a file someone else made under the name meanwhile keeps its bytes
    // (the write that needs the disk fails instead, and the temporary
    // file's bytes stay readable).
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        _exit(RefuseUnnamedFiles(EOPNOTSUPP) && open(m_sDir.c_str(), O_TMPFILE | O_RDWR, 0600) < 0 &&
                      errno == EOPNOTSUPP
                  ? 0
                  : 1);
    }
    int nWait = 0;
    ASSERT_EQ(waitpid(pid, &nWait, 0), pid);
    if (!WIFEXITED(nWait) || WEXITSTATUS(nWait) != 0)
        GTEST_SKIP() << "skipped: a system call filter (seccomp) cannot be installed here";
    TempFolderIs folder(m_sDir);
    const std::vector<uint8_t> theirs = Pattern(100, 9);
    const std::string sTheirs = WriteScratch("theirs", theirs);
    for (int nErrno : {EOPNOTSUPP, EISDIR}) {
        SCOPED_TRACE(strerror(nErrno));
        ExpectInChild(RLIM_INFINITY, [&] {
            if (!RefuseUnnamedFiles(nErrno))
                return 100;
            char szName[255];
            FileHandle h = 0;
            std::vector<uint8_t> model = Pattern(5000, 4);
            if (HostTempFileCreate(0, "~gif", 0, szName, sizeof szName, &h) != 0 ||
                HostFileWrite(h, model.data(), 5000) != 0 || HostFileSetSize(h, kTempMemoryBound + 1) != 0)
                return 1;
            model.resize(kTempMemoryBound + 1);
            struct stat st;
            if (stat(szName, &st) != 0 || (st.st_mode & 0777) != 0600 || HostFileClose(h) != 0)
                return 2;
            if (HostFileOpenRead(szName, &h) != 0 || HostFileSeek(h, 4000) != 0 || HostFileRead(h, &st, 1) != 0 ||
                HostFileClose(h) != 0 || ReadFileBytes(szName) != model)
                return 3;
            if (HostFileDelete(szName) != 0 || FileExists(szName) || VmGetHeld().nTempFiles != 0)
                return 4;

            if (HostTempFileCreate(0, "~gif", 0, szName, sizeof szName, &h) != 0)
                return 5;
            std::filesystem::copy_file(sTheirs, szName);
            model = Pattern(1000, 10);
            const std::vector<uint8_t> more = Pattern(600 * 1000, 11);
            if (HostFileWrite(h, model.data(), 1000) != 0 || HostFileSeek(h, kTempMemoryBound) != 0 ||
                HostFileWrite(h, more.data(), static_cast<uint32_t>(more.size())) == 0)
                return 6;
            std::vector<uint8_t> have(1000);
            if (HostFileSeek(h, 0) != 0 || HostFileRead(h, have.data(), 1000) != 0 || have != model ||
                HostFileClose(h) != 0)
                return 7;
            if (ReadFileBytes(szName) != theirs || VmDeleteLiveTempFiles() != 1 || ReadFileBytes(szName) != theirs)
                return 8;  // the temporary file is gone, theirs is not
            std::filesystem::remove(szName);
            return 0;
        });
    }
    EXPECT_EQ(FilesIn(m_sDir), std::vector<std::string>{sTheirs});
}

TEST_F(FileTest, ThreadsShareTemporaryFilesInMemoryAndOnDisk)
{
    // Threads make, write, close, reopen by name and delete temporary
    // files at once; each keeps a few closed before deleting them, so that
    // more wait than memory keeps and one thread's close puts another's
    // file on disk. Every file holds its own bytes to the end.
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 40;
    TempFolderIs folder(m_sDir);
    std::vector<std::thread> threads;
    std::vector<int> aFailures(THREADS, 0);
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t, &aFailures]() {
            std::vector<std::pair<std::string, std::vector<uint8_t>>> waiting;
            auto Check = [&](const std::string& sName, const std::vector<uint8_t>& bytes) {
                FileHandle h = 0;
                aFailures[t] += HostFileOpenRead(sName.c_str(), &h) != 0;
                std::vector<uint8_t> have(bytes.size());
                aFailures[t] += HostFileRead(h, have.data(), static_cast<uint32_t>(have.size())) != 0;
                aFailures[t] += have != bytes;
                aFailures[t] += HostFileClose(h) != 0;
            };
            for (int nRound = 0; nRound < ROUNDS; ++nRound) {
                char szName[255];
                FileHandle h = 0;
                if (HostTempFileCreate(0, "~gif", 0, szName, sizeof szName, &h) != 0) {
                    ++aFailures[t];
                    continue;
                }
                const std::vector<uint8_t> bytes =
                    Pattern(1000 + 97 * nRound, static_cast<uint32_t>(t * 1000 + nRound));
                aFailures[t] += HostFileWrite(h, bytes.data(), static_cast<uint32_t>(bytes.size())) != 0;
                if (nRound % 3 == 0)
                    Check(szName, bytes);  // while open
                aFailures[t] += HostFileClose(h) != 0;
                waiting.emplace_back(szName, bytes);
                if (waiting.size() == 4) {
                    // Half read back by name (which needs them on disk),
                    // half deleted as they are (in memory or not).
                    for (size_t i = 0; i < waiting.size(); ++i) {
                        if (i % 2 == 0)
                            Check(waiting[i].first, waiting[i].second);
                        aFailures[t] += HostFileDelete(waiting[i].first.c_str()) != 0;
                    }
                    waiting.clear();
                }
            }
            for (const auto& entry : waiting)
                aFailures[t] += HostFileDelete(entry.first.c_str()) != 0;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < THREADS; ++t)
        EXPECT_EQ(aFailures[t], 0) << "thread " << t;
    EXPECT_TRUE(std::filesystem::is_empty(m_sDir));
    EXPECT_TRUE(UnnamedIn(m_sDir).empty());
}

TEST_F(FileTest, TypedWritesProduceTheLittleEndianDiskForm)
{
    std::string sPath = Path("typed.bin");
    FileHandle h = Create(sPath);

    GraphicRecord graphic = {};
    graphic.Signature = SIG_GRAPHIC;
    graphic.Length = 28;
    graphic.DisplayWidth = 0x0102;
    graphic.DisplayHeight = 0x0304;
    graphic.Reserved10[11] = 0x77;
    graphic.Resized = 1;
    graphic.FixedByte = 2;
    graphic.Flags = GRAPHIC_FLAG_RESIZED;
    ASSERT_EQ(HostWriteTyped(h, TYPE_GRAPHIC, &graphic, 1), 0);

    ImageSegmentRecord aSegments[2] = {{SIG_IMAGE_SEGMENT, 0x01020304, 3, 4}, {SIG_IMAGE_SEGMENT, 10, 0, 0}};
    ASSERT_EQ(HostWriteTyped(h, TYPE_IMAGE_SEGMENT, aSegments, 2), 0);

    // Refused, nothing written.
    EXPECT_EQ(HostWriteTyped(h, 999, &graphic, 1), VM_ERR_BAD_TYPE_CODE);
    EXPECT_EQ(HostWriteTyped(h, TYPE_GRAPHIC, &graphic, 0), VM_ERR_BAD_ARGUMENT);
    EXPECT_EQ(Size(h), 48u);

    // A rewrite at the remembered position covers exactly the first bytes.
    graphic.DisplayWidth = 0xA0B0;
    ASSERT_EQ(HostFileSeek(h, 0), 0);
    ASSERT_EQ(HostWriteTyped(h, TYPE_GRAPHIC, &graphic, 1), 0);
    EXPECT_EQ(Size(h), 48u);
    EXPECT_EQ(HostFileClose(h), 0);

    std::vector<uint8_t> want = {
        0x99, 0,    28,   0,    0, 0,                                         // Signature, Length
        0xB0, 0xA0, 0x04, 0x03,                                               // display width, height
        0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0x77, 1, 0, 2, 1, 0, 0,  // Resized, FixedByte, Flags, zeros
        0x7C, 0,    4,    3,    2, 1, 3, 0, 4, 0,                             // first segment
        0x7C, 0,    10,   0,    0, 0, 0, 0, 0, 0,                             // second
    };
    EXPECT_TRUE(BytesEqual(ReadFileBytes(sPath), want));
}

TEST_F(FileTest, EveryTypeCodeHasItsSize)
{
    struct Case {
        uint16_t nCode;
        uint32_t nSize;
    };
    const Case aCases[] = {{TYPE_GRAPHIC, 28},      {TYPE_BITMAP_HEADER, 38}, {TYPE_TRANSPARENCY, 10},
                           {TYPE_COLOR_TABLE, 6},   {TYPE_PATTERN_TABLE, 6},  {TYPE_IMAGE_HEADER, 28},
                           {TYPE_IMAGE_SEGMENT, 10}};
    // The record's bytes are distinct, so any field written out of order,
    // short or with the wrong width shows.
    uint8_t abRecord[38];
    for (int i = 0; i < 38; ++i)
        abRecord[i] = static_cast<uint8_t>(i + 1);
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.nCode);
        std::string sPath = Path("t" + std::to_string(c.nCode));
        FileHandle h = Create(sPath);
        ASSERT_EQ(HostWriteTyped(h, c.nCode, abRecord, 1), 0);
        EXPECT_EQ(HostFileClose(h), 0);
        EXPECT_TRUE(BytesEqual(ReadFileBytes(sPath), std::vector<uint8_t>(abRecord, abRecord + c.nSize)));
    }
}

}  // namespace
