// gifimport info: what the filter sees in a GIF, block by block, up to the
// first image, and the verdict the import reaches.
//
// The walk follows the filter's rules, not the GIF standard's: only the
// extension labels 0x01, 0xF9, 0xFE and 0xFF are accepted, a trailer before
// any image is a success without an image, and nothing after the first
// image's descriptor and local table is looked at except the LZW minimum
// code size byte. The file is read into memory; every read is bounds
// checked, so no input makes it crash or loop.
#include <stdio.h>

#include <string>
#include <vector>

#include "filter/giffilter.h"
#include "tools/gifimport/commands.h"
#include "tools/gifimport/common.h"
#include "velmora/velmora.h"

namespace gifimport {

namespace {

std::string Num(uint64_t n)
{
    return std::to_string(n);
}

std::string Hex2(unsigned n)
{
    char sz[8];
    snprintf(sz, sizeof sz, "0x%02X", n & 0xFFu);
    return sz;
}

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
    uint64_t qwSize = 0;
    std::string sVersion;  // the 6 header bytes as far as printable
    bool fScreen = false;
    unsigned nScreenWidth = 0, nScreenHeight = 0, nScreenPacked = 0, nBackground = 0, nAspect = 0;
    bool fGlobalTable = false;
    unsigned nGlobalColors = 0;
    std::vector<Block> blocks;
    Image image;
    int nTransparent = -1;
    unsigned nColorCount = 0;
    std::string sTableInUse = "none";
    Verdict verdict = Verdict::Truncated;
    uint32_t dwVerdictOffset = 0;
    std::string sVerdict;
};

const char* VerdictName(Verdict v)
{
    switch (v) {
        case Verdict::Image:
            return "image";
        case Verdict::NoImage:
            return "no-image";
        case Verdict::NotGif:
            return "not-gif";
        case Verdict::BadData:
            return "bad-data";
        case Verdict::Truncated:
            return "truncated";
    }
    return "";
}

const char* ExtensionName(unsigned nLabel)
{
    switch (nLabel) {
        case 0x01:
            return "plain text";
        case 0xF9:
            return "graphic control";
        case 0xFE:
            return "comment";
        case 0xFF:
            return "application";
        default:
            return "not accepted";
    }
}

class Walker {
public:
    Walker(const std::vector<uint8_t>& bytes, GifInfo* pInfo) : m_b(bytes), m_p(pInfo) {}

    void Run()
    {
        m_p->qwSize = m_b.size();
        for (size_t i = 0; i < 6 && i < m_b.size(); ++i) {
            char c = static_cast<char>(m_b[i]);
            m_p->sVersion += (c >= 0x20 && c < 0x7F) ? c : '?';
        }
        // The filter reads all 6 header bytes before it compares any.
        if (!Need(6, "the header"))
            return;
        if (!(m_b[0] == 'G' && m_b[1] == 'I' && m_b[2] == 'F'))
            return End(Verdict::NotGif, 0, "the signature is not \"GIF\": ERR_GIF_NOT_GIF");
        std::string sVersion(m_b.begin() + 3, m_b.begin() + 6);
        if (sVersion != "87a" && sVersion != "89a")
            return End(Verdict::NotGif, 3, "the version is not 87a or 89a: ERR_GIF_NOT_GIF");
        m_dwPos = 6;
        if (!Need(7, "the logical screen descriptor"))
            return;
        const uint8_t* p = &m_b[m_dwPos];
        m_p->fScreen = true;
        m_p->nScreenWidth = Get16(p);
        m_p->nScreenHeight = Get16(p + 2);
        m_p->nScreenPacked = p[4];
        m_p->nBackground = p[5];
        m_p->nAspect = p[6];
        m_dwPos += 7;
        m_p->fGlobalTable = (p[4] & 0x80) != 0;
        if (m_p->fGlobalTable) {
            m_p->nGlobalColors = 2u << (p[4] & 7);
            if (!Need(3ull * m_p->nGlobalColors, "the global colour table"))
                return;
            m_dwPos += 3 * m_p->nGlobalColors;
            m_p->nColorCount = m_p->nGlobalColors;
            m_p->sTableInUse = "global";
        }
        for (;;) {
            if (!Need(1, "a block introducer"))
                return;
            uint32_t dwAt = m_dwPos;
            uint8_t bIntro = m_b[m_dwPos++];
            if (bIntro == 0x3B)
                return End(Verdict::NoImage, dwAt,
                           "the trailer at offset " + Num(dwAt) +
                               " comes before any image: the import succeeds with no image");
            if (bIntro == 0x2C)
                return ReadImage(dwAt);
            if (bIntro != 0x21)
                return End(Verdict::BadData, dwAt,
                           "byte " + Hex2(bIntro) + " at offset " + Num(dwAt) +
                               " opens no block (0x21, 0x2C or 0x3B expected): ERR_GIF_BAD_DATA");
            if (!ReadExtension(dwAt))
                return;
        }
    }

private:
    // True when n bytes lie at the current position; otherwise ends the walk.
    bool Need(uint64_t n, const std::string& sWhat)
    {
        if (m_dwPos + n <= m_b.size())
            return true;
        End(Verdict::Truncated, m_dwPos,
            "the file ends at offset " + Num(m_b.size()) + " inside " + sWhat + " (due at offset " + Num(m_dwPos) +
                "): the import fails with the host's status for a short read");
        return false;
    }

    void End(Verdict v, uint32_t dwOffset, const std::string& sWhy)
    {
        m_p->verdict = v;
        m_p->dwVerdictOffset = dwOffset;
        m_p->sVerdict = sWhy;
    }

    bool ReadExtension(uint32_t dwAt)
    {
        if (!Need(1, "an extension label"))
            return false;
        Block block;
        block.dwOffset = dwAt;
        block.sType = "extension";
        block.nLabel = m_b[m_dwPos++];
        block.sName = ExtensionName(block.nLabel);
        if (block.nLabel != 0x01 && block.nLabel != 0xF9 && block.nLabel != 0xFE && block.nLabel != 0xFF) {
            block.fAccepted = false;
            m_p->blocks.push_back(block);
            End(Verdict::BadData, dwAt,
                "extension label " + Hex2(block.nLabel) + " at offset " + Num(dwAt) +
                    " is not one the filter accepts: ERR_GIF_BAD_DATA");
            return false;
        }
        for (;;) {
            if (!Need(1, "a sub-block of the extension at offset " + Num(dwAt))) {
                m_p->blocks.push_back(block);
                return false;
            }
            unsigned n = m_b[m_dwPos];
            if (!Need(1ull + n, "a sub-block of the extension at offset " + Num(dwAt))) {
                m_p->blocks.push_back(block);
                return false;
            }
            const uint8_t* p = &m_b[m_dwPos + 1];
            m_dwPos += 1 + n;
            if (block.nLabel == 0xF9 && block.nSubBlocks == 0) {
                // The first sub-block decides the transparent index.
                block.fGce = true;
                block.nGceFirstLength = n;
                block.nGcePacked = n >= 1 ? p[0] : 0;
                block.nGceDelay = n >= 3 ? Get16(p + 1) : 0;
                block.nGceIndex = n >= 4 ? p[3] : 0;
                // A sub-block shorter than 4 bytes names no index: the
                // filter takes -1 (docs/gif-parsing.md).
                m_p->nTransparent = n >= 4 && (p[0] & 1) != 0 ? p[3] : -1;
                if (n == 0) {
                    // An empty first sub-block is also the terminator.
                    m_p->blocks.push_back(block);
                    return true;
                }
            }
            if (n == 0)
                break;
            ++block.nSubBlocks;
            block.qwDataBytes += n;
        }
        m_p->blocks.push_back(block);
        return true;
    }

    void ReadImage(uint32_t dwAt)
    {
        Image& image = m_p->image;
        image.fPresent = true;
        image.dwOffset = dwAt;
        Block block;
        block.dwOffset = dwAt;
        block.sType = "image";
        m_p->blocks.push_back(block);
        if (!Need(9, "the image descriptor"))
            return;
        const uint8_t* p = &m_b[m_dwPos];
        image.nLeft = Get16(p);
        image.nTop = Get16(p + 2);
        image.nWidth = Get16(p + 4);
        image.nHeight = Get16(p + 6);
        image.nPacked = p[8];
        image.fLocalTable = (p[8] & 0x80) != 0;
        image.fInterlaced = (p[8] & 0x40) != 0;
        m_dwPos += 9;
        if (image.fLocalTable) {
            image.nLocalColors = 2u << (p[8] & 7);
            image.dwLocalOffset = m_dwPos;
            if (!Need(3ull * image.nLocalColors, "the local colour table"))
                return;
            m_dwPos += 3 * image.nLocalColors;
            m_p->nColorCount = image.nLocalColors;
            m_p->sTableInUse = "local";
        }
        if (!Need(1, "the LZW minimum code size"))
            return;
        image.fLzwByte = true;
        image.dwLzwOffset = m_dwPos;
        image.nLzwMinCodeSize = m_b[m_dwPos];
        End(Verdict::Image, dwAt,
            "the first image is reached at offset " + Num(dwAt) + "; its data start at offset " + Num(m_dwPos) +
                " and the decoding decides");
    }

    const std::vector<uint8_t>& m_b;
    GifInfo* m_p;
    uint64_t m_dwPos = 0;
};

void PrintText(const std::string& sPath, const GifInfo& info, bool fFilterRun, Status nStatus)
{
    printf("file: %s, %llu bytes\n", sPath.c_str(), static_cast<unsigned long long>(info.qwSize));
    printf("header: \"%s\"\n", info.sVersion.c_str());
    if (info.fScreen) {
        printf("logical screen: %u x %u, packed %s, background %u, aspect %u\n", info.nScreenWidth, info.nScreenHeight,
               Hex2(info.nScreenPacked).c_str(), info.nBackground, info.nAspect);
        if (info.fGlobalTable)
            printf("global colour table: %u colours at offset 13\n", info.nGlobalColors);
        else
            printf("global colour table: none (bit 7 clear)\n");
    }
    for (const Block& block : info.blocks) {
        if (block.sType == "extension" && !block.fAccepted) {
            printf("offset %u: extension %s, a label the filter does not accept (its sub-blocks are not read)\n",
                   block.dwOffset, Hex2(block.nLabel).c_str());
        } else if (block.sType == "extension") {
            printf("offset %u: extension %s (%s), %u data sub-block(s), %llu data byte(s)", block.dwOffset,
                   Hex2(block.nLabel).c_str(), block.sName.c_str(), block.nSubBlocks,
                   static_cast<unsigned long long>(block.qwDataBytes));
            if (block.fGce) {
                if (block.nGceFirstLength >= 4)
                    printf("; packed %s (transparent flag %u, disposal %u), delay %u, index %u",
                           Hex2(block.nGcePacked).c_str(), block.nGcePacked & 1, (block.nGcePacked >> 2) & 7,
                           block.nGceDelay, block.nGceIndex);
                else
                    printf("; first sub-block of %u byte(s), shorter than 4: no transparent index",
                           block.nGceFirstLength);
            }
            printf("\n");
        } else {
            const Image& image = info.image;
            printf("offset %u: image descriptor", block.dwOffset);
            if (image.nPacked != 0 || image.nWidth != 0 || image.nHeight != 0 || image.fLzwByte ||
                info.verdict != Verdict::Truncated)
                printf(": position %u,%u, %u x %u, packed %s, local colour table %s, %s", image.nLeft, image.nTop,
                       image.nWidth, image.nHeight, Hex2(image.nPacked).c_str(),
                       image.fLocalTable ? (Num(image.nLocalColors) + " colours").c_str() : "none",
                       image.fInterlaced ? "interlaced" : "not interlaced");
            printf("\n");
            if (image.fLzwByte)
                printf("offset %u: LZW minimum code size %u\n", image.dwLzwOffset, image.nLzwMinCodeSize);
        }
    }
    printf("colour table in use: %s, %u colours\n", info.sTableInUse.c_str(), info.nColorCount);
    printf("transparent index: %d%s\n", info.nTransparent, info.nTransparent < 0 ? " (none)" : "");
    printf("verdict: %s at offset %u: %s\n", VerdictName(info.verdict), info.dwVerdictOffset, info.sVerdict.c_str());
    if (fFilterRun) {
        printf("filter: %s\n", nStatus == 0 ? "0x0000 success" : DescribeStatus(nStatus).c_str());
        bool fWalkFails = info.verdict != Verdict::Image && info.verdict != Verdict::NoImage;
        Status nWalkStatus = info.verdict == Verdict::NotGif    ? ERR_GIF_NOT_GIF
                             : info.verdict == Verdict::BadData ? ERR_GIF_BAD_DATA
                                                                : 0;
        if ((info.verdict == Verdict::NoImage && nStatus != 0) || (fWalkFails && nStatus == 0) ||
            (nWalkStatus != 0 && nStatus != nWalkStatus))
            printf("note: the filter's status differs from the walk's verdict\n");
    }
}

void PrintJson(const std::string& sPath, const GifInfo& info, bool fFilterRun, Status nStatus)
{
    printf("{\n  \"file\": %s,\n  \"size\": %llu,\n  \"header\": %s,\n", JsonString(sPath).c_str(),
           static_cast<unsigned long long>(info.qwSize), JsonString(info.sVersion).c_str());
    if (info.fScreen)
        printf("  \"screen\": {\"width\": %u, \"height\": %u, \"packed\": %u, \"background\": %u, \"aspect\": %u},\n",
               info.nScreenWidth, info.nScreenHeight, info.nScreenPacked, info.nBackground, info.nAspect);
    else
        printf("  \"screen\": null,\n");
    if (info.fGlobalTable)
        printf("  \"global_table\": {\"offset\": 13, \"colors\": %u},\n", info.nGlobalColors);
    else
        printf("  \"global_table\": null,\n");
    printf("  \"blocks\": [");
    const char* pszSep = "\n";
    for (const Block& block : info.blocks) {
        printf("%s    {\"offset\": %u, \"type\": \"%s\"", pszSep, block.dwOffset, block.sType.c_str());
        pszSep = ",\n";
        if (block.sType == "extension") {
            printf(", \"label\": %u, \"name\": %s, \"accepted\": %s, \"sub_blocks\": %u, \"data_bytes\": %llu",
                   block.nLabel, JsonString(block.sName).c_str(), block.fAccepted ? "true" : "false", block.nSubBlocks,
                   static_cast<unsigned long long>(block.qwDataBytes));
            if (block.fGce)
                printf(
                    ", \"graphic_control\": {\"first_length\": %u, \"packed\": %u, \"transparent_flag\": %s, "
                    "\"disposal\": %u, \"delay\": %u, \"index\": %u}",
                    block.nGceFirstLength, block.nGcePacked, (block.nGcePacked & 1) ? "true" : "false",
                    (block.nGcePacked >> 2) & 7, block.nGceDelay, block.nGceIndex);
        }
        printf("}");
    }
    printf("\n  ],\n");
    const Image& image = info.image;
    if (image.fPresent) {
        printf(
            "  \"image\": {\"offset\": %u, \"left\": %u, \"top\": %u, \"width\": %u, \"height\": %u, \"packed\": %u, "
            "\"interlaced\": %s, \"local_table\": ",
            image.dwOffset, image.nLeft, image.nTop, image.nWidth, image.nHeight, image.nPacked,
            image.fInterlaced ? "true" : "false");
        if (image.fLocalTable)
            printf("{\"offset\": %u, \"colors\": %u}", image.dwLocalOffset, image.nLocalColors);
        else
            printf("null");
        if (image.fLzwByte)
            printf(", \"lzw_min_code_size\": %u, \"lzw_offset\": %u},\n", image.nLzwMinCodeSize, image.dwLzwOffset);
        else
            printf(", \"lzw_min_code_size\": null, \"lzw_offset\": null},\n");
    } else {
        printf("  \"image\": null,\n");
    }
    printf("  \"table_in_use\": \"%s\",\n  \"color_count\": %u,\n", info.sTableInUse.c_str(), info.nColorCount);
    printf("  \"transparent_index\": %d,\n", info.nTransparent);
    printf("  \"verdict\": {\"kind\": \"%s\", \"offset\": %u, \"message\": %s},\n", VerdictName(info.verdict),
           info.dwVerdictOffset, JsonString(info.sVerdict).c_str());
    if (fFilterRun) {
        std::string sName = nStatus == 0 ? "" : StatusName(nStatus);
        printf("  \"filter\": {\"status\": %u, \"code\": \"%s\", \"name\": %s, \"reported\": %s}\n}\n", nStatus,
               StatusHex(static_cast<Status>(nStatus & 0x7FFF)).c_str(),
               sName.empty() ? "null" : JsonString(sName).c_str(), (nStatus & STATUS_REPORTED) != 0 ? "true" : "false");
    } else {
        printf("  \"filter\": null\n}\n");
    }
}

}  // namespace

int RunInfo(const InfoOptions& options)
{
    const bool fJson = options.fJson;
    const bool fDecode = options.fDecode;
    TempFile spool(".gif");
    std::string sGif;
    if (!ResolveInput(options.sGif, "input", &spool, &sGif))
        return EXIT_FAILED;
    const std::vector<std::string> positional = {sGif};
    std::vector<uint8_t> bytes;
    std::string sError;
    if (!ReadWholeFile(positional[0], &bytes, &sError))
        return Fail("cannot read input", options.sGif, sError, 0);
    GifInfo info;
    Walker(bytes, &info).Run();

    // The filter's own import gives the final word, the image data included.
    Status nStatus = 0;
    bool fFilterRun = false;
    if (fDecode) {
        TempFile records(".rec");
        if (records.Ok()) {
            int32_t nWidth = 0;
            int32_t nHeight = 0;
            BeginMessageCapture();  // the import's messages are not info's output
            nStatus = ImportGIFExt(records.Path().c_str(), IMPORT_NEW_FILE, VmHostModule(), 0, positional[0].c_str(),
                                   &nWidth, &nHeight);
            (void)EndMessageCapture();
            fFilterRun = true;
        }
    }
    if (fJson)
        PrintJson(positional[0], info, fFilterRun, nStatus);
    else
        PrintText(positional[0], info, fFilterRun, nStatus);
    if (fFilterRun)
        return nStatus == 0 ? EXIT_OK : EXIT_FAILED;
    bool fAccepted = info.verdict == Verdict::Image || info.verdict == Verdict::NoImage;
    return fAccepted ? EXIT_OK : EXIT_FAILED;
}

}  // namespace gifimport
