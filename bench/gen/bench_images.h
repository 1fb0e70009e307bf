// The benchmark's picture kinds, generated deterministically: the same kind,
// size and number always give the same bytes.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "bench/gen/gif_encode.h"

struct BenchKind {
    const char* pszName;
    const char* pszDescription;
    int nWidth;  // full benchmark size
    int nHeight;
    int nImages;  // files of this kind (the small kind: many)
};

// Every kind, in table order; the last entry has a null name.
extern const BenchKind g_aBenchKinds[];

// The kind named pszName, or null.
const BenchKind* FindBenchKind(const std::string& sName);

struct BenchImage {
    GifImageShape shape;
    std::vector<uint8_t> indices;  // nWidth x nHeight, rows from the top
};

// Image number nIndex of a kind at the given size (any size from 1 x 1).
BenchImage MakeBenchImage(const BenchKind& kind, int nWidth, int nHeight, int nIndex);

// Writes a file that starts as a GIF (header and screen descriptor of the
// given size, no tables) and is filled up to qwSize bytes with varied
// bytes: input for the embedding import, which copies a file without
// parsing it. False when a write fails.
bool WriteEmbedFiller(FILE* pFile, uint64_t qwSize, int nWidth, int nHeight);
