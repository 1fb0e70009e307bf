// The test program of the Windows build, and its native twin.
//
// It is a host application in miniature: it loads the filter library at run
// time, finds the two routines and the stand-in host's functions in the
// loaded modules, and runs imports. Built for Windows it runs under Wine (or
// Windows); built natively it loads the Linux shared libraries, so that the
// CI step can run the same imports on both and compare every output byte.
//
//   giffilter_wintest inputs DIR
//       writes the test GIFs (built with the test GIF writer) into DIR
//   giffilter_wintest run FILTER INPUTS OUT
//       runs every import case on the GIFs in INPUTS; writes each output
//       file and results.txt (status, display size, messages) into OUT
//   giffilter_wintest each FILTER BASE LIST OUT
//       a bitmap and an embedding import of every GIF that the file LIST
//       names (paths relative to BASE, one a line), into OUT likewise
//   giffilter_wintest check FILTER              (Windows only)
//       checks what only Windows has: exports by name and by ordinal, the
//       calling convention, the host services by ordinal, the string
//       resource through module 0, and failures with their messages and
//       nothing left held
//
// Exit status 0 when everything passed, 1 when something failed, 2 for
// bad usage.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "giffilter/giffilter.h"
#include "giffilter/host/host_call.h"
#include "giffilter/velmora/velmora_control.h"
#include "giffilter/velmora/velmora_status.h"
#include "testing/gif_writer/gif_writer.h"

namespace {

// What a user sees after a failed conversion: message 7427 of the filter.
const char* const LOAD_ERROR_TEXT = "Error loading GIF file";

typedef Status(GIFFILTER_CALL* ImportGifProc)(const char* pszOutputFile, uint32_t dwFlags, uint32_t hModule,
                                              uint32_t dwReserved, const char* pszInputFile);
typedef Status(GIFFILTER_CALL* ImportGifExtProc)(const char* pszOutputFile, uint32_t dwFlags, uint32_t hModule,
                                                 uint32_t dwReserved, const char* pszInputFile, int32_t* pnWidth,
                                                 int32_t* pnHeight);
typedef int32_t(HOST_API* MessageProc)(const char* pszText, int32_t nStyle);
// The stand-in host's application functions (velmora/velmora.h): C
// linkage, the platform's default convention.
typedef void (*SetMessageHookProc)(MessageProc pfnHook);
typedef uint32_t (*HostModuleProc)(void);

// ---- loading -------------------------------------------------------------

#if defined(_WIN32)
void* OpenLibrary(const char* pszPath)
{
    return reinterpret_cast<void*>(LoadLibraryA(pszPath));
}
void* FindSymbol(void* hLibrary, const char* pszName)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(hLibrary), pszName));
}
// The host library that the filter pulled in when it was loaded.
void* FindHostSymbol(void*, const char* pszName)
{
    HMODULE hHost = GetModuleHandleA("velmora.dll");
    return hHost == nullptr ? nullptr : reinterpret_cast<void*>(GetProcAddress(hHost, pszName));
}
std::string LoadError()
{
    return "error " + std::to_string(GetLastError());
}
#else
void* OpenLibrary(const char* pszPath)
{
    return dlopen(pszPath, RTLD_NOW | RTLD_LOCAL);
}
void* FindSymbol(void* hLibrary, const char* pszName)
{
    return dlsym(hLibrary, pszName);
}
// dlsym on the filter's handle searches its dependencies too, the host
// library among them.
void* FindHostSymbol(void* hFilter, const char* pszName)
{
    return dlsym(hFilter, pszName);
}
std::string LoadError()
{
    const char* psz = dlerror();
    return psz == nullptr ? "unknown error" : psz;
}
#endif

template <typename T>
T As(void* p)
{
    T pfn;
    static_assert(sizeof pfn == sizeof p, "function and object pointers differ in size");
    memcpy(&pfn, &p, sizeof pfn);
    return pfn;
}

struct Filter {
    void* hLibrary = nullptr;
    ImportGifProc pfnImportGIF = nullptr;
    ImportGifExtProc pfnImportGIFExt = nullptr;
    SetMessageHookProc pfnSetMessageHook = nullptr;
    HostModuleProc pfnHostModule = nullptr;
};

bool LoadFilter(const char* pszPath, Filter* pFilter)
{
    pFilter->hLibrary = OpenLibrary(pszPath);
    if (pFilter->hLibrary == nullptr) {
        fprintf(stderr, "cannot load %s: %s\n", pszPath, LoadError().c_str());
        return false;
    }
    pFilter->pfnImportGIF = As<ImportGifProc>(FindSymbol(pFilter->hLibrary, "ImportGIF"));
    pFilter->pfnImportGIFExt = As<ImportGifExtProc>(FindSymbol(pFilter->hLibrary, "ImportGIFExt"));
    pFilter->pfnSetMessageHook = As<SetMessageHookProc>(FindHostSymbol(pFilter->hLibrary, "VmSetMessageHook"));
    pFilter->pfnHostModule = As<HostModuleProc>(FindHostSymbol(pFilter->hLibrary, "VmHostModule"));
    if (pFilter->pfnImportGIF == nullptr || pFilter->pfnImportGIFExt == nullptr ||
        pFilter->pfnSetMessageHook == nullptr || pFilter->pfnHostModule == nullptr) {
        fprintf(stderr, "%s: ImportGIF, ImportGIFExt, VmSetMessageHook or VmHostModule not found\n", pszPath);
        return false;
    }
    return true;
}

// ---- messages ------------------------------------------------------------

struct Message {
    std::string sText;
    int32_t nStyle;
};
std::vector<Message> g_messages;

int32_t HOST_API CaptureMessage(const char* pszText, int32_t nStyle)
{
    g_messages.push_back({pszText == nullptr ? std::string("(null)") : std::string(pszText), nStyle});
    return 1;
}

std::string DescribeMessages(const std::vector<Message>& messages)
{
    std::string s;
    for (const Message& m : messages) {
        if (!s.empty())
            s += " | ";
        s += std::to_string(m.nStyle) + ":" + m.sText;
    }
    return s.empty() ? "-" : s;
}

// ---- files ---------------------------------------------------------------

bool WriteFile(const std::string& sPath, const std::vector<uint8_t>& bytes)
{
    FILE* pFile = fopen(sPath.c_str(), "wb");
    if (pFile == nullptr)
        return false;
    const bool fOk = fwrite(bytes.data(), 1, bytes.size(), pFile) == bytes.size();
    return fclose(pFile) == 0 && fOk;
}

bool ReadFile(const std::string& sPath, std::vector<uint8_t>* pBytes)
{
    pBytes->clear();
    FILE* pFile = fopen(sPath.c_str(), "rb");
    if (pFile == nullptr)
        return false;
    uint8_t ab[4096];
    size_t n = 0;
    while ((n = fread(ab, 1, sizeof ab, pFile)) > 0)
        pBytes->insert(pBytes->end(), ab, ab + n);
    fclose(pFile);
    return true;
}

bool FileExists(const std::string& sPath)
{
    FILE* pFile = fopen(sPath.c_str(), "rb");
    if (pFile == nullptr)
        return false;
    fclose(pFile);
    return true;
}

// ---- the test GIFs -------------------------------------------------------

// Indices that change from pixel to pixel in a way LZW cannot shorten much,
// below nColors.
std::vector<uint8_t> Noise(int nCount, int nColors, uint32_t dwSeed)
{
    std::vector<uint8_t> indices(static_cast<size_t>(nCount));
    uint32_t dw = dwSeed;
    for (uint8_t& b : indices) {
        dw = dw * 1103515245u + 12345u;
        b = static_cast<uint8_t>((dw >> 16) % static_cast<uint32_t>(nColors));
    }
    return indices;
}

// Smooth rows: long runs that LZW folds into long strings.
std::vector<uint8_t> Gradient(int nWidth, int nHeight, int nColors)
{
    std::vector<uint8_t> indices;
    for (int y = 0; y < nHeight; ++y) {
        for (int x = 0; x < nWidth; ++x)
            indices.push_back(static_cast<uint8_t>((x / 3 + y) % nColors));
    }
    return indices;
}

struct TestGif {
    const char* pszName;
    std::vector<uint8_t> bytes;
};

std::vector<TestGif> MakeTestGifs()
{
    std::vector<TestGif> gifs;
    gifs.push_back({"small.gif", SimpleGif(5, 3, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2})});

    // 256 colours, an 8-bit code size and sub-blocks of every length.
    gifs.push_back({"gradient.gif", GifWriter()
                                        .Header("GIF87a")
                                        .Screen(67, 41, 0xF7)  // global table of 256
                                        .ColorTable(256)
                                        .Image(0, 0, 67, 41, 0x00)
                                        .ImageData(Gradient(67, 41, 256), 8, LzwOptions(), {-1, {1, 17, 255, 100}})
                                        .Trailer()
                                        .Bytes()});

    // Interlaced, a local table replacing the global one, a transparent
    // colour, a comment and an application extension before the image.
    const std::vector<uint8_t> interlaced = Noise(13 * 11, 16, 7);
    gifs.push_back({"interlaced.gif",
                    GifWriter()
                        .Header()
                        .Screen(13, 11, 0x81)  // global table of 4
                        .ColorTable(4)
                        .Comment("interlaced, local table")
                        .Extension(0xFF, {{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'}, {0x01, 0x00, 0x00}})
                        .GraphicControl(0x01, 3)
                        .Image(0, 0, 13, 11, 0xC3)  // local table of 16, interlaced
                        .ColorTable(16)
                        .ImageData(InterlaceRaster(interlaced, 13, 11), 4)
                        .Trailer()
                        .Bytes()});

    // No global table: the image brings its own; the image sits inside a
    // larger screen.
    gifs.push_back({"local_only.gif", GifWriter()
                                          .Header()
                                          .Screen(40, 30, 0x00)
                                          .Image(3, 4, 9, 6, 0x82)  // local table of 8
                                          .ColorTable(8)
                                          .ImageData(Noise(9 * 6, 8, 3), 3)
                                          .Trailer()
                                          .Bytes()});

    // Literal codes with clear codes between, in 1-byte sub-blocks.
    LzwOptions literal;
    literal.fLiteral = true;
    gifs.push_back({"literal.gif", GifWriter()
                                       .Header()
                                       .Screen(16, 16, 0x83)  // global table of 16
                                       .ColorTable(16)
                                       .Image(0, 0, 16, 16, 0x00)
                                       .ImageData(Noise(256, 16, 11), 4, literal, {-1, {1}})
                                       .Trailer()
                                       .Bytes()});

    // Large enough to fill the code table (a deferred clear at 4096 codes)
    // and for an embedding of several segments.
    LzwOptions deferred;
    deferred.fDeferredClear = true;
    gifs.push_back({"large.gif", GifWriter()
                                     .Header()
                                     .Screen(160, 120, 0xF7)
                                     .ColorTable(256)
                                     .GraphicControl(0x00, 0, 10)
                                     .Image(0, 0, 160, 120, 0x00)
                                     .ImageData(Noise(160 * 120, 256, 5), 8, deferred)
                                     .Trailer()
                                     .Bytes()});

    // Trailer before any image: success with the placeholder records.
    gifs.push_back({"no_image.gif", GifWriter().Header().Screen(4, 4, 0x80).ColorTable(2).Trailer().Bytes()});
    // Rejected files.
    gifs.push_back({"not_gif.gif", GifWriter().Header("GIF88a").Screen(1, 1, 0x00).Trailer().Bytes()});
    const GifWriter cut =
        GifWriter().Header().Screen(8, 8, 0x81).ColorTable(4).Image(0, 0, 8, 8, 0x00).ImageData(Noise(64, 4, 2), 2);
    gifs.push_back({"truncated.gif", cut.Truncated(cut.Size() - 4)});
    gifs.push_back({"bad_block.gif", GifWriter().Header().Screen(2, 2, 0x00).Byte(0x99).Trailer().Bytes()});
    return gifs;
}

// ---- the import cases ----------------------------------------------------

enum Entry { ENTRY_IMPORT_GIF, ENTRY_IMPORT_GIF_EXT };

struct ImportCase {
    const char* pszName;  // also the output file's name
    Entry nEntry;
    uint32_t dwFlags;
    const char* pszInput;  // in the inputs folder; "missing.gif" does not exist
    int32_t nWidth;        // requested display size (ImportGIFExt)
    int32_t nHeight;
    const char* pszAppendTo;  // earlier case whose output this one extends
    bool fHostModule;         // hModule: the host's module, else 0
};

const ImportCase g_aCases[] = {
    {"small_bitmap", ENTRY_IMPORT_GIF, IMPORT_NEW_FILE, "small.gif", 0, 0, nullptr, true},
    {"small_embed", ENTRY_IMPORT_GIF, IMPORT_NEW_FILE | IMPORT_EMBED_GIF, "small.gif", 0, 0, nullptr, true},
    {"gradient_ext", ENTRY_IMPORT_GIF_EXT, IMPORT_NEW_FILE, "gradient.gif", 0, 0, nullptr, true},
    {"gradient_ext_sized", ENTRY_IMPORT_GIF_EXT, IMPORT_NEW_FILE, "gradient.gif", 300, 0, nullptr, true},
    // ImportGIFExt ignores the embed flag.
    {"interlaced_ext_embed_flag", ENTRY_IMPORT_GIF_EXT, 0x21, "interlaced.gif", 20, 30, nullptr, true},
    {"local_only_bitmap", ENTRY_IMPORT_GIF, IMPORT_NEW_FILE, "local_only.gif", 0, 0, nullptr, true},
    {"literal_bitmap", ENTRY_IMPORT_GIF, IMPORT_NEW_FILE, "literal.gif", 0, 0, nullptr, true},
    {"large_bitmap", ENTRY_IMPORT_GIF, IMPORT_NEW_FILE, "large.gif", 0, 0, nullptr, true},
    {"large_embed", ENTRY_IMPORT_GIF, IMPORT_NEW_FILE | IMPORT_EMBED_GIF, "large.gif", 0, 0, nullptr, true},
    // Appended outputs: a bitmap and an embedding behind earlier records.
    {"append_bitmap", ENTRY_IMPORT_GIF, 0, "interlaced.gif", 0, 0, "small_embed", true},
    {"append_embed", ENTRY_IMPORT_GIF, IMPORT_EMBED_GIF, "local_only.gif", 0, 0, "small_bitmap", true},
    {"append_ext_sized", ENTRY_IMPORT_GIF_EXT, 0, "small.gif", 0, 40, "large_embed", true},
    {"no_image", ENTRY_IMPORT_GIF, IMPORT_NEW_FILE, "no_image.gif", 0, 0, nullptr, true},
    // Failures: statuses, messages and what the output keeps.
    {"not_gif", ENTRY_IMPORT_GIF, IMPORT_NEW_FILE, "not_gif.gif", 0, 0, nullptr, true},
    {"truncated", ENTRY_IMPORT_GIF_EXT, IMPORT_NEW_FILE, "truncated.gif", 0, 0, nullptr, true},
    {"bad_block", ENTRY_IMPORT_GIF, IMPORT_NEW_FILE, "bad_block.gif", 0, 0, nullptr, true},
    {"missing_bitmap", ENTRY_IMPORT_GIF, IMPORT_NEW_FILE, "missing.gif", 0, 0, nullptr, true},
    {"missing_embed", ENTRY_IMPORT_GIF, IMPORT_NEW_FILE | IMPORT_EMBED_GIF, "missing.gif", 0, 0, nullptr, true},
    {"missing_module0", ENTRY_IMPORT_GIF_EXT, IMPORT_NEW_FILE, "missing.gif", 0, 0, nullptr, false},
};

std::string Hex(uint32_t dw, int nDigits)
{
    char sz[16];
    snprintf(sz, sizeof sz, "0x%0*X", nDigits, dw);
    return sz;
}

// Runs one case; returns its line of results.txt.
std::string RunCase(const Filter& filter, const ImportCase& c, const std::string& sInputs, const std::string& sOut)
{
    const std::string sInput = sInputs + "/" + c.pszInput;
    const std::string sOutput = sOut + "/" + c.pszName + ".out";
    if (c.pszAppendTo != nullptr) {
        std::vector<uint8_t> earlier;
        if (!ReadFile(sOut + "/" + c.pszAppendTo + ".out", &earlier) || !WriteFile(sOutput, earlier))
            return std::string(c.pszName) + ": cannot prepare the file to append to";
    }
    g_messages.clear();
    filter.pfnSetMessageHook(CaptureMessage);
    const uint32_t hModule = c.fHostModule ? filter.pfnHostModule() : 0;
    int32_t nWidth = c.nWidth;
    int32_t nHeight = c.nHeight;
    Status st = 0;
    if (c.nEntry == ENTRY_IMPORT_GIF)
        st = filter.pfnImportGIF(sOutput.c_str(), c.dwFlags, hModule, 0, sInput.c_str());
    else
        st = filter.pfnImportGIFExt(sOutput.c_str(), c.dwFlags, hModule, 0, sInput.c_str(), &nWidth, &nHeight);
    filter.pfnSetMessageHook(nullptr);

    std::string sLine = std::string(c.pszName) + ": status " + Hex(st, 4);
    if (c.nEntry == ENTRY_IMPORT_GIF_EXT)
        sLine += ", size " + std::to_string(nWidth) + " x " + std::to_string(nHeight);
    sLine += ", output " + std::string(FileExists(sOutput) ? "written" : "absent");
    sLine += ", messages " + DescribeMessages(g_messages);
    return sLine;
}

// Every GIF named in the list file (one path a line, relative to sBase):
// a bitmap import and an embedding import each, into sOut/<path with '/'
// as '_'>.bitmap and .embed, and a line of results.txt for each.
int RunEach(const char* pszFilter, const std::string& sBase, const std::string& sList, const std::string& sOut)
{
    Filter filter;
    if (!LoadFilter(pszFilter, &filter))
        return 1;
    std::vector<uint8_t> list;
    if (!ReadFile(sList, &list)) {
        fprintf(stderr, "cannot read %s\n", sList.c_str());
        return 1;
    }
    std::string sResults;
    std::string sPath;
    for (size_t i = 0; i <= list.size(); ++i) {
        if (i < list.size() && list[i] != '\n' && list[i] != '\r') {
            sPath += static_cast<char>(list[i]);
            continue;
        }
        if (sPath.empty())
            continue;
        std::string sFlat = sPath;
        for (char& c : sFlat) {
            if (c == '/' || c == '\\')
                c = '_';
        }
        const std::string sInput = sBase + "/" + sPath;
        for (const bool fEmbed : {false, true}) {
            const std::string sOutput = sOut + "/" + sFlat + (fEmbed ? ".embed" : ".bitmap");
            g_messages.clear();
            filter.pfnSetMessageHook(CaptureMessage);
            const Status st = filter.pfnImportGIF(sOutput.c_str(), IMPORT_NEW_FILE | (fEmbed ? IMPORT_EMBED_GIF : 0),
                                                  filter.pfnHostModule(), 0, sInput.c_str());
            filter.pfnSetMessageHook(nullptr);
            sResults += sPath + (fEmbed ? " embed" : " bitmap") + ": status " + Hex(st, 4) + ", messages " +
                        DescribeMessages(g_messages) + "\n";
        }
        sPath.clear();
    }
    const std::vector<uint8_t> results(sResults.begin(), sResults.end());
    if (!WriteFile(sOut + "/results.txt", results)) {
        fprintf(stderr, "cannot write %s/results.txt\n", sOut.c_str());
        return 1;
    }
    return 0;
}

int RunInputs(const std::string& sDir)
{
    for (const TestGif& gif : MakeTestGifs()) {
        if (!WriteFile(sDir + "/" + gif.pszName, gif.bytes)) {
            fprintf(stderr, "cannot write %s/%s\n", sDir.c_str(), gif.pszName);
            return 1;
        }
    }
    return 0;
}

int RunImports(const char* pszFilter, const std::string& sInputs, const std::string& sOut)
{
    Filter filter;
    if (!LoadFilter(pszFilter, &filter))
        return 1;
    std::string sResults;
    for (const ImportCase& c : g_aCases)
        sResults += RunCase(filter, c, sInputs, sOut) + "\n";
    const std::vector<uint8_t> results(sResults.begin(), sResults.end());
    if (!WriteFile(sOut + "/results.txt", results)) {
        fprintf(stderr, "cannot write %s/results.txt\n", sOut.c_str());
        return 1;
    }
    fputs(sResults.c_str(), stdout);
    return 0;
}

#if defined(_WIN32)

// ---- checks that only Windows has -----------------------------------------

int g_nChecks = 0;
int g_nFailures = 0;

void Check(bool fOk, const std::string& sWhat)
{
    ++g_nChecks;
    if (!fOk) {
        ++g_nFailures;
        printf("FAIL: %s\n", sWhat.c_str());
    }
}

// Calls pfn with nArgs 32-bit arguments pushed right to left, stores its
// result (EAX) in *pdwResult, and returns how many bytes the callee removed
// from the stack: 0 for a routine of the C convention, the size of its
// arguments for one of the Windows API convention.
extern "C" uint32_t __cdecl MeasureArgumentRemoval(const void* pfn, const uint32_t* pArgs, uint32_t nArgs,
                                                   uint32_t* pdwResult);
asm(R"(
    .text
    .globl _MeasureArgumentRemoval
_MeasureArgumentRemoval:
    pushl %ebp
    movl  %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl  12(%ebp), %esi        # pArgs
    movl  16(%ebp), %ecx        # nArgs
    movl  %esp, %edi            # the stack before the arguments
1:  testl %ecx, %ecx
    jz    2f
    pushl -4(%esi,%ecx,4)       # last argument first
    decl  %ecx
    jmp   1b
2:  movl  %esp, %ebx            # the stack with the arguments (callee-saved)
    call  *8(%ebp)
    movl  20(%ebp), %ecx
    movl  %eax, (%ecx)
    movl  %esp, %eax
    subl  %ebx, %eax            # bytes the callee removed
    movl  %edi, %esp            # drop whatever is left
    popl  %edi
    popl  %esi
    popl  %ebx
    popl  %ebp
    ret
)");

// The stand-in host's test control, C view (windows/velmora_c_control.h),
// and the host services reached by ordinal as the filter reaches them.
typedef void (*ResetControlProc)(void);
typedef void (*FailCallProc)(int32_t nOp, uint32_t nNth, uint16_t nStatus, int32_t fFromThenOn);
typedef uint32_t (*CountProc)(void);
typedef int32_t(HOST_API* LoadStringProc)(uint32_t hModule, uint32_t nMessage, char* pszBuffer, int32_t nBufferSize);

struct HostControl {
    ResetControlProc pfnReset = nullptr;
    FailCallProc pfnFailCall = nullptr;
    CountProc pfnHeld = nullptr;
    CountProc pfnMisuse = nullptr;
    LoadStringProc pfnLoadString = nullptr;
};

std::string LoadHostString(const HostControl& host, uint32_t hModule, uint32_t nMessage)
{
    char sz[256] = {0};
    const int32_t n = host.pfnLoadString(hModule, nMessage, sz, 255);
    return n <= 0 ? std::string() : std::string(sz);
}

void CheckExports(const char* pszFilter, const Filter& filter)
{
    HMODULE hFilter = static_cast<HMODULE>(filter.hLibrary);
    void* pByOrdinal1 = reinterpret_cast<void*>(GetProcAddress(hFilter, MAKEINTRESOURCEA(1)));
    void* pByOrdinal3 = reinterpret_cast<void*>(GetProcAddress(hFilter, MAKEINTRESOURCEA(3)));
    Check(pByOrdinal1 != nullptr && pByOrdinal1 == reinterpret_cast<void*>(filter.pfnImportGIF),
          "ordinal 1 is ImportGIF");
    Check(pByOrdinal3 != nullptr && pByOrdinal3 == reinterpret_cast<void*>(filter.pfnImportGIFExt),
          "ordinal 3 is ImportGIFExt");
    Check(GetProcAddress(hFilter, MAKEINTRESOURCEA(2)) == nullptr, "ordinal 2 is not exported");
    Check(GetProcAddress(hFilter, MAKEINTRESOURCEA(4)) == nullptr, "ordinal 4 is not exported");
    for (const char* pszName : {"ImportGIF@20", "_ImportGIF@20", "ImportGIFExt@28", "_ImportGIFExt@28", "DllMain",
                                "DllMain@12", "EmbedGifImage", "ReportImportStatus"})
        Check(GetProcAddress(hFilter, pszName) == nullptr, std::string(pszName) + " is not exported");

    // Loading again gives the same module; the entry point ran and said yes.
    HMODULE hAgain = LoadLibraryA(pszFilter);
    Check(hAgain == hFilter, "a second LoadLibrary gives the same module");
    if (hAgain != nullptr)
        FreeLibrary(hAgain);
}

void CheckHostOrdinals(HostControl* pHost)
{
    HMODULE hHost = GetModuleHandleA("velmora.dll");
    Check(hHost != nullptr, "the filter brought in velmora.dll");
    if (hHost == nullptr)
        return;
    for (WORD nOrdinal : {140, 182, 183, 143, 462, 193, 194, 202, 236, 707, 393, 740, 130,
                          133, 134, 135, 132, 131, 139, 138, 255, 447, 178, 437, 757, 1101})
        Check(GetProcAddress(hHost, MAKEINTRESOURCEA(nOrdinal)) != nullptr,
              "velmora.dll has ordinal " + std::to_string(nOrdinal));
    Check(GetProcAddress(hHost, "HostAlloc") == nullptr && GetProcAddress(hHost, "HostAlloc@12") == nullptr,
          "velmora.dll exports its services by ordinal only");
    pHost->pfnReset = As<ResetControlProc>(reinterpret_cast<void*>(GetProcAddress(hHost, "VmcResetControl")));
    pHost->pfnFailCall = As<FailCallProc>(reinterpret_cast<void*>(GetProcAddress(hHost, "VmcFailCall")));
    pHost->pfnHeld = As<CountProc>(reinterpret_cast<void*>(GetProcAddress(hHost, "VmcHeldCount")));
    pHost->pfnMisuse = As<CountProc>(reinterpret_cast<void*>(GetProcAddress(hHost, "VmcMisuseCount")));
    pHost->pfnLoadString = As<LoadStringProc>(reinterpret_cast<void*>(GetProcAddress(hHost, MAKEINTRESOURCEA(707))));
}

void CheckStringResource(const Filter& filter, const HostControl& host)
{
    // Module 0 is the filter's own string table: the DLL's resource.
    Check(LoadHostString(host, 0, 7427) == LOAD_ERROR_TEXT,
          "HostLoadString(0, 7427) gives \"Error loading GIF file\", got \"" + LoadHostString(host, 0, 7427) + "\"");
    Check(LoadHostString(host, 0, 7426).empty() && LoadHostString(host, 0, 0x1E01).empty(),
          "the filter's string table holds nothing but 7427");
    char sz[64] = {0};
    Check(
        LoadStringA(static_cast<HMODULE>(filter.hLibrary), 7427, sz, sizeof sz) > 0 && strcmp(sz, LOAD_ERROR_TEXT) == 0,
        "giffilter.dll's string resource 7427 is \"Error loading GIF file\"");
    Check(!LoadHostString(host, filter.pfnHostModule(), VM_ERR_FILE_NOT_FOUND).empty(),
          "the host module has a text for VM_ERR_FILE_NOT_FOUND");
}

// Two routines of known convention, to show that the measurement tells
// them apart.
extern "C" uint32_t __cdecl CdeclProbe(uint32_t a, uint32_t b)
{
    return a + b;
}
extern "C" uint32_t __stdcall StdcallProbe(uint32_t a, uint32_t b)
{
    return a + b;
}

void CheckCallingConvention(const Filter& filter, const std::string& sDir)
{
    const uint32_t aProbeArgs[2] = {1, 2};
    uint32_t dwProbe = 0;
    Check(MeasureArgumentRemoval(reinterpret_cast<const void*>(&CdeclProbe), aProbeArgs, 2, &dwProbe) == 0 &&
              dwProbe == 3,
          "the measurement sees a C routine remove nothing");
    Check(MeasureArgumentRemoval(reinterpret_cast<const void*>(&StdcallProbe), aProbeArgs, 2, &dwProbe) == 8 &&
              dwProbe == 3,
          "the measurement sees a Windows API routine remove its 8 bytes");

    const std::string sMissing = sDir + "/missing.gif";
    const std::string sOutput = sDir + "/convention.out";
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    const uint32_t aArgs[7] = {reinterpret_cast<uint32_t>(sOutput.c_str()),
                               IMPORT_NEW_FILE,
                               0,
                               0xDEADBEEF,  // dwReserved: never read
                               reinterpret_cast<uint32_t>(sMissing.c_str()),
                               reinterpret_cast<uint32_t>(&nWidth),
                               reinterpret_cast<uint32_t>(&nHeight)};
    filter.pfnSetMessageHook(nullptr);
    uint32_t dwResult = 0;
    uint32_t nRemoved = MeasureArgumentRemoval(reinterpret_cast<const void*>(filter.pfnImportGIF), aArgs, 5, &dwResult);
    Check(nRemoved == 20, "ImportGIF removes its 20 bytes of arguments (removed " + std::to_string(nRemoved) + ")");
    Check((dwResult & 0xFFFF) == (STATUS_REPORTED | VM_ERR_FILE_NOT_FOUND),
          "ImportGIF's 16-bit result is " + Hex(STATUS_REPORTED | VM_ERR_FILE_NOT_FOUND, 4) + ", got " +
              Hex(dwResult & 0xFFFF, 4));
    nRemoved = MeasureArgumentRemoval(reinterpret_cast<const void*>(filter.pfnImportGIFExt), aArgs, 7, &dwResult);
    Check(nRemoved == 28, "ImportGIFExt removes its 28 bytes of arguments (removed " + std::to_string(nRemoved) + ")");
    Check((dwResult & 0xFFFF) == (STATUS_REPORTED | VM_ERR_FILE_NOT_FOUND),
          "ImportGIFExt's 16-bit result is " + Hex(STATUS_REPORTED | VM_ERR_FILE_NOT_FOUND, 4) + ", got " +
              Hex(dwResult & 0xFFFF, 4));
    Check(!FileExists(sOutput), "a missing input leaves no output");
}

// Failures made by the host, each with what the host application sees.
void CheckInjectedFailures(const Filter& filter, const HostControl& host, const std::string& sDir)
{
    const std::string sGif = sDir + "/small.gif";
    if (!WriteFile(sGif, SimpleGif(5, 3, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2}))) {
        Check(false, "cannot write " + sGif);
        return;
    }
    const uint32_t hHost = filter.pfnHostModule();
    struct Row {
        const char* pszName;
        int32_t nOp;  // -1: no failure injected
        uint16_t nInjected;
        uint32_t dwFlags;
        Status nWant;
        std::vector<Message> wantMessages;
    };
    const std::string sNoMemory = LoadHostString(host, hHost, VM_ERR_NO_MEMORY);
    const std::string sDiskFull = LoadHostString(host, hHost, VM_ERR_DISK_FULL);
    const std::vector<Row> rows = {
        {"clean bitmap import", -1, 0, IMPORT_NEW_FILE, 0, {}},
        {"clean embedding", -1, 0, IMPORT_NEW_FILE | IMPORT_EMBED_GIF, 0, {}},
        // The conversion's message comes from the filter's string resource
        // (module 0), the status text from the host module's table.
        {"conversion fails",
         VM_OP_HostConvertBitmap,
         VM_ERR_NO_MEMORY,
         IMPORT_NEW_FILE,
         STATUS_REPORTED | VM_ERR_NO_MEMORY,
         {{LOAD_ERROR_TEXT, 6}, {sNoMemory, 0}}},
        {"temporary file fails",
         VM_OP_HostTempFileCreate,
         VM_ERR_DISK_FULL,
         IMPORT_NEW_FILE,
         STATUS_REPORTED | VM_ERR_DISK_FULL,
         {{sDiskFull, 0}}},
    };
    for (const Row& row : rows) {
        host.pfnReset();
        if (row.nOp >= 0)
            host.pfnFailCall(row.nOp, 1, row.nInjected, 0);
        g_messages.clear();
        filter.pfnSetMessageHook(CaptureMessage);
        const std::string sOutput = sDir + "/injected.out";
        const Status st = filter.pfnImportGIF(sOutput.c_str(), row.dwFlags, hHost, 0, sGif.c_str());
        filter.pfnSetMessageHook(nullptr);
        const std::string sName = row.pszName;
        Check(st == row.nWant, sName + ": status " + Hex(st, 4) + ", want " + Hex(row.nWant, 4));
        bool fSame = g_messages.size() == row.wantMessages.size();
        for (size_t i = 0; fSame && i < g_messages.size(); ++i)
            fSame =
                g_messages[i].sText == row.wantMessages[i].sText && g_messages[i].nStyle == row.wantMessages[i].nStyle;
        Check(fSame,
              sName + ": messages " + DescribeMessages(g_messages) + ", want " + DescribeMessages(row.wantMessages));
        Check(host.pfnHeld() == 0, sName + ": nothing held after the import");
        Check(host.pfnMisuse() == 0, sName + ": no misuse of host handles");
    }
    host.pfnReset();
}

// Imports on several threads at once, made after the filter was loaded
// (so the entry point sees none of them): each gives the same bytes as the
// same import alone.
struct ParallelJob {
    const Filter* pFilter;
    std::string sInput;
    std::string sOutput;
    uint32_t dwFlags;
    uint32_t hModule;
    Status nStatus;
};

DWORD WINAPI RunParallelJob(LPVOID pParameter)
{
    ParallelJob* pJob = static_cast<ParallelJob*>(pParameter);
    pJob->nStatus =
        pJob->pFilter->pfnImportGIF(pJob->sOutput.c_str(), pJob->dwFlags, pJob->hModule, 0, pJob->sInput.c_str());
    return 0;
}

void CheckParallelImports(const Filter& filter, const HostControl& host, const std::string& sDir,
                          std::vector<std::string>* pScratch)
{
    const std::string sInput = sDir + "\\large.gif";
    pScratch->push_back(sInput);
    for (const TestGif& gif : MakeTestGifs()) {
        if (strcmp(gif.pszName, "large.gif") == 0 && !WriteFile(sInput, gif.bytes)) {
            Check(false, "cannot write " + sInput);
            return;
        }
    }
    host.pfnReset();
    filter.pfnSetMessageHook(nullptr);
    const uint32_t hHost = filter.pfnHostModule();
    std::vector<uint8_t> references[2];
    for (int nKind = 0; nKind < 2; ++nKind) {
        const std::string sReference = sDir + "\\reference" + std::to_string(nKind) + ".out";
        pScratch->push_back(sReference);
        const uint32_t dwFlags = IMPORT_NEW_FILE | (nKind == 1 ? IMPORT_EMBED_GIF : 0);
        const Status st = filter.pfnImportGIF(sReference.c_str(), dwFlags, hHost, 0, sInput.c_str());
        Check(st == 0 && ReadFile(sReference, &references[nKind]), "reference import " + std::to_string(nKind));
    }

    constexpr int THREADS = 8;
    std::vector<ParallelJob> jobs(THREADS);
    HANDLE ahThreads[THREADS] = {};
    for (int i = 0; i < THREADS; ++i) {
        jobs[i] = {&filter,
                   sInput,
                   sDir + "\\parallel" + std::to_string(i) + ".out",
                   IMPORT_NEW_FILE | (i % 2 == 1 ? IMPORT_EMBED_GIF : 0),
                   hHost,
                   0xFFFF};
        pScratch->push_back(jobs[i].sOutput);
        ahThreads[i] = CreateThread(nullptr, 0, RunParallelJob, &jobs[i], 0, nullptr);
        Check(ahThreads[i] != nullptr, "thread " + std::to_string(i) + " started");
    }
    for (HANDLE hThread : ahThreads) {
        if (hThread != nullptr) {
            WaitForSingleObject(hThread, INFINITE);
            CloseHandle(hThread);
        }
    }
    for (int i = 0; i < THREADS; ++i) {
        std::vector<uint8_t> bytes;
        Check(jobs[i].nStatus == 0 && ReadFile(jobs[i].sOutput, &bytes) && bytes == references[i % 2],
              "parallel import " + std::to_string(i) + " gives the bytes of the same import alone");
    }
    Check(host.pfnHeld() == 0 && host.pfnMisuse() == 0, "parallel imports: nothing held, no misuse");
}

int RunChecks(const char* pszFilter)
{
    Filter filter;
    if (!LoadFilter(pszFilter, &filter))
        return 1;
    char szTemp[MAX_PATH] = {0};
    char szDir[MAX_PATH] = {0};
    if (GetTempPathA(sizeof szTemp, szTemp) == 0 || GetTempFileNameA(szTemp, "gft", 0, szDir) == 0 ||
        !DeleteFileA(szDir) || !CreateDirectoryA(szDir, nullptr)) {
        fprintf(stderr, "cannot make a scratch folder\n");
        return 1;
    }
    const std::string sDir = szDir;

    HostControl host;
    std::vector<std::string> scratch;  // files to delete at the end
    CheckExports(pszFilter, filter);
    CheckHostOrdinals(&host);
    if (host.pfnReset == nullptr || host.pfnFailCall == nullptr || host.pfnHeld == nullptr ||
        host.pfnMisuse == nullptr || host.pfnLoadString == nullptr) {
        Check(false, "velmora.dll's test control and HostLoadString (707) found");
    } else {
        CheckStringResource(filter, host);
        CheckCallingConvention(filter, sDir);
        CheckInjectedFailures(filter, host, sDir);
        CheckParallelImports(filter, host, sDir, &scratch);
    }

    for (const char* pszName : {"small.gif", "injected.out", "convention.out"})
        scratch.push_back(sDir + "\\" + pszName);
    for (const std::string& sPath : scratch)
        DeleteFileA(sPath.c_str());
    RemoveDirectoryA(sDir.c_str());
    printf("%d passed, %d failed\n", g_nChecks - g_nFailures, g_nFailures);
    return g_nFailures == 0 ? 0 : 1;
}

#endif  // _WIN32

int Usage()
{
    fputs(
        "usage: giffilter_wintest inputs DIR\n"
        "       giffilter_wintest run FILTER INPUTS OUT\n"
        "       giffilter_wintest each FILTER BASE LIST OUT\n"
        "       giffilter_wintest check FILTER   (Windows)\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string sCommand = argc > 1 ? argv[1] : "";
    if (sCommand == "inputs" && argc == 3)
        return RunInputs(argv[2]);
    if (sCommand == "run" && argc == 5)
        return RunImports(argv[2], argv[3], argv[4]);
    if (sCommand == "each" && argc == 6)
        return RunEach(argv[2], argv[3], argv[4], argv[5]);
#if defined(_WIN32)
    if (sCommand == "check" && argc == 3)
        return RunChecks(argv[2]);
#endif
    return Usage();
}
