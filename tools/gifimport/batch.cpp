// gifimport batch: many imports on worker threads, each into its own
// records file, with progress, a summary and a clean stop on SIGINT.
//
// Every import writes DIR/.NAME.rec.part and renames it to DIR/NAME.rec
// only when the import succeeded, so a NAME.rec is always complete; a
// failed or interrupted import deletes its part file.
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filter/giffilter.h"
#include "tools/gifimport/commands.h"
#include "tools/gifimport/common.h"
#include "velmora/velmora.h"

namespace fs = std::filesystem;

namespace gifimport {

namespace {

// Set by the SIGINT handler, read by the worker threads: a lock-free
// atomic is both signal safe and free of data races.
std::atomic<bool> g_fInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the interrupt flag must be lock-free");

void OnInterrupt(int)
{
    g_fInterrupted.store(true);
}

struct Job {
    std::string sInput;
    std::string sName;  // output base name, without .rec
    uint64_t qwSize = 0;
};

struct Result {
    bool fStarted = false;
    bool fOk = false;
    Status nStatus = 0;
    std::string sMessages;  // what the host's message routine received
    std::string sError;     // a failure of the program itself (copy, rename)
};

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool IsGifName(const fs::path& path)
{
    return Lower(path.extension().string()) == ".gif";
}

// The inputs in a fixed order: as given, folders walked recursively with
// their *.gif files sorted by path; the same file named twice counts once.
std::vector<Job> CollectJobs(const Args& inputs)
{
    std::vector<Job> jobs;
    std::set<std::string> seen;
    auto add = [&](const fs::path& path) {
        std::error_code ec;
        fs::path canonical = fs::weakly_canonical(path, ec);
        std::string sKey = ec ? path.string() : canonical.string();
        if (!seen.insert(sKey).second)
            return;
        Job job;
        job.sInput = path.string();
        job.qwSize = fs::file_size(path, ec);
        if (ec)
            job.qwSize = 0;
        jobs.push_back(job);
    };
    for (const std::string& sInput : inputs) {
        std::error_code ec;
        if (fs::is_directory(sInput, ec)) {
            std::vector<fs::path> found;
            fs::recursive_directory_iterator it(sInput, fs::directory_options::skip_permission_denied, ec);
            for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                std::error_code ecType;
                if (it->is_regular_file(ecType) && IsGifName(it->path()))
                    found.push_back(it->path());
            }
            std::sort(found.begin(), found.end());
            for (const fs::path& path : found)
                add(path);
        } else {
            add(sInput);  // a missing file fails in its import, with the host's status
        }
    }
    // Output names: the file name without .gif. The first file of a name
    // keeps it; a later one gets NAME-2, NAME-3, ... (the first number free
    // of every name in the batch). Names compare without case.
    std::set<std::string> reserved;
    std::vector<std::string> stems;
    for (const Job& job : jobs) {
        fs::path path(job.sInput);
        std::string sStem = IsGifName(path) ? path.stem().string() : path.filename().string();
        if (sStem.empty())
            sStem = "unnamed";
        stems.push_back(sStem);
        reserved.insert(Lower(sStem));
    }
    std::set<std::string> assigned;
    for (size_t i = 0; i < jobs.size(); ++i) {
        std::string sName = stems[i];
        if (!assigned.insert(Lower(sName)).second) {
            for (unsigned n = 2;; ++n) {
                std::string sTry = stems[i] + "-" + std::to_string(n);
                if (reserved.count(Lower(sTry)) == 0 && assigned.count(Lower(sTry)) == 0) {
                    sName = sTry;
                    assigned.insert(Lower(sTry));
                    break;
                }
            }
        }
        jobs[i].sName = sName;
    }
    return jobs;
}

struct Options {
    bool fEmbed = false;
    bool fAppend = false;
    bool fQuiet = false;
    bool fJson = false;
    unsigned nJobs = 0;
    std::string sOut;
};

void RunOne(const Options& options, const Job& job, Result* pResult)
{
    fs::path dir(options.sOut);
    std::string sFinal = (dir / (job.sName + ".rec")).string();
    std::string sPart = (dir / ("." + job.sName + ".rec.part")).string();
    pResult->fStarted = true;
    uint32_t dwFlags = IMPORT_NEW_FILE;
    std::error_code ec;
    if (options.fAppend && fs::exists(sFinal, ec)) {
        // The existing file stays untouched until the appended copy is done.
        fs::copy_file(sFinal, sPart, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            pResult->sError = "cannot copy " + sFinal + " to " + sPart + ": " + ec.message();
            fs::remove(sPart, ec);
            return;
        }
        dwFlags = 0;
    }
    BeginMessageCapture();
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    if (options.fEmbed)
        pResult->nStatus = ImportGIF(sPart.c_str(), dwFlags | IMPORT_EMBED_GIF, VmHostModule(), 0, job.sInput.c_str());
    else
        pResult->nStatus =
            ImportGIFExt(sPart.c_str(), dwFlags, VmHostModule(), 0, job.sInput.c_str(), &nWidth, &nHeight);
    pResult->sMessages = EndMessageCapture();
    if (pResult->nStatus != 0) {
        fs::remove(sPart, ec);
        return;
    }
    fs::rename(sPart, sFinal, ec);
    if (ec) {
        pResult->sError = "cannot rename " + sPart + " to " + sFinal + ": " + ec.message();
        fs::remove(sPart, ec);
        return;
    }
    pResult->fOk = true;
}

std::string FormatSeconds(double dSeconds)
{
    long n = static_cast<long>(dSeconds + 0.5);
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

void PrintSummaryText(const std::vector<Job>& jobs, const std::vector<Result>& results, bool fInterrupted,
                      double dSeconds)
{
    const Tally tally = CountResults(results);
    printf("imported %zu of %zu file(s), %zu failed", tally.nOk, jobs.size(), tally.nFailed);
    if (fInterrupted)
        printf(", %zu not started (interrupted)", tally.nNotStarted);
    printf(", in %.2f s\n", dSeconds);
    for (size_t i = 0; i < jobs.size(); ++i) {
        const Result& r = results[i];
        if (!r.fStarted || r.fOk)
            continue;
        if (!r.sError.empty()) {
            printf("failed: %s: %s\n", jobs[i].sInput.c_str(), r.sError.c_str());
            continue;
        }
        printf("failed: %s: %s\n", jobs[i].sInput.c_str(), DescribeStatus(r.nStatus).c_str());
        if (!r.sMessages.empty())
            printf("        host message: %s\n", r.sMessages.c_str());
    }
}

void PrintSummaryJson(const Options& options, const std::vector<Job>& jobs, const std::vector<Result>& results,
                      bool fInterrupted, double dSeconds)
{
    const Tally tally = CountResults(results);
    printf(
        "{\n  \"total\": %zu,\n  \"imported\": %zu,\n  \"failed\": %zu,\n  \"not_started\": %zu,\n"
        "  \"interrupted\": %s,\n  \"seconds\": %.3f,\n  \"files\": [",
        jobs.size(), tally.nOk, tally.nFailed, tally.nNotStarted, fInterrupted ? "true" : "false", dSeconds);
    const char* pszSep = "\n";
    for (size_t i = 0; i < jobs.size(); ++i) {
        const Result& r = results[i];
        const char* pszState = !r.fStarted ? "not-started" : r.fOk ? "imported" : "failed";
        std::string sOutput = (fs::path(options.sOut) / (jobs[i].sName + ".rec")).string();
        printf("%s    {\"input\": %s, \"output\": %s, \"result\": \"%s\"", pszSep, JsonString(jobs[i].sInput).c_str(),
               JsonString(sOutput).c_str(), pszState);
        pszSep = ",\n";
        if (r.fStarted && !r.fOk) {
            if (!r.sError.empty()) {
                printf(", \"error\": %s", JsonString(r.sError).c_str());
            } else {
                std::string sName = StatusName(r.nStatus);
                printf(
                    ", \"status\": %u, \"code\": \"%s\", \"name\": %s, \"reported\": %s, \"text\": %s, "
                    "\"messages\": %s",
                    r.nStatus, StatusHex(static_cast<Status>(r.nStatus & 0x7FFF)).c_str(),
                    sName.empty() ? "null" : JsonString(sName).c_str(),
                    (r.nStatus & STATUS_REPORTED) != 0 ? "true" : "false", JsonString(StatusText(r.nStatus)).c_str(),
                    JsonString(r.sMessages).c_str());
            }
        }
        printf("}");
    }
    printf("\n  ]\n}\n");
}

}  // namespace

int RunBatch(const Args& args)
{
    if (WantsHelp(args)) {
        PrintHelp("batch");
        return EXIT_OK;
    }
    Options options;
    Args inputs;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& s = args[i];
        auto value = [&](const char* pszOption, std::string* psValue) {
            std::string sPrefix = std::string(pszOption) + "=";
            if (s == pszOption) {
                if (i + 1 >= args.size())
                    return false;
                *psValue = args[++i];
                return true;
            }
            *psValue = s.substr(sPrefix.size());
            return true;
        };
        if (s == "--embed") {
            options.fEmbed = true;
        } else if (s == "--append") {
            options.fAppend = true;
        } else if (s == "--quiet") {
            options.fQuiet = true;
        } else if (s == "--json") {
            options.fJson = true;
        } else if (s == "--jobs" || s.rfind("--jobs=", 0) == 0) {
            std::string sValue;
            uint32_t n = 0;
            if (!value("--jobs", &sValue) || !ParseUnsigned(sValue, &n) || n == 0 || n > 1024)
                return UsageError("batch", "--jobs takes a number from 1 to 1024");
            options.nJobs = n;
        } else if (s == "--out" || s.rfind("--out=", 0) == 0) {
            if (!value("--out", &options.sOut) || options.sOut.empty())
                return UsageError("batch", "--out needs a folder");
        } else if (s == "--") {
            inputs.insert(inputs.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else if (s.size() > 1 && s[0] == '-') {
            return UsageError("batch", "unknown option " + s);
        } else {
            inputs.push_back(s);
        }
    }
    if (options.sOut.empty())
        return UsageError("batch", "--out DIR is required");
    if (inputs.empty())
        return UsageError("batch", "expected at least one INPUT file or folder");
    std::error_code ec;
    fs::create_directories(options.sOut, ec);
    if (!fs::is_directory(options.sOut, ec)) {
        fprintf(stderr, "gifimport: batch: cannot create the output folder %s\n", options.sOut.c_str());
        return EXIT_FAILED;
    }

    std::vector<Job> jobs = CollectJobs(inputs);
    std::vector<Result> results(jobs.size());
    unsigned nThreads = options.nJobs != 0 ? options.nJobs : std::max(1u, std::thread::hardware_concurrency());
    nThreads = static_cast<unsigned>(std::min<size_t>(nThreads, std::max<size_t>(jobs.size(), 1)));

    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESETHAND;  // a second interrupt ends the program at once
    sigemptyset(&action.sa_mask);
    g_fInterrupted.store(false);
    sigaction(SIGINT, &action, &previous);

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
            RunOne(options, jobs[i], &results[i]);
            if (!results[i].fOk)
                nFailed.fetch_add(1);
            qwBytes.fetch_add(jobs[i].qwSize);
            nDone.fetch_add(1);
        }
    };
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < nThreads; ++i)
        threads.emplace_back(worker);

    bool fProgress = !options.fQuiet && isatty(STDERR_FILENO) != 0;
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
                std::string sLeft = nNow > 0 ? FormatSeconds(dSeconds / nNow * (jobs.size() - nNow)) : "?";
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
    sigaction(SIGINT, &previous, nullptr);
    bool fInterrupted = g_fInterrupted.load();
    double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (options.fJson)
        PrintSummaryJson(options, jobs, results, fInterrupted, dSeconds);
    else
        PrintSummaryText(jobs, results, fInterrupted, dSeconds);
    if (fInterrupted)
        return EXIT_INTERRUPTED;
    return nFailed.load() != 0 ? EXIT_FAILED : EXIT_OK;
}

}  // namespace gifimport
