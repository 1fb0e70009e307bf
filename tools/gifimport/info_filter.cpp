#include "tools/gifimport/info_filter.h"

#include <stdio.h>
#include <string.h>

#include "tools/gifimport/common.h"
#include "tools/gifimport/info_file.h"
#include "tools/gifimport/info_text.h"

namespace gifimport {

namespace {

class Walker {
public:
    Walker(InfoInput* pInput, GifInfo* pInfo) : m_in(*pInput), m_p(pInfo) {}

    void Run()
    {
        // The filter reads all 6 header bytes before it compares any.
        const bool fHeader = m_in.Need(6);
        const uint8_t* p = m_in.Data();
        for (size_t i = 0; i < 6 && i < m_in.Available(); ++i) {
            char c = static_cast<char>(p[i]);
            m_p->sVersion += (c >= 0x20 && c < 0x7F) ? c : '?';
        }
        if (!fHeader)
            return Truncated("the header");
        if (!(p[0] == 'G' && p[1] == 'I' && p[2] == 'F'))
            return End(Verdict::NotGif, 0, "the signature is not \"GIF\": ERR_GIF_NOT_GIF");
        if (memcmp(p + 3, "87a", 3) != 0 && memcmp(p + 3, "89a", 3) != 0)
            return End(Verdict::NotGif, 3, "the version is not 87a or 89a: ERR_GIF_NOT_GIF");
        m_in.Skip(6);
        if (!Need(7, "the logical screen descriptor"))
            return;
        p = m_in.Data();
        m_p->fScreen = true;
        m_p->nScreenWidth = Get16(p);
        m_p->nScreenHeight = Get16(p + 2);
        m_p->nScreenPacked = p[4];
        m_p->nBackground = p[5];
        m_p->nAspect = p[6];
        m_in.Skip(7);
        m_p->fGlobalTable = (m_p->nScreenPacked & 0x80) != 0;
        if (m_p->fGlobalTable) {
            m_p->nGlobalColors = 2u << (m_p->nScreenPacked & 7);
            if (!Need(3ull * m_p->nGlobalColors, "the global colour table"))
                return;
            m_in.Skip(3u * m_p->nGlobalColors);
            m_p->nColorCount = m_p->nGlobalColors;
            m_p->sTableInUse = "global";
        }
        for (;;) {
            if (!Need(1, "a block introducer"))
                return;
            uint32_t dwAt = static_cast<uint32_t>(m_in.Pos());
            uint8_t bIntro = m_in.Data()[0];
            m_in.Skip(1);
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
    bool Need(uint64_t n, const char* pszWhat)
    {
        if (m_in.Need(static_cast<size_t>(n)))
            return true;
        Truncated(pszWhat);
        return false;
    }

    void Truncated(const std::string& sWhat)
    {
        End(Verdict::Truncated, static_cast<uint32_t>(m_in.Pos()),
            "the file ends at offset " + Num(m_in.Size()) + " inside " + sWhat + " (due at offset " + Num(m_in.Pos()) +
                "): the import fails with the host's status for a short read");
    }

    void End(Verdict v, uint32_t dwOffset, const std::string& sWhy)
    {
        m_p->verdict = v;
        m_p->dwVerdictOffset = dwOffset;
        m_p->sVerdict = sWhy;
    }

    // Keeps the block, or only counts it past INFO_LIST_CUT; the block that
    // ends the walk (fLast) is always kept.
    void Keep(const Block& block, bool fLast)
    {
        if (fLast || m_p->blocks.size() < INFO_LIST_CUT)
            m_p->blocks.push_back(block);
        else
            ++m_p->nMoreBlocks;
    }

    // The sub-block at the position: its length byte and its bytes, or
    // false (the walk ended) when the file ends first.
    bool NeedSubBlock(uint32_t dwAt)
    {
        const std::string sWhat = "a sub-block of the extension at offset ";
        if (!m_in.Need(1)) {
            Truncated(sWhat + Num(dwAt));
            return false;
        }
        if (!m_in.Need(1u + m_in.Data()[0])) {
            Truncated(sWhat + Num(dwAt));
            return false;
        }
        return true;
    }

    bool ReadExtension(uint32_t dwAt)
    {
        if (!Need(1, "an extension label"))
            return false;
        Block block;
        block.dwOffset = dwAt;
        block.sType = "extension";
        block.nLabel = m_in.Data()[0];
        m_in.Skip(1);
        block.sName = ExtensionLabelName(block.nLabel, "not accepted");
        if (block.nLabel != 0x01 && block.nLabel != 0xF9 && block.nLabel != 0xFE && block.nLabel != 0xFF) {
            block.fAccepted = false;
            Keep(block, true);
            End(Verdict::BadData, dwAt,
                "extension label " + Hex2(block.nLabel) + " at offset " + Num(dwAt) +
                    " is not one the filter accepts: ERR_GIF_BAD_DATA");
            return false;
        }
        for (;;) {
            if (!NeedSubBlock(dwAt)) {
                Keep(block, true);
                return false;
            }
            const unsigned n = m_in.Data()[0];
            const uint8_t* p = m_in.Data() + 1;
            m_in.Skip(1 + n);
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
                    Keep(block, false);
                    return true;
                }
            }
            if (n == 0)
                break;
            ++block.nSubBlocks;
            block.qwDataBytes += n;
        }
        Keep(block, false);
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
        Keep(block, true);
        if (!Need(9, "the image descriptor"))
            return;
        const uint8_t* p = m_in.Data();
        image.nLeft = Get16(p);
        image.nTop = Get16(p + 2);
        image.nWidth = Get16(p + 4);
        image.nHeight = Get16(p + 6);
        image.nPacked = p[8];
        image.fLocalTable = (p[8] & 0x80) != 0;
        image.fInterlaced = (p[8] & 0x40) != 0;
        m_in.Skip(9);
        if (image.fLocalTable) {
            image.nLocalColors = 2u << (image.nPacked & 7);
            image.dwLocalOffset = static_cast<uint32_t>(m_in.Pos());
            if (!Need(3ull * image.nLocalColors, "the local colour table"))
                return;
            m_in.Skip(3u * image.nLocalColors);
            m_p->nColorCount = image.nLocalColors;
            m_p->sTableInUse = "local";
        }
        if (!Need(1, "the LZW minimum code size"))
            return;
        image.fLzwByte = true;
        image.dwLzwOffset = static_cast<uint32_t>(m_in.Pos());
        image.nLzwMinCodeSize = m_in.Data()[0];
        End(Verdict::Image, dwAt,
            "the first image is reached at offset " + Num(dwAt) + "; its data start at offset " + Num(m_in.Pos()) +
                " and the decoding decides");
    }

    InfoInput& m_in;
    GifInfo* m_p;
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
    return "";
}

void WalkAsFilter(InfoInput* pInput, GifInfo* pInfo)
{
    Walker(pInput, pInfo).Run();
}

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
