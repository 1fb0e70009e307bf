// Our side of the benchmark: the whole import of each GIF named, through the
// public entry points of the shared filter over the stand-in host, into OUT
// (created anew for each input). One process for all the inputs.
//
//   bench_import OUT IN [IN ...]           bitmap import (ImportGIFExt)
//   bench_import --embed OUT IN [IN ...]   embedding import (ImportGIF)
#include <stdio.h>
#include <string.h>

#include "giffilter/giffilter.h"
#include "giffilter/velmora/velmora.h"

int main(int argc, char** argv)
{
    int nArg = 1;
    const bool fEmbed = argc > 1 && strcmp(argv[1], "--embed") == 0;
    if (fEmbed)
        ++nArg;
    if (argc - nArg < 2) {
        fputs("usage: bench_import [--embed] OUT IN [IN ...]\n", stderr);
        return 2;
    }
    const char* pszOutput = argv[nArg++];
    for (; nArg < argc; ++nArg) {
        Status st;
        if (fEmbed) {
            st = ImportGIF(pszOutput, IMPORT_NEW_FILE | IMPORT_EMBED_GIF, VmHostModule(), 0, argv[nArg]);
        } else {
            int32_t nWidth = 0, nHeight = 0;
            st = ImportGIFExt(pszOutput, IMPORT_NEW_FILE, VmHostModule(), 0, argv[nArg], &nWidth, &nHeight);
        }
        if (st != 0) {
            const char* pszName = VmStatusName(st);
            fprintf(stderr, "bench_import: %s: status 0x%04x %s\n", argv[nArg], st, pszName ? pszName : "");
            return 1;
        }
    }
    return 0;
}
