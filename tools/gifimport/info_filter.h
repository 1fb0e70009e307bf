// gifimport info: the filter's own walk of a GIF up to its first image
// (gif/gif_walk.h), run over info's window, and the verdict it reaches.
//
// The walk's rules are the filter's, not the GIF standard's: only the
// extension labels 0x01, 0xF9, 0xFE and 0xFF are accepted, a trailer before
// any image is a success without an image, and nothing after the first
// image's descriptor and local table is looked at; info reads on only the
// LZW minimum code size byte, which the decoding reads first. The first
// INFO_LIST_CUT extensions and the block that ends the walk are kept; the
// extensions between them are counted.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/gifimport/info_input.h"

namespace gifimport {

struct Block {
    uint32_t dwOffset = 0;
    std::string sType;  // "extension" or "image"
    // extension
    unsigned nLabel = 0;
    std::string sName;
    bool fAccepted = true;
    uint32_t nSubBlocks = 0;
    uint64_t qwDataBytes = 0;
    bool fGce = false;
    unsigned nGcePacked = 0;
    unsigned nGceFirstLength = 0;  // length of the first sub-block
    unsigned nGceDelay = 0;
    unsigned nGceIndex = 0;
};

struct Image {
    bool fPresent = false;
    uint32_t dwOffset = 0;
    unsigned nLeft = 0, nTop = 0, nWidth = 0, nHeight = 0, nPacked = 0;
    bool fLocalTable = false;
    unsigned nLocalColors = 0;
    uint32_t dwLocalOffset = 0;
    bool fInterlaced = false;
    bool fLzwByte = false;
    uint32_t dwLzwOffset = 0;
    unsigned nLzwMinCodeSize = 0;
};

enum class Verdict { Image, NoImage, NotGif, BadData, Truncated };

struct GifInfo {
    std::string sVersion;  // the 6 header bytes as far as printable
    std::vector<Block> blocks;
    uint32_t nMoreBlocks = 0;  // extensions walked and not kept in blocks
    Image image;
    int nTransparent = -1;
    unsigned nColorCount = 0;
    std::string sTableInUse = "none";
    Verdict verdict = Verdict::Truncated;
    uint32_t dwVerdictOffset = 0;
    std::string sVerdict;
};

// "image", "no-image", "not-gif", "bad-data" or "truncated".
const char* VerdictName(Verdict v);

// Walks the file from pInput's position (its start) with the filter's walk
// into *pInfo, reading no further than the filter would;
// pInput->Failed() tells whether reading stopped short. Returns 0, or the
// host's status when it refused the walk a colour table's block (*pInfo
// then has no verdict).
[[nodiscard]] Status WalkAsFilter(InfoInput* pInput, GifInfo* pInfo);

// The name of an extension label the filter knows (plain text, graphic
// control, comment, application), else pszOther.
const char* ExtensionLabelName(unsigned nLabel, const char* pszOther);

}  // namespace gifimport
