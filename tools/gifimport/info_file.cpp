/*
 * Reads a whole GIF held in memory as a chain of blocks and writes what it finds into a
 * FileStructure. Run takes the header and global colour table, then picks ReadExtension or
 * ReadFrame by the introducer byte; both use ReadSubBlocks. The readers share one cursor, m_qwPos,
 * which moves only over bytes already checked to be present. When bytes run out, Need records the
 * break and the false result passes up to Run, which still stores the partial block before it
 * stops.
 */
#include "tools/gifimport/info_file.h"

#include <stdio.h>
#include <string.h>

#include <functional>

#include "tools/gifimport/common.h"
#include "tools/gifimport/info_text.h"

namespace gifimport {

namespace {

// Keeps a reference to the bytes and a pointer to the result, so both must outlive it. The cursor
// is not reset, so one object serves one Run.
class FileWalker {
public:
    FileWalker(const std::vector<uint8_t>& bytes, FileStructure* pStructure) : m_b(bytes), m_p(pStructure) {}

    void Run()
    {
        if (m_b.size() < 3 || memcmp(m_b.data(), "GIF", 3) != 0) {
            if (m_b.size() < 3)
                Break("header", 0, m_b.size(), "the file ends inside the header");
            else
                Break("header", 0, 0, "the signature is not \"GIF\"");
            return;
        }
        if (!Need(13, "header and logical screen descriptor", 0))
            return;
        const uint8_t* p = &m_b[6];
        m_p->fGif = true;
        m_p->nScreenWidth = Get16(p);
        m_p->nScreenHeight = Get16(p + 2);
        m_p->nScreenPacked = p[4];
        m_p->nBackground = p[5];
        m_p->nAspect = p[6];
        m_qwPos = 13;
        m_p->fGlobalTable = (p[4] & 0x80) != 0;
        if (m_p->fGlobalTable) {
            // The low three bits give the size: 0 means 2 colours (6 bytes), 7 means 256 (768
            // bytes). A cut table leaves this count set and fGlobalComplete false.
            m_p->nGlobalColors = 2u << (p[4] & 7);
            if (!Need(3ull * m_p->nGlobalColors, "global colour table", 13))
                return;
            m_p->fGlobalComplete = true;
            m_qwPos += 3ull * m_p->nGlobalColors;
        }
        // Holds the last graphic control extension until an image claims it: of two in a row only
        // the second takes effect, and other extensions in between do not clear it.
        bool fPendingGce = false;
        GraphicControl pending;
        for (;;) {
            if (m_qwPos >= m_b.size()) {
                Break("", static_cast<uint32_t>(m_qwPos), m_qwPos, "the file ends without a trailer");
                return;
            }
            const uint32_t dwAt = static_cast<uint32_t>(m_qwPos);
            const uint8_t bIntro = m_b[m_qwPos++];
            if (bIntro == 0x3B) {
                m_p->fTrailer = true;
                m_p->dwTrailerOffset = dwAt;
                m_p->qwTrailingBytes = m_b.size() - m_qwPos;
                return;
            }
            if (bIntro == 0x21) {
                Extension ext;
                ext.dwOffset = dwAt;
                ext.nFrame = static_cast<int>(m_p->frames.size());
                bool fOk = ReadExtension(&ext);
                if (ext.nLabel == 0xF9) {
                    fPendingGce = true;
                    pending = GraphicControlOf(ext);
                }
                // Stored before the result is tested, so the last entry may be incomplete.
                m_p->extensions.push_back(ext);
                if (!fOk)
                    return;
                continue;
            }
            if (bIntro == 0x2C) {
                Frame frame;
                frame.dwOffset = dwAt;
                frame.fGraphicControl = fPendingGce;
                frame.gce = pending;
                // A graphic control extension applies to the next image only.
                fPendingGce = false;
                pending = GraphicControl();
                bool fOk = ReadFrame(&frame);
                m_p->frames.push_back(frame);
                if (!fOk)
                    return;
                continue;
            }
            char sz[8];
            snprintf(sz, sizeof sz, "0x%02X", bIntro);
            Break("", dwAt, dwAt, std::string("byte ") + sz + " opens no block (0x21, 0x2C or 0x3B expected)");
            return;
        }
    }

private:
    // Decodes the first sub-block by its length, so a short one gives zeros instead of a read past
    // its end. The bytes 09 00 00 05 give index 5 and nTransparent 5; with 08 in front the index
    // stays 5 but nTransparent is -1.
    static GraphicControl GraphicControlOf(const Extension& ext)
    {
        GraphicControl gce;
        const std::vector<uint8_t>& d = ext.first;
        gce.dwOffset = ext.dwOffset;
        gce.nLength = static_cast<unsigned>(d.size());
        gce.nPacked = d.size() >= 1 ? d[0] : 0;
        gce.nDelay = d.size() >= 3 ? Get16(&d[1]) : 0;
        gce.nIndex = d.size() >= 4 ? d[3] : 0;
        gce.nTransparent = d.size() >= 4 && (d[0] & 1) != 0 ? d[3] : -1;
        return gce;
    }

    void Break(const std::string& sBlock, uint32_t dwBlockOffset, uint64_t qwOffset, const std::string& sWhy)
    {
        m_p->fBroken = true;
        m_p->sBreakBlock = sBlock;
        m_p->dwBreakBlockOffset = dwBlockOffset;
        m_p->qwBreakOffset = qwOffset;
        m_p->sBreak = sWhy;
    }

    // True when n bytes lie at the current position; otherwise records the
    // break inside the block sBlock at dwBlockOffset.
    bool Need(uint64_t n, const std::string& sBlock, uint32_t dwBlockOffset)
    {
        // n is at most 768 in the calls here and the cursor never passes the end, so the sum
        // cannot wrap.
        if (m_qwPos + n <= m_b.size())
            return true;
        Break(sBlock, dwBlockOffset, m_b.size(),
              "the file ends at offset " + Num(m_b.size()) + " inside the " + sBlock + " (" + Num(n) +
                  " byte(s) due at offset " + Num(m_qwPos) + ")");
        return false;
    }

    // Reads data sub-blocks up to and including the terminator, handing
    // each to pfnSubBlock; false (and the break recorded) when the file
    // ends first. *pdwTerminator is the terminator's offset.
    bool ReadSubBlocks(const std::string& sBlock, uint32_t dwBlockOffset, uint32_t* pnSubBlocks, uint64_t* pqwDataBytes,
                       uint32_t* pdwTerminator, const std::function<void(const uint8_t*, unsigned)>& pfnSubBlock)
    {
        // For the bytes 02 41 42 00 the first pass needs 3 bytes, hands over two and moves by 3;
        // the second finds the 0, notes its offset and steps over it.
        for (;;) {
            if (!Need(1, sBlock, dwBlockOffset))
                return false;
            unsigned n = m_b[m_qwPos];
            if (n == 0) {
                *pdwTerminator = static_cast<uint32_t>(m_qwPos);
                ++m_qwPos;
                return true;
            }
            if (!Need(1ull + n, sBlock, dwBlockOffset))
                return false;
            // The callback runs before the count goes up, so inside it *pnSubBlocks is the
            // zero-based index of the current sub-block; ReadExtension relies on this order.
            pfnSubBlock(&m_b[m_qwPos + 1], n);
            m_qwPos += 1 + n;
            ++*pnSubBlocks;
            *pqwDataBytes += n;
        }
    }

    bool ReadExtension(Extension* pExt)
    {
        const std::string sBlock = "extension";
        if (!Need(1, sBlock, pExt->dwOffset))
            return false;
        pExt->nLabel = m_b[m_qwPos++];
        uint32_t dwTerminator = 0;
        // The text never grows past INFO_TEXT_CUT, so nRoom cannot wrap. With 250 bytes kept, a
        // sub-block of 20 adds 6 bytes to text but 20 to qwTextBytes.
        auto AddText = [pExt](const uint8_t* p, unsigned n) {
            pExt->qwTextBytes += n;
            size_t nRoom = INFO_TEXT_CUT - pExt->text.size();
            pExt->text.insert(pExt->text.end(), p, p + (n < nRoom ? n : nRoom));
        };
        pExt->fComplete = ReadSubBlocks(sBlock, pExt->dwOffset, &pExt->nSubBlocks, &pExt->qwDataBytes, &dwTerminator,
                                        [&](const uint8_t* p, unsigned n) {
                                            if (pExt->nSubBlocks == 0)
                                                pExt->first.assign(p, p + n);
                                            else if (pExt->nSubBlocks == 1)
                                                pExt->second.assign(p, p + n);
                                            // A plain text extension starts with a sub-block of
                                            // grid settings, which must stay out of the text; a
                                            // comment has no such prefix.
                                            if (pExt->nLabel == 0xFE || (pExt->nLabel == 0x01 && pExt->nSubBlocks > 0))
                                                AddText(p, n);
                                        });
        return pExt->fComplete;
    }

    // Sets fDescriptor, fCodeSize and fTerminator only once their bytes are known to be present,
    // so a frame cut short shows how far it was read.
    bool ReadFrame(Frame* pFrame)
    {
        const uint32_t dwAt = pFrame->dwOffset;
        if (!Need(9, "image descriptor", dwAt))
            return false;
        const uint8_t* p = &m_b[m_qwPos];
        pFrame->fDescriptor = true;
        pFrame->nLeft = Get16(p);
        pFrame->nTop = Get16(p + 2);
        pFrame->nWidth = Get16(p + 4);
        pFrame->nHeight = Get16(p + 6);
        pFrame->nPacked = p[8];
        pFrame->fInterlaced = (p[8] & 0x40) != 0;
        pFrame->fLocalTable = (p[8] & 0x80) != 0;
        m_qwPos += 9;
        if (pFrame->fLocalTable) {
            pFrame->nLocalColors = 2u << (p[8] & 7);
            pFrame->dwLocalOffset = static_cast<uint32_t>(m_qwPos);
            if (!Need(3ull * pFrame->nLocalColors, "local colour table", dwAt))
                return false;
            m_qwPos += 3ull * pFrame->nLocalColors;
        }
        if (!Need(1, "image data", dwAt))
            return false;
        pFrame->fCodeSize = true;
        pFrame->dwCodeSizeOffset = static_cast<uint32_t>(m_qwPos);
        pFrame->nMinCodeSize = m_b[m_qwPos++];
        pFrame->fTerminator = ReadSubBlocks("image data", dwAt, &pFrame->nSubBlocks, &pFrame->qwDataBytes,
                                            &pFrame->dwTerminatorOffset, [](const uint8_t*, unsigned) {});
        return pFrame->fTerminator;
    }

    const std::vector<uint8_t>& m_b;
    FileStructure* m_p;
    uint64_t m_qwPos = 0;
};

}  // namespace

// Expects a freshly constructed structure, since the walk appends to its vectors and does not
// reset earlier flags.
void WalkFile(const std::vector<uint8_t>& bytes, FileStructure* pStructure)
{
    FileWalker(bytes, pStructure).Run();
}

bool IsLoopApplication(const Extension& ext)
{
    // The length test comes first because memcmp reads 11 bytes: 8 of identifier and 3 of
    // authentication code.
    if (ext.nLabel != 0xFF || ext.first.size() != 11)
        return false;
    return memcmp(ext.first.data(), "NETSCAPE2.0", 11) == 0 || memcmp(ext.first.data(), "ANIMEXTS1.0", 11) == 0;
}

// A count of 0 is a real value, distinct from the -1 that means none: the sub-block 01 00 00
// returns 0.
int LoopCount(const Extension& ext)
{
    if (!IsLoopApplication(ext) || ext.second.size() != 3 || ext.second[0] != 1)
        return -1;
    return Get16(&ext.second[1]);
}

}  // namespace gifimport
