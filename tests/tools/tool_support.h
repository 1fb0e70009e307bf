// Helpers for the tests that run the gifimport program: running it with its
// output captured, building records files by hand, JSON read with
// nlohmann-json, and a PNG reader.
#pragma once

#include <ctype.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/byte_compare.h"

extern char** environ;

// The tests and the program they run are built with the same sanitizers;
// these reserve more address space than a memory limit leaves.
#if defined(__SANITIZE_ADDRESS__)
#define TOOLS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOOLS_SANITIZED 1
#endif
#endif

struct ToolRun {
    // Stays -1 when the program could not be started; a run ended by signal 9 gives 137.
    int nExit = -1;  // exit code; 128 + signal when killed
    std::string sOut;
    std::string sErr;
};

inline std::string ReadText(const std::string& sPath)
{
    std::vector<uint8_t> bytes = ReadFileBytes(sPath);
    return std::string(bytes.begin(), bytes.end());
}

// Starts gifimport with args, stdout and stderr going to files in sDir;
// FinishTool waits for it and collects them.
inline pid_t StartTool(const std::string& sDir, const std::vector<std::string>& args)
{
    std::string sOutPath = sDir + "/.tool-stdout";
    std::string sErrPath = sDir + "/.tool-stderr";
    std::vector<std::string> argv = {GIFIMPORT_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers lead into the strings of argv, so argv must not grow or change between here
    // and the spawn.
    std::vector<char*> pArgv;
    for (std::string& s : argv)
        pArgv.push_back(&s[0]);
    pArgv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opened in the child as descriptors 1 and 2; the test's own output is not touched.
    posix_spawn_file_actions_addopen(&actions, 1, sOutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, sErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int nErr = posix_spawn(&pid, pArgv[0], &actions, nullptr, pArgv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself. It is reduced to -1, which FinishTool takes as
    // a run that never began.
    return nErr == 0 ? pid : -1;
}

// The run of a program that ended with the wait status nWait.
inline ToolRun FinishToolStatus(const std::string& sDir, int nWait)
{
    std::string sOutPath = sDir + "/.tool-stdout";
    std::string sErrPath = sDir + "/.tool-stderr";
    ToolRun run;
    run.nExit = WIFEXITED(nWait) ? WEXITSTATUS(nWait) : 128 + WTERMSIG(nWait);
    run.sOut = ReadText(sOutPath);
    run.sErr = ReadText(sErrPath);
    remove(sOutPath.c_str());
    remove(sErrPath.c_str());
    return run;
}

inline ToolRun FinishTool(const std::string& sDir, pid_t pid)
{
    if (pid < 0)
        return ToolRun();
    int nWait = 0;
    waitpid(pid, &nWait, 0);
    return FinishToolStatus(sDir, nWait);
}

// Runs gifimport with args and waits for it.
inline ToolRun RunTool(const std::string& sDir, const std::vector<std::string>& args)
{
    return FinishTool(sDir, StartTool(sDir, args));
}

// A run with more control: another program (the fault hook build), extra
// environment, standard input from a file, and limits on the file size and
// the address space, set in the child before it starts.
struct ToolCall {
    std::string sProgram = GIFIMPORT_PATH;
    std::vector<std::string> args;
    std::vector<std::string> env;  // "NAME=value", added to the test's own
    std::string sStdin;            // a file for standard input, or ""
    std::string sStdout;           // a file for standard output (not read back), or "" to capture it
    long long nFileSizeLimit = -1;
    long long nAddressLimit = -1;
    bool fDropRoot = false;  // run as nobody when the tests run as root
    long long nCpuSeconds = -1;
    int nStdinFd = -1;          // a descriptor for standard input (a pipe's end), instead of sStdin
    std::string sStdoutAppend;  // standard output appended to this file instead of captured
};

// The fault hook build of gifimport, beside the program itself.
inline std::string FaultHookPath()
{
    std::string s = GIFIMPORT_PATH;
    // Keeps everything up to the last slash: /b/gifimport becomes /b/gifimport_fault_hook. With no
    // slash, find_last_of gives npos, npos + 1 wraps to 0, and the bare name is left.
    return s.substr(0, s.find_last_of('/') + 1) + "gifimport_fault_hook";
}

// Starts the call; FinishTool or FinishToolWithin waits for it.
inline pid_t StartToolCall(const std::string& sDir, const ToolCall& call)
{
    std::string sOutPath = sDir + "/.tool-stdout";
    std::string sErrPath = sDir + "/.tool-stderr";
    std::vector<std::string> argv = {call.sProgram};
    argv.insert(argv.end(), call.args.begin(), call.args.end());
    std::vector<char*> pArgv;
    for (std::string& s : argv)
        pArgv.push_back(&s[0]);
    pArgv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** p = environ; *p != nullptr; ++p)
        env.push_back(*p);
    env.insert(env.end(), call.env.begin(), call.env.end());
    std::vector<char*> pEnv;
    for (std::string& s : env)
        pEnv.push_back(&s[0]);
    pEnv.push_back(nullptr);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int fdIn = call.nStdinFd >= 0    ? call.nStdinFd
                   : call.sStdin.empty() ? open("/dev/null", O_RDONLY)
                                         : open(call.sStdin.c_str(), O_RDONLY);
        int fdOut = !call.sStdoutAppend.empty() ? open(call.sStdoutAppend.c_str(), O_WRONLY | O_APPEND)
                    : !call.sStdout.empty()     ? open(call.sStdout.c_str(), O_WRONLY)
                                                : open(sOutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int fdErr = open(sErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fdIn < 0 || fdOut < 0 || fdErr < 0)
            _exit(120);
        dup2(fdIn, 0);
        dup2(fdOut, 1);
        dup2(fdErr, 2);
        if (call.nFileSizeLimit >= 0) {
            struct rlimit limit = {static_cast<rlim_t>(call.nFileSizeLimit), static_cast<rlim_t>(call.nFileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (call.nAddressLimit >= 0) {
            struct rlimit limit = {static_cast<rlim_t>(call.nAddressLimit), static_cast<rlim_t>(call.nAddressLimit)};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (call.nCpuSeconds >= 0) {
            struct rlimit limit = {static_cast<rlim_t>(call.nCpuSeconds), static_cast<rlim_t>(call.nCpuSeconds)};
            setrlimit(RLIMIT_CPU, &limit);
        }
        if (call.fDropRoot && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(122);
        execve(pArgv[0], pArgv.data(), pEnv.data());
        _exit(121);
    }
    return pid;
}

inline ToolRun RunToolCall(const std::string& sDir, const ToolCall& call)
{
    return FinishTool(sDir, StartToolCall(sDir, call));
}

// FinishTool, but a program still running after nMillis is killed (SIGKILL)
// and *pfTimedOut set: a test of something that must not wait fails instead
// of hanging.
inline ToolRun FinishToolWithin(const std::string& sDir, pid_t pid, int nMillis, bool* pfTimedOut)
{
    *pfTimedOut = false;
    for (int nWaited = 0; pid > 0 && nWaited < nMillis; nWaited += 5) {
        int nWait = 0;
        if (waitpid(pid, &nWait, WNOHANG) == pid) {
            return FinishToolStatus(sDir, nWait);
        }
        usleep(5000);
    }
    *pfTimedOut = pid > 0;
    if (pid > 0)
        kill(pid, SIGKILL);
    return FinishTool(sDir, pid);
}

// Prepares *pCall to run as nobody when the tests run as root (who reads
// and writes everything): fDropRoot, sDir opened to everyone, and a copy of
// the program in sDir, since nobody may not reach the build folder (a clone
// in a private folder); that works when the program stands alone (a static
// build). Returns "" when the program runs so, else why not (to skip).
inline std::string PrepareRunAsNobody(const std::string& sDir, ToolCall* pCall)
{
    pCall->fDropRoot = true;
    chmod(sDir.c_str(), 0777);
    if (geteuid() != 0)
        return "";
    std::string sCopy = sDir + "/gifimport";
    std::error_code ec;
    std::filesystem::copy_file(pCall->sProgram, sCopy, std::filesystem::copy_options::overwrite_existing, ec);
    chmod(sCopy.c_str(), 0755);
    ToolCall probe = *pCall;
    probe.sProgram = sCopy;
    probe.args = {"--version"};
    if (ec || RunToolCall(sDir, probe).nExit != 0)
        return "the program cannot run as nobody from " + sCopy + " (not a standalone build)";
    pCall->sProgram = sCopy;
    return "";
}

inline bool Contains(const std::string& s, const std::string& sPart)
{
    // An empty sPart is found in every string, so an expected text left empty would pass.
    return s.find(sPart) != std::string::npos;
}

// Builds a records file byte by byte, little-endian.
class RecordBuilder {
public:
    // The word takes 2 bytes, which puts the first record at offset 2; files built without it
    // start their records at 0.
    RecordBuilder& LeadingWord() { return U16(1); }
    RecordBuilder& U8(uint8_t b)
    {
        m_b.push_back(b);
        return *this;
    }
    // Low byte first: 0x1234 is stored as 34 12. U32 builds on this with the low word first.
    RecordBuilder& U16(uint16_t n) { return U8(n & 0xFF).U8(n >> 8); }
    RecordBuilder& U32(uint32_t n) { return U16(n & 0xFFFF).U16(n >> 16); }
    RecordBuilder& Raw(const std::vector<uint8_t>& bytes)
    {
        m_b.insert(m_b.end(), bytes.begin(), bytes.end());
        return *this;
    }
    RecordBuilder& Zeros(size_t n) { return Raw(std::vector<uint8_t>(n, 0)); }
    // Goes by the size of the whole file so far, so it must be called between records, not inside
    // one.
    RecordBuilder& PadIfOdd() { return m_b.size() % 2 != 0 ? U8(0x3F) : *this; }
    // 2 + 4 + 18 + 1 + 1 + 2 bytes make the 28 given as Length. The other methods also write
    // Length as a fixed or computed number, so a field added to one means adjusting it.
    RecordBuilder& Graphic() { return U16(153).U32(28).Zeros(18).U8(2).U8(0).Zeros(2); }
    RecordBuilder& BitmapHeader(uint16_t nWidth, uint16_t nHeight, uint16_t nColors, uint16_t nPatterns = 0)
    {
        // nColors decides the pixel layout: with a table, 8 bits in one plane; with 0, 16 bits
        // given as 3 parts of 5.
        bool fPalette = nColors != 0;
        return U16(149)
            .U32(38)
            .Zeros(16)
            .U16(nWidth)
            .U16(nHeight)
            .U16(fPalette ? 8 : 16)
            .U16(fPalette ? 1 : 3)
            .U16(fPalette ? 8 : 5)
            .U16(1)
            .U16(nColors)
            .U16(nPatterns);
    }
    RecordBuilder& Transparency(uint8_t r, uint8_t g, uint8_t b)
    {
        // Writes 14 bytes although Length says 13; the record after it starts behind the last zero
        // byte.
        return U16(197).U32(13).U16(0).U16(1).U8(r).U8(g).U8(b).U8(0);
    }
    // A band of Form 1 (one byte a pixel) or 2 (16-bit words, given as bytes).
    RecordBuilder& Band(uint16_t nForm, uint16_t nWidth, uint16_t nFirstRow, uint16_t nRows,
                        const std::vector<uint8_t>& data)
    {
        // The pad counts in Length here: 3 data bytes give 14 + 3 + 1 = 18. Nothing compares data
        // with nWidth and nRows, so tests can build bands that disagree.
        U16(0xB0).U32(static_cast<uint32_t>(14 + data.size() + data.size() % 2)).U16(nForm).U16(nWidth);
        U16(nFirstRow).U16(nRows).Raw(data);
        return data.size() % 2 != 0 ? U8(0x3F) : *this;
    }
    RecordBuilder& ColorTable(const std::vector<uint8_t>& rgb)
    {
        // Pads before itself if needed, but its Length leaves out any pad after it: 3 colours give
        // 6 + 9 = 15.
        return PadIfOdd().U16(151).U32(static_cast<uint32_t>(6 + rgb.size())).Raw(rgb);
    }
    RecordBuilder& ImageHeader(uint16_t nWidth, uint16_t nHeight, uint32_t dwDataSize, uint32_t dwSegments)
    {
        // dwDataSize and dwSegments are written as given, with no look at the segments that
        // follow, which lets a test announce more than it adds.
        return U16(125).U32(28).U16(1).U16(nWidth).U16(nHeight).U32(dwDataSize).U32(dwSegments).Zeros(8);
    }
    RecordBuilder& Segment(const std::vector<uint8_t>& data)
    {
        // Both sizes are 16-bit fields, so data must stay at or below 65534 bytes for the padded
        // size to fit.
        uint16_t nPadded = static_cast<uint16_t>(data.size() + data.size() % 2);
        U16(124).U32(nPadded + 10u).U16(static_cast<uint16_t>(data.size())).U16(nPadded).Raw(data);
        return data.size() % 2 != 0 ? U8(0x3F) : *this;
    }
    // A reference into the builder; from a temporary builder it has to be copied or used within
    // the same statement.
    const std::vector<uint8_t>& Bytes() const { return m_b; }
    size_t Size() const { return m_b.size(); }

private:
    std::vector<uint8_t> m_b;
};

// A JSON value as the tests look at it, converted from what the strict
// parser (nlohmann-json) read: numbers as doubles, members by name.
struct Json {
    enum Type { Null, Bool, Number, String, Array, Object } type = Null;
    bool fBool = false;
    double dNumber = 0;
    std::string sString;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    const Json& operator[](const std::string& sKey) const
    {
        // A missing name gives this shared Null value, so a chain such as doc["error"]["offset"]
        // can be read without checking each step.
        static const Json none;
        auto it = members.find(sKey);
        return it != members.end() ? it->second : none;
    }
    // Unlike a missing name, an index past the end throws std::out_of_range, so check the size
    // first.
    const Json& operator[](size_t i) const { return items.at(i); }
    bool Has(const std::string& sKey) const { return members.count(sKey) != 0; }
};

inline Json ConvertJson(const nlohmann::json& value)
{
    Json out;
    switch (value.type()) {
        case nlohmann::json::value_t::boolean:
            out.type = Json::Bool;
            out.fBool = value.get<bool>();
            break;
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            out.type = Json::Number;
            out.dNumber = value.get<double>();
            break;
        case nlohmann::json::value_t::string:
            out.type = Json::String;
            out.sString = value.get<std::string>();
            break;
        case nlohmann::json::value_t::array:
            out.type = Json::Array;
            for (const nlohmann::json& item : value)
                out.items.push_back(ConvertJson(item));
            break;
        case nlohmann::json::value_t::object:
            out.type = Json::Object;
            for (auto it = value.begin(); it != value.end(); ++it)
                out.members[it.key()] = ConvertJson(it.value());
            break;
        // A JSON null ends up here and keeps the default type Null.
        default:
            break;
    }
    return out;
}

// Parses s strictly (one JSON document, valid UTF-8).
inline ::testing::AssertionResult ParseJsonDocument(const std::string& s, nlohmann::json* pValue)
{
    try {
        *pValue = nlohmann::json::parse(s);
    } catch (const nlohmann::json::exception& e) {
        // Puts the whole text into the failure message, so the test log shows what the program
        // printed.
        return ::testing::AssertionFailure() << "not valid JSON (" << e.what() << "):\n" << s;
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult ParseJson(const std::string& s, Json* pValue)
{
    nlohmann::json value;
    ::testing::AssertionResult result = ParseJsonDocument(s, &value);
    // On failure *pValue is left as the caller had it.
    if (result)
        *pValue = ConvertJson(value);
    return result;
}

// A PNG read back as it stands: its colour type, 8-bit samples, palette and
// tRNS, with no transformations.
struct PngImage {
    uint32_t nWidth = 0;
    uint32_t nHeight = 0;
    int nColorType = -1;
    int nBitDepth = 0;
    std::vector<uint8_t> pixels;   // rows, png_get_rowbytes each
    std::vector<uint8_t> palette;  // rgb triples
    std::vector<uint8_t> trns;     // palette alpha
    // Tells a recorded transparent colour of black from none at all, since rgbTrns starts out as
    // zeros.
    bool fRgbTrns = false;
    png_color_16 rgbTrns = {};
};

inline bool ReadPng(const std::string& sPath, PngImage* pImage)
{
    FILE* pFile = fopen(sPath.c_str(), "rb");
    if (pFile == nullptr)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Changed after setjmp and read after a possible longjmp, so it must be volatile to have a
    // defined value.
    volatile bool fOk = false;
    // libpng reports errors by jumping back here with a nonzero value, which skips the block and
    // leaves fOk false. *pImage may then be partly filled, so use it only when the result is true.
    if (setjmp(png_jmpbuf(png)) == 0) {
        // Turns off libpng's check for indices past the palette, so the samples come back without
        // it.
        png_set_check_for_invalid_index(png, 0);
        png_init_io(png, pFile);
        png_read_info(png, info);
        pImage->nWidth = png_get_image_width(png, info);
        pImage->nHeight = png_get_image_height(png, info);
        pImage->nColorType = png_get_color_type(png, info);
        pImage->nBitDepth = png_get_bit_depth(png, info);
        png_colorp pPalette = nullptr;
        int nPalette = 0;
        if (png_get_PLTE(png, info, &pPalette, &nPalette) != 0)
            for (int i = 0; i < nPalette; ++i)
                pImage->palette.insert(pImage->palette.end(), {pPalette[i].red, pPalette[i].green, pPalette[i].blue});
        png_bytep pTrns = nullptr;
        int nTrns = 0;
        png_color_16p pTrnsColor = nullptr;
        if (png_get_tRNS(png, info, &pTrns, &nTrns, &pTrnsColor) != 0) {
            // For a palette picture tRNS is a list of alpha values, which may be shorter than the
            // palette; otherwise it is a single colour.
            if (pImage->nColorType == PNG_COLOR_TYPE_PALETTE) {
                pImage->trns.assign(pTrns, pTrns + nTrns);
            } else {
                pImage->fRgbTrns = true;
                pImage->rgbTrns = *pTrnsColor;
            }
        }
        // With 8-bit samples this is the width for palette pictures and three times the width for
        // RGB, so 2 RGB pixels take 6 bytes.
        size_t nRowBytes = png_get_rowbytes(png, info);
        pImage->pixels.assign(nRowBytes * pImage->nHeight, 0);
        for (uint32_t y = 0; y < pImage->nHeight; ++y)
            png_read_row(png, pImage->pixels.data() + y * nRowBytes, nullptr);
        // Reads on to the end of the PNG, so a file cut off after its pixels also fails.
        png_read_end(png, nullptr);
        fOk = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(pFile);
    return fOk;
}
