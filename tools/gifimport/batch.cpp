// gifimport batch: many imports on worker threads, each into its own
// records file, with progress, a summary and a clean stop on SIGINT,
// SIGTERM or SIGHUP.
//
// Every import writes its output as output.h says: a new file that takes
// the name DIR/NAME.rec only when the import succeeded, so a NAME.rec is
// always complete. With --append an existing NAME.rec is appended to in
// place, under its lock, and cut back to its old length when the import
// fails.
#include <dirent.h>
#include <errno.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "giffilter/giffilter.h"
#include "giffilter/velmora/velmora.h"
#include "tools/gifimport/commands.h"
#include "tools/gifimport/common.h"
#include "tools/gifimport/input.h"
#include "tools/gifimport/json_names.h"
#include "tools/gifimport/messages.h"
#include "tools/gifimport/output.h"

namespace fs = std::filesystem;

namespace gifimport {

namespace {

// Set by the handler of SIGINT, SIGTERM and SIGHUP, read by the worker
// threads: a lock-free atomic is both signal safe and free of data races.
std::atomic<bool> g_fInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the interrupt flag must be lock-free");

// The first signal lets the running imports finish and starts no more; the
// next one undoes the outputs being written and ends the program.
void OnInterrupt(int nSignal)
{
    if (g_fInterrupted.exchange(true))
        UndoOutputsAndDie(nSignal, true);
}

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

struct Job {
    std::string sInput;   // as shown ("-" for standard input)
    std::string sRead;    // the file the import reads
    std::string sFolder;  // output folder under --out ("" for the top), ends with '/'
    std::string sStem;    // output base name before duplicates are numbered
    std::string sName;    // output base name, without .rec
    uint64_t qwSize = 0;
    std::string sCollectError;  // the input could not be read while collecting
    Status nCollectStatus = 0;
};

struct Result {
    bool fStarted = false;
    bool fOk = false;
    Status nStatus = 0;
    std::string sMessages;  // what the host's message routine received
    std::string sError;     // a failure of the program itself (folder, rename)
};

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool IsGifName(const std::string& sName)
{
    return sName.size() > 4 && Lower(sName.substr(sName.size() - 4)) == ".gif";
}

std::string Stem(const std::string& sPath)
{
    size_t nSlash = sPath.find_last_of('/');
    std::string sName = nSlash == std::string::npos ? sPath : sPath.substr(nSlash + 1);
    if (IsGifName(sName))
        sName.resize(sName.size() - 4);
    return sName.empty() ? "unnamed" : sName;
}

// Collects the inputs: files as given, folders walked for *.gif files,
// whose paths under the folder become their outputs' paths under --out.
class Collector {
public:
    void AddFile(const std::string& sPath, const std::string& sFolder, const struct stat* pStat)
    {
        Job job;
        job.sInput = sPath;
        job.sRead = sPath;
        job.sFolder = sFolder;
        job.sStem = Stem(sPath);
        struct stat st = {};
        if (pStat == nullptr && stat(sPath.c_str(), &st) == 0)
            pStat = &st;
        if (pStat != nullptr) {
            // The same file named twice counts once.
            if (!m_seen.insert({pStat->st_dev, pStat->st_ino}).second)
                return;
            job.qwSize = static_cast<uint64_t>(pStat->st_size);
        }
        m_jobs.push_back(job);
    }

    void AddFailure(const std::string& sPath, int nErrno)
    {
        Job job;
        job.sInput = sPath;
        job.sStem = Stem(sPath);
        job.sCollectError = "cannot read folder " + sPath + ": " + ReasonOfErrno(nErrno, false);
        job.nCollectStatus = VmStatusOfErrno(nErrno);
        m_jobs.push_back(job);
    }

    // Walks sDir, its files going to sFolder under --out.
    void Walk(const std::string& sDir, const std::string& sFolder)
    {
        DIR* pDir = opendir(sDir.c_str());
        if (pDir == nullptr) {
            AddFailure(sDir, errno);
            return;
        }
        std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
        int nErrno = 0;
        for (;;) {
            // readdir tells its failure by errno alone: it is cleared before
            // each call, so that a stat of an entry below cannot pass for it.
            errno = 0;
            struct dirent* pEntry = readdir(pDir);
            if (pEntry == nullptr) {
                nErrno = errno;
                break;
            }
            std::string sName = pEntry->d_name;
            if (sName == "." || sName == "..")
                continue;
            bool fFolder = pEntry->d_type == DT_DIR;
            bool fFile = pEntry->d_type == DT_REG;
            if (pEntry->d_type == DT_UNKNOWN || pEntry->d_type == DT_LNK) {
                struct stat st = {};
                std::string sPath = sDir;
                sPath += '/';
                sPath += sName;
                if (stat(sPath.c_str(), &st) == 0) {
                    fFolder = S_ISDIR(st.st_mode) && pEntry->d_type != DT_LNK;
                    fFile = S_ISREG(st.st_mode);
                } else {
                    // A dangling or looping link (an editor's ".#name"
                    // lock) names no file and is passed over; a name that
                    // cannot be looked at for another reason is taken as a
                    // file, so that its import says why it cannot be read.
                    fFile = errno != ENOENT && errno != ELOOP && errno != ENOTDIR;
                }
            }
            if (fFolder || (fFile && IsGifName(sName)))
                entries.emplace_back(sName, fFolder);
        }
        closedir(pDir);
        if (nErrno != 0)
            AddFailure(sDir, nErrno);
        std::sort(entries.begin(), entries.end());
        for (const auto& entry : entries) {
            std::string sPath = sDir + "/" + entry.first;
            if (entry.second)
                Walk(sPath, sFolder + entry.first + "/");
            else
                AddFile(sPath, sFolder, nullptr);
        }
    }

    Job& Last() { return m_jobs.back(); }

    std::vector<Job> Take()
    {
        // Output names: the file name without .gif. In each output folder
        // the first file of a name keeps it; a later one gets NAME-2,
        // NAME-3, ... (the first number free of every name in that folder).
        // Names compare without case.
        std::set<std::string> reserved;
        for (const Job& job : m_jobs)
            reserved.insert(Lower(job.sFolder + job.sStem));
        std::set<std::string> assigned;
        for (Job& job : m_jobs) {
            std::string sName = job.sStem;
            if (!assigned.insert(Lower(job.sFolder + sName)).second) {
                for (unsigned n = 2;; ++n) {
                    std::string sTry = job.sStem + "-" + std::to_string(n);
                    std::string sKey = Lower(job.sFolder + sTry);
                    if (reserved.count(sKey) == 0 && assigned.count(sKey) == 0) {
                        sName = sTry;
                        assigned.insert(sKey);
                        break;
                    }
                }
            }
            job.sName = job.sFolder + sName;
        }
        return std::move(m_jobs);
    }

private:
    std::vector<Job> m_jobs;
    std::set<std::pair<dev_t, ino_t>> m_seen;
};

// sStdin: the copy of standard input, for an input "-" (imported as
// stdin.rec).
std::vector<Job> CollectJobs(const std::vector<std::string>& inputs, const std::string& sStdin)
{
    Collector collector;
    bool fStdin = false;
    for (const std::string& sInput : inputs) {
        if (sInput == "-") {
            if (fStdin)
                continue;  // standard input is read once
            fStdin = true;
            collector.AddFile(sStdin, "", nullptr);
            collector.Last().sInput = "-";
            collector.Last().sStem = "stdin";
            continue;
        }
        struct stat st = {};
        bool fStat = stat(sInput.c_str(), &st) == 0;
        if (fStat && S_ISDIR(st.st_mode)) {
            std::string sDir = sInput;
            while (sDir.size() > 1 && sDir.back() == '/')
                sDir.pop_back();
            collector.Walk(sDir, "");
        } else {
            // A missing file fails in its import, with the host's status.
            collector.AddFile(sInput, "", fStat ? &st : nullptr);
        }
    }
    return collector.Take();
}

std::string OutputPath(const BatchOptions& options, const Job& job)
{
    return options.sOut + "/" + job.sName + ".rec";
}

// Names present in the output folders when the batch starts. A lookup of a
// missing name in a folder other threads create files in waits for them, so
// each output folder is read once instead.
typedef std::set<std::string> NameSet;

void RunOne(const BatchOptions& options, const NameSet& existing, const Job& job, Result* pResult)
{
    pResult->fStarted = true;
    if (!job.sCollectError.empty()) {
        pResult->sError = job.sCollectError;
        pResult->nStatus = job.nCollectStatus;
        return;
    }
    std::string sFinal = OutputPath(options, job);
    bool fExists = existing.count(job.sName + ".rec") != 0;
    // An input under --out, linked to an output's name, is not written over.
    if (fExists) {
        pResult->sError = InputAsOutputProblem(job.sInput, sFinal);
        if (!pResult->sError.empty())
            return;
    }
    bool fAppend = options.fAppend && fExists;
    Output output;
    output.HostWrites();
    if (!options.fEmbed)
        output.Rewrites();
    output.CollectErrors(&pResult->sError);
    if (!output.Prepare(sFinal, fAppend, false, !fExists))
        return;
    uint32_t dwFlags = fAppend ? 0u : IMPORT_NEW_FILE;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    const char* pszTarget = output.WritePath().c_str();
    if (options.fEmbed)
        pResult->nStatus = ImportGIF(pszTarget, dwFlags | IMPORT_EMBED_GIF, VmHostModule(), 0, job.sRead.c_str());
    else
        pResult->nStatus = ImportGIFExt(pszTarget, dwFlags, VmHostModule(), 0, job.sRead.c_str(), &nWidth, &nHeight);
    pResult->sMessages = TakeHostMessages();
    if (pResult->nStatus != 0) {
        output.Abandon();
        // The input was read by the collection or the host: a file that
        // cannot be made is the output's folder's, or the temporary folder's.
        FolderBlame blame;
        if (BlameFolder(output, !options.fEmbed, pResult->nStatus, &blame))
            pResult->sError = blame.sWhat + " " + blame.sPath + ": " + ReasonOfErrno(blame.nErrno, true) + " (" +
                              StatusTag(pResult->nStatus) + ")";
        return;
    }
    if (!output.Commit())
        return;
    pResult->fOk = true;
}

std::string FormatSeconds(double dSeconds)
{
    long n = std::lround(dSeconds);
    char sz[32];
    if (n >= 3600)
        snprintf(sz, sizeof sz, "%ld:%02ld:%02ld", n / 3600, (n / 60) % 60, n % 60);
    else
        snprintf(sz, sizeof sz, "%ld:%02ld", n / 60, n % 60);
    return sz;
}

// How the batch's files ended.
struct Tally {
    size_t nOk = 0;
    size_t nFailed = 0;
    size_t nNotStarted = 0;
};

Tally CountResults(const std::vector<Result>& results)
{
    Tally tally;
    for (const Result& r : results) {
        if (!r.fStarted)
            ++tally.nNotStarted;
        else if (r.fOk)
            ++tally.nOk;
        else
            ++tally.nFailed;
    }
    return tally;
}

std::string FailureText(const Result& r)
{
    if (!r.sError.empty())
        return r.sError;
    std::string sText = StatusText(r.nStatus);
    return (sText.empty() ? std::string("the import failed") : sText) + " (" + StatusTag(r.nStatus) + ")";
}

void PrintSummaryText(const BatchOptions& options, const std::vector<Job>& jobs, const std::vector<Result>& results,
                      bool fInterrupted, double dSeconds)
{
    const Tally tally = CountResults(results);
    printf("imported %zu of %zu file(s), %zu failed", tally.nOk, jobs.size(), tally.nFailed);
    if (fInterrupted)
        printf(", %zu not started (interrupted)", tally.nNotStarted);
    printf(", in %.2f s\n", dSeconds);
    size_t nListed = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const Result& r = results[i];
        if (!r.fStarted || r.fOk)
            continue;
        if (options.nMaxErrors != 0 && nListed == options.nMaxErrors) {
            printf("... and %zu more failure(s) (--json lists them all)\n", tally.nFailed - nListed);
            break;
        }
        ++nListed;
        PutLine(stdout, "failed: " + jobs[i].sInput + ": " + FailureText(r));
        if (g_common.fVerbose && !r.sMessages.empty())
            printf("        host message: %s\n", r.sMessages.c_str());
        if (g_common.fVerbose && r.nStatus != 0)
            printf("        status returned as %s%s\n", StatusHex(r.nStatus).c_str(),
                   (r.nStatus & STATUS_REPORTED) != 0 ? ", with STATUS_REPORTED" : "");
    }
}

void PrintSummaryJson(const BatchOptions& options, const std::vector<Job>& jobs, const std::vector<Result>& results,
                      bool fInterrupted, double dSeconds)
{
    const Tally tally = CountResults(results);
    nlohmann::json summary = nlohmann::json::object();
    summary["schema"] = 1;
    summary["total"] = jobs.size();
    summary["imported"] = tally.nOk;
    summary["failed"] = tally.nFailed;
    summary["not_started"] = tally.nNotStarted;
    summary["interrupted"] = fInterrupted;
    summary["seconds"] = dSeconds;
    nlohmann::json files = nlohmann::json::array();
    for (size_t i = 0; i < jobs.size(); ++i) {
        const Result& r = results[i];
        nlohmann::json file = nlohmann::json::object();
        PutName(&file, "input", jobs[i].sInput);
        PutName(&file, "output", OutputPath(options, jobs[i]));
        file["result"] = !r.fStarted ? "not-started" : r.fOk ? "imported" : "failed";
        if (r.fStarted && !r.fOk) {
            if (!r.sError.empty())
                file["error"] = r.sError;
            if (r.nStatus != 0) {
                file.update(StatusJson(r.nStatus));
                file["messages"] = r.sMessages;
            }
        }
        files.push_back(file);
    }
    summary["files"] = files;
    WriteJson(summary);
}

}  // namespace

int RunBatch(const BatchOptions& options)
{
    if (options.sOut == "-" || options.sOut.empty())
        return Fail("cannot create output folder", options.sOut.empty() ? "\"\"" : options.sOut,
                    "batch writes a records file for each input into a folder; name one", 0),
               EXIT_USAGE;
    struct stat st = {};
    std::error_code ec;
    fs::create_directories(options.sOut, ec);
    if (stat(options.sOut.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return FailErrno("cannot create output folder", options.sOut, ec ? ec.value() : ENOTDIR, true);

    TempFile spool(".gif", false);
    std::string sStdin;
    if (std::count(options.inputs.begin(), options.inputs.end(), "-") != 0 &&
        !ResolveInput("-", "input", &spool, &sStdin))
        return EXIT_FAILED;
    std::vector<Job> jobs = CollectJobs(options.inputs, sStdin);
    // The output folders of inputs found in folders, made once each.
    std::set<std::string> folders;
    for (const Job& job : jobs)
        if (!job.sFolder.empty())
            folders.insert(job.sFolder);
    std::set<std::string> badFolders;
    for (const std::string& sFolder : folders) {
        fs::create_directories(options.sOut + "/" + sFolder, ec);
        if (ec)
            badFolders.insert(sFolder);
    }
    for (Job& job : jobs)
        if (job.sCollectError.empty() && badFolders.count(job.sFolder) != 0) {
            job.sCollectError = "cannot create output folder " + options.sOut + "/" + job.sFolder;
            job.nCollectStatus = VM_ERR_IO;
        }
    NameSet existing;
    folders.insert("");
    for (const std::string& sFolder : folders) {
        std::string sDir = options.sOut + "/" + sFolder;
        DIR* pDir = opendir(sDir.c_str());
        if (pDir == nullptr)
            continue;
        while (struct dirent* pEntry = readdir(pDir))
            existing.insert(sFolder + pEntry->d_name);
        closedir(pDir);
    }
    std::vector<Result> results(jobs.size());
    unsigned nThreads = options.nJobs != 0 ? options.nJobs : std::max(1u, std::thread::hardware_concurrency());
    nThreads = static_cast<unsigned>(std::min<size_t>(nThreads, std::max<size_t>(jobs.size(), 1)));

    struct sigaction action = {};
    struct sigaction previous[3] = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    g_fInterrupted.store(false);
    for (int i = 0; i < 3; ++i) {
        sigaction(STOP_SIGNALS[i], nullptr, &previous[i]);
        if (previous[i].sa_handler != SIG_IGN)
            sigaction(STOP_SIGNALS[i], &action, nullptr);
    }

    std::atomic<size_t> nNext{0};
    std::atomic<size_t> nDone{0};
    std::atomic<size_t> nFailed{0};
    std::atomic<uint64_t> qwBytes{0};
    auto start = std::chrono::steady_clock::now();
    auto worker = [&]() {
        for (;;) {
            if (g_fInterrupted.load())
                return;
            size_t i = nNext.fetch_add(1);
            if (i >= jobs.size())
                return;
            RunOne(options, existing, jobs[i], &results[i]);
            if (!results[i].fOk)
                nFailed.fetch_add(1);
            qwBytes.fetch_add(jobs[i].qwSize);
            nDone.fetch_add(1);
        }
    };
#if defined(__GLIBC__)
    // Each worker takes and frees the same few blocks for every file. Its
    // heap keeps up to a few MiB of what it frees and grows a MiB at a
    // time, instead of giving memory back and taking it again for the
    // next file: each of those changes the process's mappings, which holds
    // up the page faults of every other worker.
    if (nThreads > 1) {
        (void)mallopt(M_MMAP_THRESHOLD, 4 << 20);
        (void)mallopt(M_TRIM_THRESHOLD, 8 << 20);
        (void)mallopt(M_TOP_PAD, 1 << 20);
    }
#endif
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < nThreads; ++i)
        threads.emplace_back(worker);

    bool fProgress = !g_common.fQuiet && isatty(STDERR_FILENO) != 0;
    std::mutex mutex;
    std::condition_variable cv;
    bool fFinished = false;
    std::thread progress;
    if (fProgress) {
        progress = std::thread([&]() {
            std::unique_lock<std::mutex> lock(mutex);
            while (!fFinished) {
                cv.wait_for(lock, std::chrono::milliseconds(200));
                double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                size_t nNow = nDone.load();
                double dMb = static_cast<double>(qwBytes.load()) / 1e6;
                double dRate = dSeconds > 0 ? dMb / dSeconds : 0;
                std::string sLeft =
                    nNow > 0
                        ? FormatSeconds(dSeconds / static_cast<double>(nNow) * static_cast<double>(jobs.size() - nNow))
                        : "?";
                fprintf(stderr, "\r%zu/%zu files, %.1f MB/s, %zu failed, %s left%s   ", nNow, jobs.size(), dRate,
                        nFailed.load(), sLeft.c_str(), g_fInterrupted.load() ? ", stopping" : "");
                fflush(stderr);
            }
            fprintf(stderr, "\r%*s\r", 70, "");
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    if (fProgress) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            fFinished = true;
        }
        cv.notify_all();
        progress.join();
    }
    for (int i = 0; i < 3; ++i)
        sigaction(STOP_SIGNALS[i], &previous[i], nullptr);
    bool fInterrupted = g_fInterrupted.load();
    double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (options.fJson)
        PrintSummaryJson(options, jobs, results, fInterrupted, dSeconds);
    else
        PrintSummaryText(options, jobs, results, fInterrupted, dSeconds);
    if (fInterrupted)
        return EXIT_INTERRUPTED;
    return nFailed.load() != 0 ? EXIT_FAILED : EXIT_OK;
}

}  // namespace gifimport
