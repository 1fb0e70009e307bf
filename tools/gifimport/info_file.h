// gifimport info: the walk of a whole GIF file by the GIF standard's block
// structure, whatever the filter would read of it: every frame, every
// extension of any label, the trailer and the bytes after it, and where the
// structure breaks.
//
// The walk needs the "GIF" signature and the 13 bytes of header and screen
// descriptor; any version is walked. Every read is bounds checked and every
// step moves forward, so no input makes it crash or loop. What it keeps is
// bounded whatever the file: a few sub-blocks of each extension, and the
// first INFO_LIST_CUT frames and extensions (the others are counted).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/gifimport/info_input.h"

namespace gifimport {

// Comment and plain text longer than this many bytes are cut to it.
constexpr size_t INFO_TEXT_CUT = 256;
// Frames, extensions and the filter's blocks past this many are counted,
// not listed. The longest animation of the conformance files has 380
// frames; a person reads no list of thousands.
constexpr size_t INFO_LIST_CUT = 4096;

struct GraphicControl {
    uint32_t dwOffset = 0;  // of its 0x21
    unsigned nLength = 0;   // of its first sub-block; fields past it are 0
    unsigned nPacked = 0;   // disposal in bits 2-4, user input bit 1, transparent flag bit 0
    unsigned nDelay = 0;    // hundredths of a second
    unsigned nIndex = 0;    // the transparent index, whether flagged or not
    int nTransparent = -1;  // nIndex when flagged, else -1
};

struct Extension {
    uint32_t dwOffset = 0;  // of its 0x21
    unsigned nLabel = 0;
    uint32_t nSubBlocks = 0;  // data sub-blocks, the terminator not counted
    uint64_t qwDataBytes = 0;
    bool fComplete = false;       // its terminator is in the file
    std::vector<uint8_t> first;   // the first data sub-block
    std::vector<uint8_t> second;  // the second data sub-block
    std::vector<uint8_t> text;    // comment: all data; plain text: the data after the first sub-block;
                                  // at most INFO_TEXT_CUT bytes
    uint64_t qwTextBytes = 0;     // the length of that text uncut
    int nFrame = 0;               // the number of frames before it
};

struct Frame {
    uint32_t dwOffset = 0;     // of its 0x2C
    bool fDescriptor = false;  // the 9 descriptor bytes are in the file
    unsigned nLeft = 0, nTop = 0, nWidth = 0, nHeight = 0, nPacked = 0;
    bool fInterlaced = false;
    bool fLocalTable = false;
    unsigned nLocalColors = 0;
    uint32_t dwLocalOffset = 0;
    bool fGraphicControl = false;  // the last graphic control extension since the previous frame
    GraphicControl gce;
    std::vector<uint8_t> localTable;  // its bytes, when the walk keeps tables and it is whole
    bool fCodeSize = false;
    uint32_t dwCodeSizeOffset = 0;
    unsigned nMinCodeSize = 0;
    uint32_t nSubBlocks = 0;  // data sub-blocks, the terminator not counted
    uint64_t qwDataBytes = 0;
    bool fTerminator = false;
    uint32_t dwTerminatorOffset = 0;
    bool fResynced = false;  // found by the resync after a break
};

struct FileStructure {
    bool fGif = false;  // the signature is "GIF" and the screen descriptor is there
    unsigned nScreenWidth = 0, nScreenHeight = 0, nScreenPacked = 0, nBackground = 0, nAspect = 0;
    bool fGlobalTable = false;
    bool fGlobalComplete = false;  // the whole global table is in the file
    unsigned nGlobalColors = 0;
    std::vector<uint8_t> globalTable;  // its bytes, when complete
    // The first INFO_LIST_CUT frames (the last one may lack its
    // descriptor: the file ends inside it) and extensions, in file order.
    std::vector<Frame> frames;
    std::vector<Extension> extensions;
    uint32_t nFrames = 0;      // frames whose descriptor is in the file, listed or not
    uint32_t nExtensions = 0;  // extensions, listed or not
    // The first application extension that gives a loop count (fLoop),
    // listed or not.
    Extension loop;
    bool fLoop = false;
    bool fTrailer = false;
    uint32_t dwTrailerOffset = 0;
    uint64_t qwTrailingBytes = 0;
    // Where the block structure breaks: the block being read, its offset,
    // the offset of the break and why. Empty when the file ends with its
    // trailer.
    bool fBroken = false;
    std::string sBreakBlock;
    uint32_t dwBreakBlockOffset = 0;
    uint64_t qwBreakOffset = 0;
    std::string sBreak;
    // With the resync: the offsets where the walk went on after a break
    // (each the start of a block that looked sound), in order.
    std::vector<uint64_t> resumes;
};

// Walks the file from pInput's position (its start) into *pStructure,
// keeping the local colour tables' bytes when fKeepTables. Reading stops
// where the structure breaks (the first break is the one recorded), or at
// the end of the file when it ends with its trailer; pInput->Failed()
// tells whether it stopped short. With fResync a break past the screen
// descriptor is followed by a search forward for the next image
// descriptor or extension that looks sound, and the walk goes on there,
// its frames marked fResynced.
void WalkFile(InfoInput* pInput, bool fKeepTables, FileStructure* pStructure, bool fResync = false);

// The application identifier and authentication code that announce a loop
// count: "NETSCAPE2.0" or "ANIMEXTS1.0".
bool IsLoopApplication(const Extension& ext);
// The loop count of such an extension (sub-block 1, 3 bytes: 1 and the
// count), or -1 when it carries none.
int LoopCount(const Extension& ext);

}  // namespace gifimport
