// What gifimport does to a file that is already there, tried as another
// program, a signal, a link or a slip of the hand would: two appends at
// once, a kill at many moments, a GIF named as the output, symlinks and hard
// links, a private file's owner, mode and access list, --keep-partial over
// a document.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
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

class ExistingOutputTest : public HostTest {
protected:
    // A picture whose import takes some milliseconds, so that two runs
    // overlap and a signal can land inside one.
    std::string BigGif()
    {
        const uint16_t nWidth = 2000;
        const uint16_t nHeight = 1500;
        std::vector<uint8_t> indices(size_t{nWidth} * nHeight);
        uint32_t dw = 12345;
        for (uint8_t& b : indices) {
            dw = dw * 1103515245u + 12345u;
            b = static_cast<uint8_t>(dw >> 30);  // the writer's table has 4 colours
        }
        return WriteScratch("big.gif", SimpleGif(nWidth, nHeight, indices));
    }

    std::string SmallGif()
    {
        std::vector<uint8_t> indices(16 * 8);
        for (size_t k = 0; k < indices.size(); ++k)
            indices[k] = static_cast<uint8_t>(k % 4);
        return WriteScratch("small.gif", SimpleGif(16, 8, indices));
    }

    // The pictures gifimport dump finds in a sound records file, or -1
    // when it is not one.
    int Pictures(const std::string& sRecords)
    {
        ToolRun run = RunTool(m_sDir, {"dump", "--json", sRecords});
        nlohmann::json dump;
        if (run.nExit != 0 || !ParseJsonDocument(run.sOut, &dump)) {
            ADD_FAILURE() << "dump " << sRecords << ": " << run.sErr;
            return -1;
        }
        int n = 0;
        for (const nlohmann::json& record : dump["records"])
            n += record["kind"] == "GraphicRecord" ? 1 : 0;
        return n;
    }

    // The names in the scratch folder that the test did not make.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_sDir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

bool StartsWith(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& prefix)
{
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

void SleepMicroseconds(long n)
{
    struct timespec ts = {n / 1000000, (n % 1000000) * 1000};
    nanosleep(&ts, nullptr);
}

long MicrosecondsOf(const std::vector<std::string>& args, const std::string& sDir)
{
    struct timespec t0 = {};
    struct timespec t1 = {};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    (void)RunTool(sDir, args);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    return (t1.tv_sec - t0.tv_sec) * 1000000 + (t1.tv_nsec - t0.tv_nsec) / 1000;
}

// Two appends to one document at once both land, whole; an append that
// fails beside one that succeeds cuts back its own bytes only.
TEST_F(ExistingOutputTest, AppendsAtTheSameTimeEachLandWhole)
{
    std::string sBig = BigGif();
    std::string sDoc = Path("doc.rec");
    std::string sOther = m_sDir + "/other";
    fs::create_directories(sOther);
    for (int nRound = 0; nRound < 6; ++nRound) {
        SCOPED_TRACE(nRound);
        ASSERT_EQ(RunTool(m_sDir, {"import", "-q", SmallGif(), sDoc}).nExit, 0);
        const bool fBothSucceed = nRound % 2 == 0;
        pid_t first = StartTool(m_sDir, {"embed", "-q", "--append", sBig, sDoc});
        // The second one, beside it: a whole import, or one that a file
        // size limit stops part way.
        ToolCall call;
        call.args = {"import", "-q", "--append", sBig, sDoc};
        call.nFileSizeLimit = fBothSucceed ? -1 : 200000;
        ToolRun two = RunToolCall(sOther, call);
        ToolRun one = FinishTool(m_sDir, first);
        EXPECT_EQ(one.nExit, 0) << one.sErr;
        EXPECT_EQ(two.nExit, fBothSucceed ? 0 : 1) << two.sErr;
        EXPECT_EQ(Pictures(sDoc), fBothSucceed ? 3 : 2);
    }
}

// A signal at any moment of an append leaves the document as it was or with
// the whole picture behind its old bytes: SIGINT, SIGTERM and SIGHUP cut it
// back before the program ends; after SIGKILL the next gifimport to read
// it does.
TEST_F(ExistingOutputTest, KilledAppendLeavesTheOldBytesOrTheWholePicture)
{
    std::string sBig = BigGif();
    std::string sDoc = Path("doc.rec");
    ASSERT_EQ(RunTool(m_sDir, {"import", "-q", SmallGif(), sDoc}).nExit, 0);
    const std::vector<uint8_t> old = ReadFileBytes(sDoc);
    struct Row {
        const char* pszCommand;
        int nSignal;
    } rows[] = {{"import", SIGTERM}, {"import", SIGINT}, {"embed", SIGHUP}, {"import", SIGKILL}, {"embed", SIGKILL}};
    // The mark a kill leaves needs user attributes on the scratch folder's
    // file system.
    const bool fMarks = setxattr(sDoc.c_str(), "user.test", "1", 1, 0) == 0;
    (void)removexattr(sDoc.c_str(), "user.test");
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.pszCommand) + " " + strsignal(row.nSignal));
        if (row.nSignal == SIGKILL && !fMarks)
            continue;
        ASSERT_EQ(RunTool(m_sDir, {row.pszCommand, "-q", "--append", sBig, sDoc}).nExit, 0);
        const std::vector<uint8_t> whole = ReadFileBytes(sDoc);
        ASSERT_TRUE(WriteFileBytes(sDoc, old));
        long nRun = MicrosecondsOf({row.pszCommand, "-q", "--append", sBig, sDoc}, m_sDir);
        ASSERT_TRUE(WriteFileBytes(sDoc, old));
        int nCut = 0;
        for (int i = 0; i < 16; ++i) {
            pid_t pid = StartTool(m_sDir, {row.pszCommand, "-q", "--append", sBig, sDoc});
            SleepMicroseconds(nRun * i / 14);
            kill(pid, row.nSignal);
            ToolRun run = FinishTool(m_sDir, pid);
            if (row.nSignal == SIGKILL)
                (void)Pictures(sDoc);  // the reader that undoes what the kill left
            std::vector<uint8_t> got = ReadFileBytes(sDoc);
            EXPECT_TRUE(got == old || got == whole) << "after " << nRun * i / 14 << " us: " << got.size() << " bytes";
            EXPECT_TRUE(run.nExit == 0 || run.nExit == 128 + row.nSignal) << run.nExit;
            nCut += got == old && run.nExit != 0 ? 1 : 0;
            ASSERT_TRUE(WriteFileBytes(sDoc, old));
        }
        EXPECT_GT(nCut, 0) << "no signal landed inside the append";
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"big.gif", "doc.rec", "small.gif"}));
}

// batch: the first signal lets the running imports finish, the second cuts
// the appended documents back; after a SIGKILL the next reader does.
TEST_F(ExistingOutputTest, BatchAppendStopsWholeOnOneSignalAndCutsBackOnTwo)
{
    std::string sBig = BigGif();
    fs::create_directories(Path("out"));
    std::vector<std::string> inputs;
    for (int i = 0; i < 8; ++i) {
        std::string sName = Path("in" + std::to_string(i) + ".gif");
        fs::copy_file(sBig, sName);
        inputs.push_back(sName);
        ASSERT_EQ(RunTool(m_sDir, {"import", "-q", SmallGif(), Path("out/in" + std::to_string(i) + ".rec")}).nExit, 0);
    }
    const std::vector<uint8_t> old = ReadFileBytes(Path("out/in0.rec"));
    std::vector<std::string> args = {"batch", "-q", "--embed", "--append", "-j", "4", "-o", Path("out")};
    args.insert(args.end(), inputs.begin(), inputs.end());
    long nRun = MicrosecondsOf(args, m_sDir);
    // 1 or 2 SIGTERMs, or (0) a SIGKILL, after which the reader undoes
    // what the kill left.
    // After a second signal or a kill, the marks undo what was left.
    const bool fMarks = setxattr(Path("out/in0.rec").c_str(), "user.test", "1", 1, 0) == 0;
    (void)removexattr(Path("out/in0.rec").c_str(), "user.test");
    for (int nSignals : {1, 2, 0}) {
        if (nSignals != 1 && !fMarks)
            continue;
        for (int i = 1; i < 6; ++i) {
            SCOPED_TRACE(std::to_string(nSignals) + " signal(s) after " + std::to_string(nRun * i / 6) + " us");
            for (int k = 0; k < 8; ++k)
                ASSERT_TRUE(WriteFileBytes(Path("out/in" + std::to_string(k) + ".rec"), old));
            pid_t pid = StartTool(m_sDir, args);
            SleepMicroseconds(nRun * i / 6);
            kill(pid, nSignals == 0 ? SIGKILL : SIGTERM);
            if (nSignals == 2) {
                SleepMicroseconds(200);
                kill(pid, SIGTERM);
            }
            ToolRun run = FinishTool(m_sDir, pid);
            for (int k = 0; k < 8; ++k) {
                std::string sDoc = Path("out/in" + std::to_string(k) + ".rec");
                int nPictures = Pictures(sDoc);
                EXPECT_TRUE(nPictures == 1 || nPictures == 2) << sDoc << ": " << nPictures;
                EXPECT_TRUE(StartsWith(ReadFileBytes(sDoc), old));
            }
            EXPECT_TRUE(run.nExit == 0 || run.nExit == 130 || run.nExit == 128 + (nSignals == 0 ? SIGKILL : SIGTERM))
                << run.nExit;
        }
    }
}

// An existing file that is not what the command writes is replaced only
// with --force; --no-clobber keeps every existing file; an empty file is
// anything.
TEST_F(ExistingOutputTest, ReplacesOnlyWhatTheCommandWritesUnlessForced)
{
    std::string sGif = SmallGif();
    ASSERT_EQ(RunTool(m_sDir, {"import", "-q", sGif, Path("bitmap.rec")}).nExit, 0);
    ASSERT_EQ(RunTool(m_sDir, {"embed", "-q", sGif, Path("embedded.rec")}).nExit, 0);
    const std::vector<uint8_t> gif = ReadFileBytes(sGif);
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const std::vector<uint8_t> records = ReadFileBytes(Path("bitmap.rec"));
    const std::vector<uint8_t> text = {'n', 'o', 't', 'e', 's', '\n'};
    struct Row {
        std::vector<std::string> args;  // the output last
        std::vector<uint8_t> existing;
        bool fReplaced;
        const char* pszSays;
    } rows[] = {
        {{"import", sGif}, gif, false, "it is a GIF picture, not a records file"},
        {{"embed", sGif}, png, false, "it is a PNG picture, not a records file"},
        {{"import", "--append", sGif}, gif, false, "cannot append to output"},
        {{"import", sGif}, text, false, "it is a file of another kind, not a records file"},
        {{"import", sGif}, {}, true, ""},
        {{"import", sGif}, records, true, ""},
        {{"import", "--force", sGif}, gif, true, ""},
        {{"import", "-n", sGif}, records, false, "it exists, and --no-clobber keeps it"},
        {{"extract", Path("embedded.rec")}, records, false, "it is a records file, not a GIF picture"},
        {{"extract", Path("embedded.rec")}, gif, true, ""},
        {{"render", Path("bitmap.rec")}, gif, false, "it is a GIF picture, not a PNG picture"},
        {{"render", "--no-clobber", Path("bitmap.rec")}, png, false, "--no-clobber"},
        {{"render", Path("bitmap.rec")}, png, true, ""},
        {{"render", "--force", Path("bitmap.rec")}, records, true, ""},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = row.args;
        std::string sOut = WriteScratch("out", row.existing);
        args.push_back(sOut);
        SCOPED_TRACE(args[0] + " " + args[1]);
        struct stat stBefore = {};
        struct stat stAfter = {};
        ASSERT_EQ(stat(sOut.c_str(), &stBefore), 0);
        ToolRun run = RunTool(m_sDir, args);
        std::vector<uint8_t> got = ReadFileBytes(sOut);
        ASSERT_EQ(stat(sOut.c_str(), &stAfter), 0);
        if (row.fReplaced) {
            EXPECT_EQ(run.nExit, 0) << run.sErr;
            EXPECT_NE(stAfter.st_ino, stBefore.st_ino);
        } else {
            EXPECT_EQ(run.nExit, 1);
            EXPECT_TRUE(BytesEqual(got, row.existing));
            EXPECT_EQ(run.sErr.rfind("gifimport: cannot ", 0), 0u) << run.sErr;
            EXPECT_TRUE(Contains(run.sErr, row.pszSays)) << run.sErr;
            EXPECT_EQ(std::count(run.sErr.begin(), run.sErr.end(), '\n'), 1) << run.sErr;
        }
    }
    // batch: a GIF where DIR/NAME.rec goes stays a GIF.
    fs::create_directories(Path("b"));
    ASSERT_TRUE(WriteFileBytes(Path("b/small.rec"), gif));
    ToolRun batch = RunTool(m_sDir, {"batch", "-q", "-o", Path("b"), sGif});
    EXPECT_EQ(batch.nExit, 1);
    EXPECT_TRUE(Contains(batch.sOut, "it is a GIF picture, not a records file")) << batch.sOut;
    EXPECT_TRUE(BytesEqual(ReadFileBytes(Path("b/small.rec")), gif));
}

// A symlinked output is written through: its target is replaced (in the
// target's folder), the link stays a link, a dangling link's target is
// created; --append appends to the target.
TEST_F(ExistingOutputTest, SymlinkedOutputsAreWrittenThrough)
{
    std::string sGif = SmallGif();
    ASSERT_EQ(RunTool(m_sDir, {"import", "-q", sGif, Path("want.rec")}).nExit, 0);
    const std::vector<uint8_t> want = ReadFileBytes(Path("want.rec"));
    fs::create_directories(Path("elsewhere"));
    const std::vector<uint8_t> old = {1, 0, 'o', 'l', 'd'};
    struct Row {
        const char* pszHow;
        std::string sTarget;  // where the link points, as written in it
        std::string sFile;    // the file that takes the output
        bool fExists;
    } rows[] = {
        {"same folder", "doc.rec", Path("doc.rec"), true},
        {"another folder", Path("elsewhere/doc.rec"), Path("elsewhere/doc.rec"), true},
        {"relative, another folder", "elsewhere/rel.rec", Path("elsewhere/rel.rec"), true},
        {"dangling", "elsewhere/new.rec", Path("elsewhere/new.rec"), false},
        {"a link to a link", "hop.rec", Path("doc.rec"), true},
    };
    ASSERT_EQ(symlink("doc.rec", Path("hop.rec").c_str()), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszHow);
        fs::remove(row.sFile);
        if (row.fExists) {
            ASSERT_TRUE(WriteFileBytes(row.sFile, old));
        }
        fs::remove(Path("link.rec"));
        ASSERT_EQ(symlink(row.sTarget.c_str(), Path("link.rec").c_str()), 0);
        int fdOld = open(row.sFile.c_str(), O_RDONLY);
        ToolRun run = RunTool(m_sDir, {"import", "-q", sGif, Path("link.rec")});
        ASSERT_EQ(run.nExit, 0) << run.sErr;
        EXPECT_TRUE(fs::is_symlink(Path("link.rec")));
        EXPECT_TRUE(BytesEqual(ReadFileBytes(row.sFile), want));
        if (fdOld >= 0) {
            // Replaced by a rename: the old file is whole under its reader.
            char ab[8] = {};
            EXPECT_EQ(pread(fdOld, ab, sizeof ab, 0), static_cast<ssize_t>(old.size()));
            close(fdOld);
        }
        ASSERT_EQ(RunTool(m_sDir, {"embed", "-q", "--append", sGif, Path("link.rec")}).nExit, 0);
        EXPECT_EQ(Pictures(row.sFile), 2);
        EXPECT_TRUE(fs::is_symlink(Path("link.rec")));
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(m_sDir))
        if (entry.path().filename().string().rfind(".gifimport-", 0) == 0)
            names.push_back(entry.path().string());
    EXPECT_TRUE(names.empty());
}

// A file with other hard links is not replaced without --force (the other
// names would keep the old bytes); --append writes it in place, so every
// name sees the new picture.
TEST_F(ExistingOutputTest, HardLinkedOutputIsKeptUnlessForced)
{
    std::string sGif = SmallGif();
    ASSERT_EQ(RunTool(m_sDir, {"import", "-q", sGif, Path("doc.rec")}).nExit, 0);
    ASSERT_EQ(link(Path("doc.rec").c_str(), Path("other.rec").c_str()), 0);
    const std::vector<uint8_t> old = ReadFileBytes(Path("doc.rec"));
    ToolRun run = RunTool(m_sDir, {"embed", sGif, Path("doc.rec")});
    EXPECT_EQ(run.nExit, 1);
    EXPECT_TRUE(Contains(run.sErr, "it has 1 other name(s) (hard links)")) << run.sErr;
    EXPECT_TRUE(BytesEqual(ReadFileBytes(Path("doc.rec")), old));
    ASSERT_EQ(RunTool(m_sDir, {"embed", "-q", "--append", sGif, Path("doc.rec")}).nExit, 0);
    EXPECT_EQ(Pictures(Path("other.rec")), 2);
    ASSERT_EQ(RunTool(m_sDir, {"embed", "-q", "--force", sGif, Path("doc.rec")}).nExit, 0);
    EXPECT_EQ(Pictures(Path("doc.rec")), 1);
    EXPECT_EQ(Pictures(Path("other.rec")), 2);
}

// --keep-partial keeps a failed import's bytes beside the document, under a
// name that says so and never over a file.
TEST_F(ExistingOutputTest, KeepPartialNeverOverwritesTheDocument)
{
    std::string sGif = SmallGif();
    // A picture whose data end before its last row: the filter fails
    // after writing its placeholders.
    std::vector<uint8_t> indices(40 * 30);
    for (size_t k = 0; k < indices.size(); ++k)
        indices[k] = static_cast<uint8_t>(k * 7 / 3 % 4);
    std::vector<uint8_t> cut = SimpleGif(40, 30, indices);
    cut.resize(cut.size() - 6);
    std::string sCut = WriteScratch("cut.gif", cut);
    ASSERT_EQ(RunTool(m_sDir, {"import", "-q", sGif, Path("doc.rec")}).nExit, 0);
    const std::vector<uint8_t> old = ReadFileBytes(Path("doc.rec"));
    ToolRun run = RunTool(m_sDir, {"import", "--keep-partial", sCut, Path("doc.rec")});
    EXPECT_EQ(run.nExit, 1);
    EXPECT_TRUE(Contains(run.sErr, "kept what the failed import wrote in " + Path("doc.rec.partial"))) << run.sErr;
    EXPECT_TRUE(BytesEqual(ReadFileBytes(Path("doc.rec")), old));
    const std::vector<uint8_t> partial = ReadFileBytes(Path("doc.rec.partial"));
    EXPECT_GE(partial.size(), 68u);
    // The next one goes beside both; an append's copy is the whole document.
    ASSERT_EQ(RunTool(m_sDir, {"import", "-q", "--append", "--keep-partial", sCut, Path("doc.rec")}).nExit, 1);
    EXPECT_TRUE(BytesEqual(ReadFileBytes(Path("doc.rec")), old));
    EXPECT_TRUE(BytesEqual(ReadFileBytes(Path("doc.rec.partial")), partial));
    std::vector<uint8_t> appended = ReadFileBytes(Path("doc.rec.partial-2"));
    EXPECT_TRUE(StartsWith(appended, old) && appended.size() > old.size()) << appended.size();
}

// A replacement has the old file's owner, group, mode, access list and
// attributes from before its first byte; where the program may not give
// them, the file is not replaced.
TEST_F(ExistingOutputTest, ReplacementKeepsOwnerModeAndAccessList)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs the superuser, to make a file of another user";
    std::string sBig = BigGif();
    std::string sDoc = Path("doc.rec");
    ASSERT_EQ(RunTool(m_sDir, {"import", "-q", SmallGif(), sDoc}).nExit, 0);
    ASSERT_EQ(chown(sDoc.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(sDoc.c_str(), 0640), 0);
    // group:daemon:r-- with mask::r--, as setfacl writes it.
    const uint8_t abAcl[] = {2, 0, 0, 0, 1, 0,  6, 0, 255, 255, 255, 255, 4,   0,  4, 0, 255, 255, 255, 255, 8,  0, 4,
                             0, 1, 0, 0, 0, 16, 0, 4, 0,   255, 255, 255, 255, 32, 0, 0, 0,   255, 255, 255, 255};
    bool fAcl = setxattr(sDoc.c_str(), "system.posix_acl_access", abAcl, sizeof abAcl, 0) == 0;
    bool fAttribute = setxattr(sDoc.c_str(), "user.origin", "scanner", 7, 0) == 0;
    struct stat stBefore = {};
    ASSERT_EQ(stat(sDoc.c_str(), &stBefore), 0);

    // While it is written: the file being written, seen through the
    // running program's descriptors, has the old owner and mode.
    pid_t pid = StartTool(m_sDir, {"embed", "-q", sBig, sDoc});
    bool fSeen = false;
    for (int nTry = 0; nTry < 2000 && !fSeen; ++nTry) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            struct stat st = {};
            if (stat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 0 ||
                st.st_dev != stBefore.st_dev)
                continue;
            // Before its first byte it may still be ours alone; from then
            // on it is the old file's.
            EXPECT_TRUE((st.st_mode & 07777) == (stBefore.st_mode & 07777) || (st.st_mode & 077) == 0)
                << std::oct << st.st_mode;
            if (st.st_size == 0)
                continue;
            fSeen = true;
            EXPECT_EQ(st.st_uid, 65534u);
            EXPECT_EQ(st.st_gid, 65534u);
            EXPECT_EQ(st.st_mode & 07777, stBefore.st_mode & 07777);
        }
        SleepMicroseconds(50);
    }
    ASSERT_EQ(FinishTool(m_sDir, pid).nExit, 0);
    struct stat st = {};
    ASSERT_EQ(stat(sDoc.c_str(), &st), 0);
    EXPECT_NE(st.st_ino, stBefore.st_ino);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, stBefore.st_mode & 07777);
    char ab[64] = {};
    if (fAcl) {
        EXPECT_EQ(getxattr(sDoc.c_str(), "system.posix_acl_access", ab, sizeof ab), static_cast<ssize_t>(sizeof abAcl));
        EXPECT_EQ(memcmp(ab, abAcl, sizeof abAcl), 0);
    }
    if (fAttribute) {
        EXPECT_EQ(getxattr(sDoc.c_str(), "user.origin", ab, sizeof ab), 7);
    }

    // Another user may write the file but not give a new one its owner:
    // it is not replaced.
    ASSERT_EQ(chown(sDoc.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(sDoc.c_str(), 0666), 0);
    ASSERT_EQ(chmod(m_sDir.c_str(), 0777), 0);
    const std::vector<uint8_t> old = ReadFileBytes(sDoc);
    ToolCall call;
    call.args = {"embed", SmallGif(), sDoc};
    std::string sWhyNot = PrepareRunAsNobody(m_sDir, &call);
    if (!sWhyNot.empty())
        GTEST_SKIP() << sWhyNot;
    ToolRun run = RunToolCall(m_sDir, call);
    EXPECT_EQ(run.nExit, 1);
    EXPECT_TRUE(Contains(run.sErr, "it belongs to user 0 and group 0")) << run.sErr;
    EXPECT_TRUE(BytesEqual(ReadFileBytes(sDoc), old));
    ASSERT_EQ(stat(sDoc.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"big.gif", "doc.rec", "gifimport", "small.gif"}));
}

// A replace killed at any moment leaves the old file or the new one, and
// nothing else, but for the instant between the new file's link and its
// rename over the old one: then the new file, whole, is beside the old one.
TEST_F(ExistingOutputTest, KilledReplaceLeavesTheOldFileAndNothingElse)
{
    std::string sBig = BigGif();
    std::string sDoc = Path("doc.rec");
    ASSERT_EQ(RunTool(m_sDir, {"import", "-q", SmallGif(), sDoc}).nExit, 0);
    const std::vector<uint8_t> old = ReadFileBytes(sDoc);
    long nRun = MicrosecondsOf({"import", "-q", sBig, Path("whole.rec")}, m_sDir);
    const std::vector<uint8_t> whole = ReadFileBytes(Path("whole.rec"));
    fs::remove(Path("whole.rec"));
    for (int i = 0; i < 12; ++i) {
        pid_t pid = StartTool(m_sDir, {"import", "-q", sBig, sDoc});
        SleepMicroseconds(nRun * i / 10);
        kill(pid, SIGKILL);
        (void)FinishTool(m_sDir, pid);
        std::vector<uint8_t> got = ReadFileBytes(sDoc);
        EXPECT_TRUE(got == old || got == whole) << got.size();
        for (const std::string& sName : Names()) {
            if (sName == "big.gif" || sName == "doc.rec" || sName == "small.gif")
                continue;
            EXPECT_EQ(sName.rfind(".gifimport-", 0), 0u) << sName;
            EXPECT_TRUE(ReadFileBytes(Path(sName)) == whole) << sName << " is not the whole new file";
            fs::remove(Path(sName));
        }
        ASSERT_TRUE(WriteFileBytes(sDoc, old));
    }
}

}  // namespace
