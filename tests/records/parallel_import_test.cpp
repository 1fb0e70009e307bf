// Imports on several threads at once: the filter keeps no state between or
// across calls, so each output must be what the same import gives alone.
// Run this suite under ThreadSanitizer to look for races.
#include <thread>

#include "giffilter/giffilter.h"
#include "giffilter/velmora/velmora.h"
#include "testing/gif_writer/gif_writer.h"
#include "tests/support/byte_compare.h"
#include "tests/support/host_fixture.h"

namespace {

// Builds small GIFs, imports each one alone to record the expected bytes and display size, then
// repeats those imports from eight threads and compares. A Job keeps an import's inputs beside its
// expected results, and Run carries it out in both phases. The job list is complete before the
// first thread starts and only read after that.
struct Job {
    std::string sIn;
    uint32_t dwFlags;
    int32_t nReqW, nReqH;
    std::vector<uint8_t> want;  // the output of the same import run alone
    int32_t nWantW, nWantH;
};

class ParallelImport : public HostTest {
protected:
    // ImportGIF takes no display size, so an embedding job hands back the requested numbers
    // unchanged, while ImportGIFExt gets the pointers themselves. Static, so threads share nothing
    // through it but the const Job.
    static Status Run(const Job& job, const std::string& sOut, int32_t* pnW, int32_t* pnH)
    {
        *pnW = job.nReqW;
        *pnH = job.nReqH;
        if (job.dwFlags & IMPORT_EMBED_GIF)
            return ImportGIF(sOut.c_str(), job.dwFlags, VmHostModule(), 0, job.sIn.c_str());
        return ImportGIFExt(sOut.c_str(), job.dwFlags, VmHostModule(), 0, job.sIn.c_str(), pnW, pnH);
    }
};

TEST_F(ParallelImport, EveryOutputMatchesTheSameImportAlone)
{
    // Pictures of different sizes, sequential and interlaced, with and
    // without transparency, imported as bitmaps and embedded.
    std::vector<Job> jobs;
    for (int i = 0; i < 6; ++i) {
        const uint16_t nW = static_cast<uint16_t>(8 + 13 * i), nH = static_cast<uint16_t>(5 + 7 * i);
        std::vector<uint8_t> indices(size_t(nW) * nH);
        for (size_t k = 0; k < indices.size(); ++k)
            indices[k] = static_cast<uint8_t>((k * (i + 3)) % 16);
        const bool fInterlaced = i % 2 == 1;
        GifWriter w;
        w.Header().Screen(nW, nH, 0x83).ColorTable(16);
        if (i % 3 == 0)
            w.GraphicControl(0x01, static_cast<uint8_t>(i));
        // The 0x40 flag and the reordered rows go together; one without the other would decode
        // with rows in the wrong places.
        w.Image(0, 0, nW, nH, fInterlaced ? 0x40 : 0x00)
            .ImageData(fInterlaced ? InterlaceRaster(indices, nW, nH) : indices, 4)
            .Trailer();
        std::string sIn = WriteScratch("in" + std::to_string(i) + ".gif", w.Bytes());
        jobs.push_back({sIn, IMPORT_NEW_FILE, i, 0, {}, 0, 0});
        jobs.push_back({sIn, IMPORT_NEW_FILE | IMPORT_EMBED_GIF, 0, 0, {}, 0, 0});
    }
    for (size_t j = 0; j < jobs.size(); ++j) {
        std::string sOut = Path("alone" + std::to_string(j));
        ASSERT_EQ(Run(jobs[j], sOut, &jobs[j].nWantW, &jobs[j].nWantH), 0) << "job " << j;
        jobs[j].want = ReadFileBytes(sOut);
        ASSERT_FALSE(jobs[j].want.empty());
    }

    constexpr int kThreads = 8, kRounds = 12;
    // Each thread appends to its own list, so no lock is needed; the lists are read after the
    // join.
    std::vector<std::string> failures[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                // Twelve jobs and twelve rounds let each thread run every job once. The factor 5
                // spreads the starts: thread 1 begins at job 5, thread 2 at 10, thread 3 at 15 %
                // 12 = 3.
                const size_t j = (t * 5 + r) % jobs.size();
                // Thread and round make the name unique, so no two imports write the same file.
                const std::string sOut = Path("t" + std::to_string(t) + "_" + std::to_string(r));
                int32_t nW = 0, nH = 0;
                Status st = Run(jobs[j], sOut, &nW, &nH);
                std::string sWhere =
                    "thread " + std::to_string(t) + " round " + std::to_string(r) + " job " + std::to_string(j) + ": ";
                if (st != 0)
                    failures[t].push_back(sWhere + "status " + std::to_string(st));
                else if (ReadFileBytes(sOut) != jobs[j].want)
                    failures[t].push_back(sWhere + "output differs");
                else if (nW != jobs[j].nWantW || nH != jobs[j].nWantH)
                    failures[t].push_back(sWhere + "display size differs");
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        for (const std::string& s : failures[t])
            ADD_FAILURE() << s;
    // Checked after the join, because an import still running would hold handles of its own.
    EXPECT_TRUE(NothingHeld());
}

}  // namespace
