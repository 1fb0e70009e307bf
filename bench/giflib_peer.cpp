// The benchmark's giflib peer: giflib decoding the first image of each GIF
// named and writing its width x height colour indices to its output, row by
// row, de-interlaced. One process for all the inputs, as bench_import does.
//
//   bench_giflib [--dir] [--over] OUT IN [IN ...]
//
// The outputs are named and opened as peer_output.h says.
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include <gif_lib.h>

#include "peer_output.h"

namespace {

// Decodes one file; false after printing why.
bool DecodeFirstImage(const char* pszInput, const PeerArgs& args)
{
    int nError = 0;
    GifFileType* pGif = DGifOpenFileName(pszInput, &nError);
    if (!pGif) {
        fprintf(stderr, "bench_giflib: %s: %s\n", pszInput, GifErrorString(nError));
        return false;
    }
    bool fOk = false;
    FILE* pOut = nullptr;
    char szOutput[4096] = "";
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(pGif, &type) == GIF_ERROR)
            break;
        if (type == TERMINATE_RECORD_TYPE) {
            fOk = true;  // no image: nothing to write
            break;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int nCode = 0;
            GifByteType* pExtension = nullptr;
            if (DGifGetExtension(pGif, &nCode, &pExtension) == GIF_ERROR)
                break;
            bool fFailed = false;
            while (pExtension) {
                if (DGifGetExtensionNext(pGif, &pExtension) == GIF_ERROR) {
                    fFailed = true;
                    break;
                }
            }
            if (fFailed)
                break;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(pGif) == GIF_ERROR)
            break;
        const int nWidth = pGif->Image.Width, nHeight = pGif->Image.Height;
        // By default a new file each time, as the import makes it:
        // truncating an existing file to zero makes ext4 force its data to
        // disk at close (the replace-by-truncate safeguard), which --over
        // measures apart.
        if (!PreparePeerOutput(&args, pszInput, szOutput, sizeof szOutput) ||
            !(pOut = fopen(szOutput, PeerOutputMode(&args)))) {
            perror(szOutput);
            break;
        }
        std::vector<GifPixelType> row(static_cast<size_t>(nWidth) + 1);
        static const int kStart[4] = {0, 4, 2, 1};
        static const int kStep[4] = {8, 8, 4, 2};
        const int nPasses = pGif->Image.Interlace ? 4 : 1;
        bool fRowsOk = true;
        for (int nPass = 0; nPass < nPasses && fRowsOk; ++nPass) {
            const int nFirst = nPasses == 1 ? 0 : kStart[nPass];
            const int nStep = nPasses == 1 ? 1 : kStep[nPass];
            for (int y = nFirst; y < nHeight; y += nStep) {
                if (DGifGetLine(pGif, row.data(), nWidth) == GIF_ERROR) {
                    fRowsOk = false;
                    break;
                }
                if (nPasses > 1 && fseek(pOut, static_cast<long>(y) * nWidth, SEEK_SET) != 0) {
                    fRowsOk = false;
                    break;
                }
                if (fwrite(row.data(), 1, static_cast<size_t>(nWidth), pOut) != static_cast<size_t>(nWidth)) {
                    fRowsOk = false;
                    break;
                }
            }
        }
        fOk = fRowsOk;
        break;
    }
    if (!fOk && pGif->Error != 0)
        fprintf(stderr, "bench_giflib: %s: %s\n", pszInput, GifErrorString(pGif->Error));
    else if (!fOk)
        fprintf(stderr, "bench_giflib: %s: failed\n", pszInput);
    if (pOut && fclose(pOut) != 0) {
        perror(szOutput);
        fOk = false;
    }
    (void)DGifCloseFile(pGif, &nError);  // read only: nothing to lose on close
    return fOk;
}

}  // namespace

int main(int argc, char** argv)
{
    PeerArgs args;
    if (!ParsePeerArgs(argc, argv, "bench_giflib", &args))
        return 2;
    for (int i = args.nFirstInput; i < argc; ++i)
        if (!DecodeFirstImage(argv[i], args))
            return 1;
    return 0;
}
