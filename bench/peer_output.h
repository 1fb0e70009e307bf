// The benchmark's peers (bench_giflib, bench_wuffs): one command line, and
// one way to name and open the file that receives an input's indices, so
// that the peers write their outputs alike.
//
//   PEER [--dir] [--over] OUT IN [IN ...]
//
// OUT is one file, removed and created anew for each input: a new file each
// time, as an import makes its output. --over writes over OUT where it
// exists instead, truncating it to nothing at the open, as a program that
// opens its output for writing does. With --dir, OUT is a folder and each
// input gets a file of its own, OUT/NAME.idx (NAME the input's file name
// less ".gif"), which must be new; with --over as well, an existing one is
// written over.
//
// C and C++ alike: the Wuffs peer is C.
#ifndef GIFFILTER_BENCH_PEER_OUTPUT_H
#define GIFFILTER_BENCH_PEER_OUTPUT_H

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

typedef struct PeerArgs {
    int fDir;   // OUT is a folder: a file for each input
    int fOver;  // write over an existing output
    const char* pszOut;
    int nFirstInput;  // argv index of the first IN
} PeerArgs;

// Reads the options and OUT; 0 (after printing the usage) when they are
// wrong or no input follows.
static inline int ParsePeerArgs(int argc, char** argv, const char* pszProgram, PeerArgs* pArgs)
{
    int nArg = 1;
    pArgs->fDir = 0;
    pArgs->fOver = 0;
    for (; nArg < argc && argv[nArg][0] == '-' && argv[nArg][1] == '-'; ++nArg) {
        if (strcmp(argv[nArg], "--dir") == 0) {
            pArgs->fDir = 1;
        } else if (strcmp(argv[nArg], "--over") == 0) {
            pArgs->fOver = 1;
        } else {
            break;
        }
    }
    if (argc - nArg < 2) {
        fprintf(stderr, "usage: %s [--dir] [--over] OUT IN [IN ...]\n", pszProgram);
        return 0;
    }
    pArgs->pszOut = argv[nArg];
    pArgs->nFirstInput = nArg + 1;
    return 1;
}

// Names the output of PSZINPUT in SZPATH (CBPATH bytes) and, for the one
// file OUT made anew, removes OUT; 1, or 0 with errno set. The output is
// then opened with PeerOutputFlags (or, through stdio, PeerOutputMode).
static inline int PreparePeerOutput(const PeerArgs* pArgs, const char* pszInput, char* szPath, size_t cbPath)
{
    if (pArgs->fDir) {
        const char* pszBase = strrchr(pszInput, '/');
        pszBase = pszBase ? pszBase + 1 : pszInput;
        size_t cchBase = strlen(pszBase);
        if (cchBase > 4 && strcmp(pszBase + cchBase - 4, ".gif") == 0)
            cchBase -= 4;
        if ((size_t)snprintf(szPath, cbPath, "%s/%.*s.idx", pArgs->pszOut, (int)cchBase, pszBase) >= cbPath) {
            errno = ENAMETOOLONG;
            return 0;
        }
        return 1;
    }
    if ((size_t)snprintf(szPath, cbPath, "%s", pArgs->pszOut) >= cbPath) {
        errno = ENAMETOOLONG;
        return 0;
    }
    return pArgs->fOver || unlink(szPath) == 0 || errno == ENOENT;
}

// open()'s flags for the output: a new file, or one written over.
static inline int PeerOutputFlags(const PeerArgs* pArgs)
{
    return O_WRONLY | O_CREAT | O_TRUNC | (pArgs->fOver ? 0 : O_EXCL);
}

// The same as fopen()'s mode.
static inline const char* PeerOutputMode(const PeerArgs* pArgs)
{
    return pArgs->fOver ? "wb" : "wbx";
}

#endif  // GIFFILTER_BENCH_PEER_OUTPUT_H
