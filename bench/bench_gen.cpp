// Writes the benchmark's pictures.
//
//   bench_gen KIND OUT [--size WxH] [--count N] [--indices]
//       One picture of KIND (see --list) to OUT; for a kind of several
//       files (small) OUT is a prefix and the files are OUT000.gif, ...
//       --size overrides the kind's size, --count its number of files;
//       --indices also writes each picture's colour indices (width x
//       height bytes, rows from the top) to the file's name plus ".idx".
//   bench_gen fill OUT BYTES [--size WxH]
//       A GIF header and screen descriptor followed by filler up to BYTES
//       bytes, for the embedding import.
//   bench_gen --list
//
// Prints "files=N pixels=P bytes=B" for what it wrote.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench/gen/bench_images.h"

namespace {

int Usage()
{
    fputs(
        "usage: bench_gen KIND OUT [--size WxH] [--count N] [--indices]\n"
        "       bench_gen fill OUT BYTES [--size WxH]\n"
        "       bench_gen --list\n",
        stderr);
    return 2;
}

bool WriteFile(const std::string& sPath, const std::vector<uint8_t>& bytes)
{
    FILE* pFile = fopen(sPath.c_str(), "wb");
    if (!pFile) {
        perror(sPath.c_str());
        return false;
    }
    const bool fOk = fwrite(bytes.data(), 1, bytes.size(), pFile) == bytes.size();
    if (fclose(pFile) != 0 || !fOk) {
        perror(sPath.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "--list") == 0) {
        for (const BenchKind* p = g_aBenchKinds; p->pszName; ++p)
            printf("%-18s %5d x %-5d x %3d  %s\n", p->pszName, p->nWidth, p->nHeight, p->nImages, p->pszDescription);
        return 0;
    }
    if (argc < 3)
        return Usage();
    const std::string sKind = argv[1];
    const std::string sOut = argv[2];
    int nArg = 3;
    uint64_t qwFillSize = 0;
    if (sKind == "fill") {
        if (argc < 4)
            return Usage();
        qwFillSize = strtoull(argv[3], nullptr, 10);
        nArg = 4;
    }
    const BenchKind* pKind = FindBenchKind(sKind);
    if (!pKind && sKind != "fill") {
        fprintf(stderr, "bench_gen: unknown kind %s (see --list)\n", sKind.c_str());
        return 2;
    }
    int nWidth = pKind ? pKind->nWidth : 4000;
    int nHeight = pKind ? pKind->nHeight : 3000;
    int nCount = pKind ? pKind->nImages : 1;
    bool fIndices = false;
    for (; nArg < argc; ++nArg) {
        const std::string sArg = argv[nArg];
        if (sArg == "--size" && nArg + 1 < argc) {
            if (sscanf(argv[++nArg], "%dx%d", &nWidth, &nHeight) != 2 || nWidth < 1 || nHeight < 1 || nWidth > 65535 ||
                nHeight > 65535)
                return Usage();
        } else if (sArg == "--count" && nArg + 1 < argc) {
            nCount = atoi(argv[++nArg]);
            if (nCount < 1)
                return Usage();
        } else if (sArg == "--indices") {
            fIndices = true;
        } else {
            return Usage();
        }
    }

    if (!pKind) {
        FILE* pFile = fopen(sOut.c_str(), "wb");
        if (!pFile) {
            perror(sOut.c_str());
            return 1;
        }
        const bool fOk = WriteEmbedFiller(pFile, qwFillSize, nWidth, nHeight);
        if (fclose(pFile) != 0 || !fOk) {
            perror(sOut.c_str());
            return 1;
        }
        printf("files=1 pixels=0 bytes=%llu\n", static_cast<unsigned long long>(qwFillSize));
        return 0;
    }

    const bool fSeveral = pKind->nImages > 1;
    uint64_t nPixels = 0, nBytes = 0;
    for (int i = 0; i < nCount; ++i) {
        const BenchImage image = MakeBenchImage(*pKind, nWidth, nHeight, i);
        const EncodedGif gif = EncodeGif(image.shape, image.indices);
        std::string sPath = sOut;
        if (fSeveral) {
            char szNumber[16];
            snprintf(szNumber, sizeof szNumber, "%03d.gif", i);
            sPath += szNumber;
        }
        if (!WriteFile(sPath, gif.bytes))
            return 1;
        if (fIndices && !WriteFile(sPath + ".idx", image.indices))
            return 1;
        nPixels += image.indices.size();
        nBytes += gif.bytes.size();
    }
    printf("files=%d pixels=%llu bytes=%llu\n", nCount, static_cast<unsigned long long>(nPixels),
           static_cast<unsigned long long>(nBytes));
    return 0;
}
