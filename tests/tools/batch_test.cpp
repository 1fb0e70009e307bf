// gifimport batch: many files on several threads give the same records as
// one import at a time; failures are listed and leave no records file;
// --append keeps what was there.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "giffilter/giffilter.h"
#include "giffilter/velmora/velmora.h"
#include "testing/gif_writer/gif_writer.h"
#include "tests/support/host_fixture.h"
#include "tests/tools/tool_support.h"

namespace fs = std::filesystem;

namespace {

// Runs gifimport as a process and checks its records files against imports made in the test
// itself. ImportOnce supplies the expected bytes by calling the import functions directly, one
// file at a time, and Leftovers looks for temporary names in an output folder. The tests build
// GIFs in the scratch folder, run the tool on them, then compare its exit code, report and output
// files with those two helpers.
class BatchTest : public HostTest {
protected:
    // The records one bitmap (or embedding) import of sGif gives, appended
    // to the bytes of sExisting when it is not empty.
    std::vector<uint8_t> ImportOnce(const std::string& sGif, bool fEmbed, const std::vector<uint8_t>& existing = {})
    {
        // One fixed name serves every call, so the file is removed again before returning. An
        // empty existing vector asks for a new file; otherwise the bytes are written first and the
        // flag is left off, which makes the import append.
        std::string sOut = Path("once.rec");
        uint32_t dwFlags = IMPORT_NEW_FILE;
        if (!existing.empty()) {
            EXPECT_TRUE(WriteFileBytes(sOut, existing));
            dwFlags = 0;
        }
        int32_t nWidth = 0, nHeight = 0;
        Status nStatus = fEmbed
                             ? ImportGIF(sOut.c_str(), dwFlags | IMPORT_EMBED_GIF, VmHostModule(), 0, sGif.c_str())
                             : ImportGIFExt(sOut.c_str(), dwFlags, VmHostModule(), 0, sGif.c_str(), &nWidth, &nHeight);
        // EXPECT is used because an ASSERT macro returns void and will not compile in a function
        // with a result. After a failure the code runs on, and the caller compares against
        // whatever could be read, possibly nothing.
        EXPECT_EQ(nStatus, 0) << sGif;
        std::vector<uint8_t> bytes = ReadFileBytes(sOut);
        fs::remove(sOut);
        return bytes;
    }

    // Looks at one folder without descending, so callers name each subfolder themselves. A missing
    // folder makes the iterator throw, which fails the test.
    std::vector<std::string> Leftovers(const std::string& sDir)
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(sDir))
            if (entry.path().extension() == ".part" || entry.path().filename().string()[0] == '.')
                found.push_back(entry.path().string());
        return found;
    }
};

TEST_F(BatchTest, ManyFilesOnSeveralThreadsEqualOneAtATime)
{
    // 300 files in three folders; every 7th is not a GIF and every 11th is
    // cut short in its image data. dup.gif in two folders shows the clash.
    int nBroken = 0;
    int nBrokenD0 = 0;  // in in/d0
    // Width repeats after 17 files, height after 5 and the pixel phase after 4, so a combination
    // returns only after 340 files. All 300 pictures therefore differ, and records written to the
    // wrong output would not compare equal.
    for (int i = 0; i < 300; ++i) {
        std::string sDir = Path("in/d" + std::to_string(i % 3));
        fs::create_directories(sDir);
        int nWidth = 3 + i % 17;
        int nHeight = 2 + i % 5;
        std::vector<uint8_t> indices(static_cast<size_t>(nWidth) * nHeight);
        for (size_t k = 0; k < indices.size(); ++k)
            indices[k] = static_cast<uint8_t>((k + i) % 4);
        std::vector<uint8_t> gif = SimpleGif(static_cast<uint16_t>(nWidth), static_cast<uint16_t>(nHeight), indices);
        // Multiples of both 7 and 11 (0, 77, 154, 231) take this branch and count once. That gives
        // 43 files with a bad signature and 24 cut short, 67 broken in all, of which 23 lie in d0.
        if (i % 7 == 0) {
            gif[4] = '8';  // "GIF88a"
            ++nBroken;
            nBrokenD0 += i % 3 == 0;
        } else if (i % 11 == 0) {
            // Four bytes reach back past the trailer and the empty block that closes the image
            // data, so the codes themselves are incomplete.
            gif.resize(gif.size() - 4);
            ++nBroken;
            nBrokenD0 += i % 3 == 0;
        }
        char szName[32];
        snprintf(szName, sizeof szName, "/f%03d.gif", i);
        ASSERT_TRUE(WriteFileBytes(sDir + szName, gif));
    }
    ASSERT_TRUE(WriteFileBytes(Path("in/d0/dup.gif"), SimpleGif(2, 1, {1, 2})));
    ASSERT_TRUE(WriteFileBytes(Path("in/d1/dup.gif"), SimpleGif(2, 1, {3, 0})));
    ASSERT_TRUE(WriteFileBytes(Path("in/d2/readme.txt"), {'x'}));  // not a .gif: not taken

    ToolRun run = RunTool(m_sDir, {"batch", "--jobs", "4", "--json", "--out", Path("out"), Path("in")});
    EXPECT_EQ(run.nExit, 1) << run.sErr;
    Json doc;
    ASSERT_TRUE(ParseJson(run.sOut, &doc));
    // The 300 numbered files and the two dup.gif; readme.txt must not be counted. With 67 broken,
    // 235 are imported.
    EXPECT_EQ(doc["total"].dNumber, 302);
    EXPECT_EQ(doc["failed"].dNumber, nBroken);
    EXPECT_EQ(doc["imported"].dNumber, 302 - nBroken);
    EXPECT_FALSE(doc["interrupted"].fBool);
    ASSERT_EQ(doc["files"].items.size(), 302u);
    // A failed entry still carries an output path, which is used here to prove that no file was
    // left there. Imported entries are compared with a single import of the same input.
    for (const Json& file : doc["files"].items) {
        std::string sInput = file["input"].sString;
        SCOPED_TRACE(sInput);
        std::string sOutput = file["output"].sString;
        if (file["result"].sString == "failed") {
            EXPECT_FALSE(FileExists(sOutput));
            EXPECT_FALSE(file["name"].sString.empty());
            continue;
        }
        ASSERT_EQ(file["result"].sString, "imported");
        EXPECT_TRUE(BytesEqual(ReadFileBytes(sOutput), ImportOnce(sInput, false)));
    }
    // A folder's files keep their paths under --out.
    EXPECT_TRUE(BytesEqual(ReadFileBytes(Path("out/d0/dup.rec")), ImportOnce(Path("in/d0/dup.gif"), false)));
    EXPECT_TRUE(BytesEqual(ReadFileBytes(Path("out/d1/dup.rec")), ImportOnce(Path("in/d1/dup.gif"), false)));
    EXPECT_TRUE(BytesEqual(ReadFileBytes(Path("out/d2/f002.rec")), ImportOnce(Path("in/d2/f002.gif"), false)));
    // Would exist if outputs were named by file name alone, and one dup.gif would then have
    // replaced the other.
    EXPECT_FALSE(FileExists(Path("out/dup.rec")));
    for (const char* psz : {"out", "out/d0", "out/d1", "out/d2"})
        EXPECT_TRUE(Leftovers(Path(psz)).empty()) << psz;

    // The text summary names each failure with its status.
    ToolRun text = RunTool(m_sDir, {"batch", "--jobs", "3", "--out", Path("out2"), Path("in/d0/f000.gif"),
                                    Path("in/d0/f003.gif"), Path("missing.gif")});
    // f000.gif has the altered signature and missing.gif does not exist; 3 is a multiple of
    // neither 7 nor 11, so f003.gif is the one that imports.
    EXPECT_EQ(text.nExit, 1);
    EXPECT_TRUE(Contains(text.sOut, "imported 1 of 3 file(s), 2 failed")) << text.sOut;
    EXPECT_TRUE(Contains(text.sOut, "f000.gif: ")) << text.sOut;
    EXPECT_TRUE(Contains(text.sOut, "(0x3610 ERR_GIF_NOT_GIF)\n")) << text.sOut;
    EXPECT_TRUE(Contains(text.sOut, "missing.gif: ")) << text.sOut;
    EXPECT_TRUE(Contains(text.sOut, "(0x1E01 VM_ERR_FILE_NOT_FOUND)\n")) << text.sOut;
    EXPECT_FALSE(Contains(text.sOut, "host message: ")) << text.sOut;
    EXPECT_TRUE(text.sErr.empty()) << text.sErr;  // no terminal: no progress line
    ToolRun verbose = RunTool(m_sDir, {"batch", "-v", "--out", Path("out2"), Path("missing.gif")});
    EXPECT_TRUE(Contains(verbose.sOut, "host message: ")) << verbose.sOut;

    // --max-errors shortens the text's list; the JSON keeps every failure.
    ToolRun few = RunTool(m_sDir, {"batch", "--max-errors", "2", "--out", Path("out3"), Path("in/d0")});
    EXPECT_EQ(few.nExit, 1);
    // Two listed failures, the line that counts the rest and the summary make four lines. d0 has
    // 23 broken files, so the count line must say 21.
    EXPECT_EQ(std::count(few.sOut.begin(), few.sOut.end(), '\n'), 4) << few.sOut;
    EXPECT_TRUE(Contains(few.sOut, "... and " + std::to_string(nBrokenD0 - 2) + " more failure(s)")) << few.sOut;
}

TEST_F(BatchTest, AppendKeepsEarlierRecordsAndFailuresLeaveThemUntouched)
{
    std::string sGood = WriteScratch("good.gif", SimpleGif(3, 2, {0, 1, 2, 3, 2, 1}));
    std::string sBad = WriteScratch("bad.gif", {'n', 'o', 'p', 'e', 0, 0, 0});
    fs::create_directories(Path("out"));
    // The earlier records come from an embedding import while the batch appends bitmap records, so
    // the old and the new part of the file can be told apart.
    std::vector<uint8_t> earlier = ImportOnce(sGood, true);
    ASSERT_TRUE(WriteFileBytes(Path("out/good.rec"), earlier));
    ASSERT_TRUE(WriteFileBytes(Path("out/bad.rec"), earlier));

    ToolRun run = RunTool(m_sDir, {"batch", "--append", "--quiet", "--out", Path("out"), sGood, sBad});
    EXPECT_EQ(run.nExit, 1) << run.sOut;
    // The expected file is built by appending the same import to the same earlier bytes, which
    // checks both that they were kept and what follows them.
    EXPECT_TRUE(BytesEqual(ReadFileBytes(Path("out/good.rec")), ImportOnce(sGood, false, earlier)));
    EXPECT_TRUE(BytesEqual(ReadFileBytes(Path("out/bad.rec")), earlier));
    EXPECT_TRUE(Leftovers(Path("out")).empty());

    ToolRun embed = RunTool(m_sDir, {"batch", "--embed", "--out", Path("emb"), sGood});
    EXPECT_EQ(embed.nExit, 0) << embed.sOut;
    EXPECT_TRUE(BytesEqual(ReadFileBytes(Path("emb/good.rec")), ImportOnce(sGood, true)));
}

TEST_F(BatchTest, InterruptWithSeveralThreadsLeavesOnlyCompleteRecords)
{
    std::vector<uint8_t> indices(96 * 96);
    // Evaluated from left to right: k = 0 to 5 gives 0, 1, 2, 0, 1, 3, so the indices stay within
    // 0 to 3 without a plain repeating ramp.
    for (size_t k = 0; k < indices.size(); ++k)
        indices[k] = static_cast<uint8_t>(k * 7 / 5 % 4);
    std::vector<uint8_t> gif = SimpleGif(96, 96, indices);
    fs::create_directories(Path("in"));
    // Enough work that files should still be waiting when the signal arrives; the test fails if
    // the tool finishes them all first.
    const int nFiles = 1500;
    for (int i = 0; i < nFiles; ++i)
        ASSERT_TRUE(WriteFileBytes(Path("in/g" + std::to_string(i) + ".gif"), gif));

    pid_t pid = StartTool(m_sDir, {"batch", "--jobs", "2", "--json", "--out", Path("out"), Path("in")});
    // Must stop the test here: kill() with 0 or -1 would signal a whole group of processes, the
    // test's own included.
    ASSERT_GT(pid, 0);
    // Polls while the tool is still working, so errors go to ec instead of being thrown. Until the
    // out folder exists the iterator equals the end and the count is 0. Names without .rec, such
    // as .part files, do not count.
    auto recCount = [&] {
        size_t n = 0;
        std::error_code ec;
        for (fs::directory_iterator it(Path("out"), ec), end; !ec && it != end; it.increment(ec))
            n += it->path().extension() == ".rec";
        return n;
    };
    // Waits up to 20 seconds (2000 times 10 ms) for the first finished file, so that the signal
    // arrives after work has begun.
    for (int nWait = 0; nWait < 2000 && recCount() == 0; ++nWait)
        usleep(10000);
    kill(pid, SIGINT);
    ToolRun run = FinishTool(m_sDir, pid);
    // 130 is the shell's convention for a process ended by SIGINT, 128 + 2.
    ASSERT_EQ(run.nExit, 130) << run.sErr;
    Json doc;
    ASSERT_TRUE(ParseJson(run.sOut, &doc));
    EXPECT_TRUE(doc["interrupted"].fBool);
    EXPECT_EQ(doc["failed"].dNumber, 0);
    EXPECT_GT(doc["not_started"].dNumber, 0);
    // Every input must be in one of the two groups: a file under way when the signal came either
    // completes or counts as not started, and is not reported as failed.
    EXPECT_EQ(doc["imported"].dNumber + doc["not_started"].dNumber, nFiles);
    EXPECT_EQ(static_cast<double>(recCount()), doc["imported"].dNumber);
    EXPECT_TRUE(Leftovers(Path("out")).empty());
    // All inputs hold the same bytes, so one import serves as the reference for every output.
    std::vector<uint8_t> want = ImportOnce(Path("in/g0.gif"), false);
    for (const Json& file : doc["files"].items) {
        if (file["result"].sString == "imported")
            EXPECT_TRUE(BytesEqual(ReadFileBytes(file["output"].sString), want)) << file["output"].sString;
        else
            EXPECT_FALSE(FileExists(file["output"].sString));
    }
}

// A link in a walked folder that names no file (dangling, as an editor's
// ".#name" lock, or looping) is passed over, and the folder is read: its
// GIFs import, and a link to one of them counts once.
TEST_F(BatchTest, LinksThatNameNoFileArePassedOver)
{
    fs::create_directories(Path("in/sub"));
    ASSERT_TRUE(WriteFileBytes(Path("in/a.gif"), SimpleGif(2, 2, {0, 1, 2, 3})));
    ASSERT_TRUE(WriteFileBytes(Path("in/sub/b.gif"), SimpleGif(2, 2, {3, 2, 1, 0})));
    // All the links end in .gif, so the name alone would let them in; their targets must be
    // resolved. The first and c.gif point to nothing, loop.gif points to itself, and d.gif leads
    // back to in/a.gif.
    ASSERT_EQ(symlink("user@host.4242:1700000000", Path("in/.#a.gif").c_str()), 0);
    ASSERT_EQ(symlink("loop.gif", Path("in/loop.gif").c_str()), 0);
    ASSERT_EQ(symlink("missing.gif", Path("in/sub/c.gif").c_str()), 0);
    ASSERT_EQ(symlink("../a.gif", Path("in/sub/d.gif").c_str()), 0);
    ToolRun run = RunTool(m_sDir, {"batch", "-q", "-o", Path("out"), Path("in")});
    // Links passed over are not failures, so the exit code stays 0 and the total is 2, not 3 or
    // more.
    EXPECT_EQ(run.nExit, 0) << run.sOut << run.sErr;
    EXPECT_TRUE(Contains(run.sOut, "imported 2 of 2 file(s), 0 failed")) << run.sOut;
    EXPECT_TRUE(FileExists(Path("out/a.rec")));
    EXPECT_TRUE(FileExists(Path("out/sub/b.rec")));
}

}  // namespace
