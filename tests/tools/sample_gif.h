// The sample picture shipped as samples/sample.gif: 64 x 48, 8 colours, a
// sun over hills under a banded sky, LZW-encoded by our test GIF writer.
#pragma once

#include <stdint.h>

#include <vector>

#include "testing/gif_writer/gif_writer.h"

inline std::vector<uint8_t> MakeSampleGif()
{
    const int nWidth = 64;
    const int nHeight = 48;
    // 0-2 sky bands, 3 sun, 4-5 hills, 6 ground, 7 outline.
    const std::vector<uint8_t> palette = {
        0x1E, 0x3A, 0x8A,  // deep blue
        0x3C, 0x64, 0xB4,  // blue
        0x78, 0xA0, 0xDC,  // light blue
        0xFF, 0xD2, 0x3C,  // sun
        0x2E, 0x8B, 0x57,  // far hill
        0x22, 0x6B, 0x3A,  // near hill
        0x6B, 0x4F, 0x2A,  // ground
        0x10, 0x10, 0x10,  // outline
    };
    std::vector<uint8_t> indices(nWidth * nHeight);
    for (int y = 0; y < nHeight; ++y) {
        for (int x = 0; x < nWidth; ++x) {
            int dx = x - 46, dy = y - 12;
            int nFar = 30 - (x - 20) * (x - 20) / 40;  // hill tops
            int nNear = 36 - (x - 48) * (x - 48) / 60;
            uint8_t b = static_cast<uint8_t>(y < 10 ? 0 : y < 20 ? 1 : 2);
            if (dx * dx + dy * dy <= 49)
                b = 3;
            if (y >= nFar)
                b = 4;
            if (y >= nNear)
                b = 5;
            if (y == nFar || y == nNear)
                b = 7;
            if (y >= 42)
                b = 6;
            indices[y * nWidth + x] = b;
        }
    }
    return GifWriter()
        .Header("GIF89a")
        .Screen(nWidth, nHeight, 0x82)  // global table of 8 colours
        .ColorTable(palette)
        .Comment("gifimport sample picture")
        .Image(0, 0, nWidth, nHeight, 0x00)
        .ImageData(indices, 3)
        .Trailer()
        .Bytes();
}
