// Decoding throughput over generated pictures, through the stand-in host:
// for each picture kind and each decoder, the time to decode the first
// image into a pixel file. Counters: pixels and input bytes per second.
//
//   bench_decode [--smoke] [benchmark options]
//
// --smoke runs every case once on small pictures (the CTest pass). To add a
// peer, write a function of the DecodeFn shape and list it in kDecoders.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/gen/bench_images.h"
#include "giffilter/giffilter.h"
#include "giffilter/velmora/velmora.h"
#include "lzw/decode_driver.h"

#if defined(BENCH_HAVE_GIFLIB)
#include <gif_lib.h>
#endif

namespace {

bool g_fSmoke = false;
bool g_fFailed = false;  // a case failed: the exit status says so

// A generated picture written to a scratch file.
struct Picture {
    std::string sPath;
    int nWidth = 0;
    int nHeight = 0;
    bool fInterlaced = false;
    size_t nDataOffset = 0;  // the LZW minimum code size byte
    size_t nBytes = 0;
};

std::filesystem::path ScratchDir()
{
    static const std::filesystem::path dir = [] {
        std::filesystem::path p =
            std::filesystem::temp_directory_path() / ("giffilter-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(p);
        return p;
    }();
    return dir;
}

// The first picture of a kind, made on first use.
const Picture& GetPicture(const BenchKind& kind)
{
    static std::map<std::string, std::unique_ptr<Picture>> cache;
    auto& pEntry = cache[kind.pszName];
    if (!pEntry) {
        const int nWidth = g_fSmoke ? std::min(kind.nWidth, 61) : kind.nWidth;
        const int nHeight = g_fSmoke ? std::min(kind.nHeight, 47) : kind.nHeight;
        const BenchImage image = MakeBenchImage(kind, nWidth, nHeight, 0);
        const EncodedGif gif = EncodeGif(image.shape, image.indices);
        pEntry = std::make_unique<Picture>();
        pEntry->sPath = (ScratchDir() / (std::string(kind.pszName) + ".gif")).string();
        pEntry->nWidth = nWidth;
        pEntry->nHeight = nHeight;
        pEntry->fInterlaced = image.shape.fInterlaced;
        pEntry->nDataOffset = gif.nDataOffset;
        pEntry->nBytes = gif.bytes.size();
        FILE* pFile = fopen(pEntry->sPath.c_str(), "wb");
        if (!pFile || fwrite(gif.bytes.data(), 1, gif.bytes.size(), pFile) != gif.bytes.size() || fclose(pFile) != 0) {
            fprintf(stderr, "bench_decode: cannot write %s\n", pEntry->sPath.c_str());
            exit(1);
        }
    }
    return *pEntry;
}

typedef bool (*DecodeFn)(const Picture& picture);

// The filter's decode driver on its own: input positioned at the image
// data, pixels into a host temporary file, as the import runs it.
bool DecodeWithFilter(const Picture& picture)
{
    FileHandle hInput = 0, hPixels = 0;
    char szName[256] = {};
    Status st = HostFileOpenRead(picture.sPath.c_str(), &hInput);
    if (st == 0)
        st = HostFileSeek(hInput, static_cast<uint32_t>(picture.nDataOffset));
    if (st == 0)
        st = HostTempFileCreate(0, "~gif", 0, szName, sizeof szName - 1, &hPixels);
    if (st == 0)
        st = DecodeImageToFile(hInput, hPixels, picture.nWidth, picture.nHeight, picture.fInterlaced ? 1 : 0);
    if (hInput != 0)
        (void)HostFileClose(hInput);  // read only
    if (hPixels != 0) {
        (void)HostFileClose(hPixels);  // the file is deleted next
        (void)HostFileDelete(szName);
    }
    return st == 0;
}

// The whole bitmap import through the exported routine.
bool ImportWithFilter(const Picture& picture)
{
    static const std::string sOutput = (ScratchDir() / "import.out").string();
    int32_t nWidth = 0, nHeight = 0;
    return ImportGIFExt(sOutput.c_str(), IMPORT_NEW_FILE, VmHostModule(), 0, picture.sPath.c_str(), &nWidth,
                        &nHeight) == 0;
}

#if defined(BENCH_HAVE_GIFLIB)
// giflib: first image, row by row, de-interlaced, into a pixel file.
bool DecodeWithGiflib(const Picture& picture)
{
    static const std::string sOutput = (ScratchDir() / "giflib.out").string();
    int nError = 0;
    GifFileType* pGif = DGifOpenFileName(picture.sPath.c_str(), &nError);
    if (!pGif)
        return false;
    bool fOk = false;
    GifRecordType type;
    while (DGifGetRecordType(pGif, &type) != GIF_ERROR && type != TERMINATE_RECORD_TYPE) {
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(pGif) == GIF_ERROR)
            break;                      // the generated pictures have no extensions
        (void)remove(sOutput.c_str());  // a new file each time, as bench_giflib makes it
        FILE* pOut = fopen(sOutput.c_str(), "wb");
        if (!pOut)
            break;
        const int nWidth = pGif->Image.Width, nHeight = pGif->Image.Height;
        std::vector<GifPixelType> row(static_cast<size_t>(nWidth));
        static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        const int nPasses = pGif->Image.Interlace ? 4 : 1;
        fOk = true;
        for (int nPass = 0; nPass < nPasses && fOk; ++nPass)
            for (int y = nPasses == 1 ? 0 : kStart[nPass]; y < nHeight && fOk; y += nPasses == 1 ? 1 : kStep[nPass]) {
                fOk = DGifGetLine(pGif, row.data(), nWidth) != GIF_ERROR &&
                      (nPasses == 1 || fseek(pOut, static_cast<long>(y) * nWidth, SEEK_SET) == 0) &&
                      fwrite(row.data(), 1, row.size(), pOut) == row.size();
            }
        fOk = fclose(pOut) == 0 && fOk;
        break;
    }
    (void)DGifCloseFile(pGif, &nError);  // read only
    return fOk;
}
#endif

struct Decoder {
    const char* pszName;
    DecodeFn pfnDecode;
};
const Decoder kDecoders[] = {
    {"filter_decode", DecodeWithFilter},
    {"filter_import", ImportWithFilter},
#if defined(BENCH_HAVE_GIFLIB)
    {"giflib_decode", DecodeWithGiflib},
#endif
};

void RunCase(benchmark::State& state, const BenchKind* pKind, DecodeFn pfnDecode)
{
    const Picture& picture = GetPicture(*pKind);
    for (auto _ : state) {
        if (!pfnDecode(picture)) {
            state.SkipWithError("decoding failed");
            g_fFailed = true;
            break;
        }
    }
    const double dPixels = static_cast<double>(picture.nWidth) * picture.nHeight;
    state.counters["pixels"] = benchmark::Counter(dPixels, benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(picture.nBytes));
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    std::string sMinTime = "--benchmark_min_time=0.001";
    for (size_t i = 1; i < args.size(); ++i)
        if (strcmp(args[i], "--smoke") == 0) {
            g_fSmoke = true;
            args[i] = sMinTime.data();
        }
    for (const BenchKind* pKind = g_aBenchKinds; pKind->pszName; ++pKind) {
        if (strcmp(pKind->pszName, "tiny") == 0)
            continue;
        for (const Decoder& decoder : kDecoders)
            benchmark::RegisterBenchmark((std::string(decoder.pszName) + "/" + pKind->pszName).c_str(), RunCase, pKind,
                                         decoder.pfnDecode)
                ->Unit(benchmark::kMillisecond);
    }
    int nArgs = static_cast<int>(args.size());
    benchmark::Initialize(&nArgs, args.data());
    if (benchmark::ReportUnrecognizedArguments(nArgs, args.data()))
        return 2;
    const size_t nRun = benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(ScratchDir(), ec);
    return nRun > 0 && !g_fFailed ? 0 : 1;
}
