/*
 * Follows a GIF only as far as its first image and settles on one verdict, with an offset and a
 * message. Run checks the header, screen descriptor and global table, then loops over extensions
 * until a trailer, an image or an unknown byte ends the walk. Need guards the reads and calls End
 * itself on a shortfall, so callers just return. Extensions on the way can set the transparent
 * index, and a local colour table replaces the global one as the table in use.
 */
#include "tools/gifimport/info_filter.h"

#include <stdio.h>

#include "tools/gifimport/common.h"
#include "tools/gifimport/info_text.h"

namespace gifimport {

namespace {

class Walker {
public:
    Walker(const std::vector<uint8_t>& bytes, GifInfo* pInfo) : m_b(bytes), m_p(pInfo) {}

    void Run()
    {
        m_p->qwSize = m_b.size();
        // Runs before the length check so that a file cut inside its header still shows the bytes
        // it has. Bytes from 0x80 up become '?' whether char is signed or not.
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
        m_qwPos = 6;
        if (!Need(7, "the logical screen descriptor"))
            return;
        const uint8_t* p = &m_b[m_qwPos];
        m_p->fScreen = true;
        m_p->nScreenWidth = Get16(p);
        m_p->nScreenHeight = Get16(p + 2);
        m_p->nScreenPacked = p[4];
        m_p->nBackground = p[5];
        m_p->nAspect = p[6];
        m_qwPos += 7;
        m_p->fGlobalTable = (p[4] & 0x80) != 0;
        if (m_p->fGlobalTable) {
            m_p->nGlobalColors = 2u << (p[4] & 7);
            // If the table is cut short, nGlobalColors keeps the declared size, but nColorCount
            // stays 0 and sTableInUse stays "none".
            if (!Need(3ull * m_p->nGlobalColors, "the global colour table"))
                return;
            m_qwPos += 3 * m_p->nGlobalColors;
            m_p->nColorCount = m_p->nGlobalColors;
            m_p->sTableInUse = "global";
        }
        for (;;) {
            if (!Need(1, "a block introducer"))
                return;
            uint32_t dwAt = m_qwPos;
            uint8_t bIntro = m_b[m_qwPos++];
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
        if (m_qwPos + n <= m_b.size())
            return true;
        // The verdict takes the offset where the read was due, not the end of the file: a 10-byte
        // file with a good header fails the descriptor read with offset 6.
        End(Verdict::Truncated, m_qwPos,
            "the file ends at offset " + Num(m_b.size()) + " inside " + sWhat + " (due at offset " + Num(m_qwPos) +
                "): the import fails with the host's status for a short read");
        return false;
    }

    void End(Verdict v, uint32_t dwOffset, const std::string& sWhy)
    {
        m_p->verdict = v;
        m_p->dwVerdictOffset = dwOffset;
        m_p->sVerdict = sWhy;
    }

    // Appends a Block on every path once the label has been read, so a refused or truncated
    // extension is listed as far as it got. Returns false only after a verdict has been set.
    bool ReadExtension(uint32_t dwAt)
    {
        if (!Need(1, "an extension label"))
            return false;
        Block block;
        block.dwOffset = dwAt;
        block.sType = "extension";
        block.nLabel = m_b[m_qwPos++];
        block.sName = ExtensionLabelName(block.nLabel, "not accepted");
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
            unsigned n = m_b[m_qwPos];
            // The length byte and its data are checked together while the cursor is still on the
            // length byte, so a cut sub-block is not counted.
            if (!Need(1ull + n, "a sub-block of the extension at offset " + Num(dwAt))) {
                m_p->blocks.push_back(block);
                return false;
            }
            const uint8_t* p = &m_b[m_qwPos + 1];
            m_qwPos += 1 + n;
            // nSubBlocks is still 0 in the first pass, so later sub-blocks leave these fields
            // alone. A later graphic control extension overwrites nTransparent, even with -1: the
            // last one before the image decides.
            if (block.nLabel == 0xF9 && block.nSubBlocks == 0) {
                // The first sub-block decides the transparent index.
                block.fGce = true;
                block.nGceFirstLength = n;
                block.nGcePacked = n >= 1 ? p[0] : 0;
                block.nGceDelay = n >= 3 ? Get16(p + 1) : 0;
                // The bytes 01 00 00 07 give index 7 and nTransparent 7; a sub-block of only the
                // first three gives index 0 and nTransparent -1.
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

    // Stores the block and marks the image present before the descriptor is checked, so an image
    // cut right after its introducer is still listed, with zero fields and a truncated verdict.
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
        const uint8_t* p = &m_b[m_qwPos];
        image.nLeft = Get16(p);
        image.nTop = Get16(p + 2);
        image.nWidth = Get16(p + 4);
        image.nHeight = Get16(p + 6);
        image.nPacked = p[8];
        image.fLocalTable = (p[8] & 0x80) != 0;
        image.fInterlaced = (p[8] & 0x40) != 0;
        m_qwPos += 9;
        if (image.fLocalTable) {
            image.nLocalColors = 2u << (p[8] & 7);
            image.dwLocalOffset = m_qwPos;
            if (!Need(3ull * image.nLocalColors, "the local colour table"))
                return;
            m_qwPos += 3 * image.nLocalColors;
            // Set only after the whole local table is known to be present; until then the global
            // table, if there is one, stays in use.
            m_p->nColorCount = image.nLocalColors;
            m_p->sTableInUse = "local";
        }
        if (!Need(1, "the LZW minimum code size"))
            return;
        image.fLzwByte = true;
        image.dwLzwOffset = m_qwPos;
        // The cursor stays on this byte, so the data offset in the message below is that of the
        // code size byte.
        image.nLzwMinCodeSize = m_b[m_qwPos];
        End(Verdict::Image, dwAt,
            "the first image is reached at offset " + Num(dwAt) + "; its data start at offset " + Num(m_qwPos) +
                " and the decoding decides");
    }

    const std::vector<uint8_t>& m_b;
    GifInfo* m_p;
    uint64_t m_qwPos = 0;
};

}  // namespace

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
    // Reached only by a value outside the enumeration; the switch has no default, so compilers can
    // warn about an unhandled verdict.
    return "";
}

// Needs a fresh GifInfo: sVersion and blocks are appended to, and nTransparent and sTableInUse
// keep their defaults when the file sets neither.
void WalkAsFilter(const std::vector<uint8_t>& bytes, GifInfo* pInfo)
{
    Walker(bytes, pInfo).Run();
}

// The fallback pointer is returned as given, so it must live as long as the result is used.
const char* ExtensionLabelName(unsigned nLabel, const char* pszOther)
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
            return pszOther;
    }
}

}  // namespace gifimport
