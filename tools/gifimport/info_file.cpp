/*
 * Walks a GIF file from its first byte and notes in a FileStructure what each block holds and
 * where the block structure breaks. A temporary walker reads the header, screen descriptor and
 * global table, then loops on one introducer byte at a time, passing extensions and images to
 * their readers. Both readers go through the same sub-block loop, and bytes are checked as present
 * before they are read and skipped. A short read or an unknown introducer records a break, after
 * which the walk ends or, with the resync, searches forward for a block to go on from. Two free
 * functions interpret an extension's stored sub-blocks as a loop count, and the walk uses them
 * too.
 */
#include "tools/gifimport/info_file.h"

#include <stdio.h>
#include <string.h>

#include <utility>

#include "tools/gifimport/common.h"
#include "tools/gifimport/info_text.h"

namespace gifimport {

namespace {

class FileWalker {
public:
    FileWalker(InfoInput* pInput, bool fKeepTables, FileStructure* pStructure, bool fResync)
        : m_in(*pInput), m_fKeepTables(fKeepTables), m_fResync(fResync), m_p(pStructure)
    {
    }

    void Run()
    {
        if (!m_in.Need(3) || memcmp(m_in.Data(), "GIF", 3) != 0) {
            if (m_in.Available() < 3 && !m_in.Failed())
                Break("header", 0, m_in.Size(), "the file ends inside the header");
            else
                Break("header", 0, 0, "the signature is not \"GIF\"");
            return;
        }
        // Six header bytes and seven of the screen descriptor are asked for together, so fGif and
        // the screen fields are set all at once or not at all.
        if (!Need(13, "header and logical screen descriptor", 0))
            return;
        const uint8_t* p = m_in.Data() + 6;
        m_p->fGif = true;
        m_p->nScreenWidth = Get16(p);
        m_p->nScreenHeight = Get16(p + 2);
        m_p->nScreenPacked = p[4];
        m_p->nBackground = p[5];
        m_p->nAspect = p[6];
        m_p->fGlobalTable = (p[4] & 0x80) != 0;
        // The low three bits give the table size: 0 means 2 colours and 7 means 2 << 7 = 256,
        // which take 768 bytes.
        m_p->nGlobalColors = m_p->fGlobalTable ? 2u << (p[4] & 7) : 0;
        m_in.Skip(13);
        if (m_p->fGlobalTable) {
            if (!Need(3ull * m_p->nGlobalColors, "global colour table", 13))
                return;
            m_p->fGlobalComplete = true;
            m_p->globalTable.assign(m_in.Data(), m_in.Data() + 3ull * m_p->nGlobalColors);
            m_in.Skip(3ull * m_p->nGlobalColors);
        }
        // Holds the latest graphic control until an image takes it; a second one before that image
        // replaces the first.
        bool fPendingGce = false;
        GraphicControl pending;
        for (;;) {
            // Taken before the introducer is skipped, so the recorded offsets point at the
            // introducer byte itself.
            const uint32_t dwAt = static_cast<uint32_t>(m_in.Pos());
            if (!m_in.Need(1)) {
                Break("", dwAt, m_in.Pos(), "the file ends without a trailer");
                return;
            }
            const uint8_t bIntro = m_in.Data()[0];
            m_in.Skip(1);
            if (bIntro == 0x3B) {
                // Set before the rest is read: if ReadToEnd() fails, the trailer still counts as
                // found and qwTrailingBytes stays 0.
                m_p->fTrailer = true;
                m_p->dwTrailerOffset = dwAt;
                // The bytes after it are counted, not kept.
                if (m_in.ReadToEnd())
                    m_p->qwTrailingBytes = m_in.Size() - m_in.Pos();
                return;
            }
            if (bIntro == 0x21) {
                Extension ext;
                ext.dwOffset = dwAt;
                // Uses the count of frames met, not frames.size(), which stops growing at
                // INFO_LIST_CUT.
                ext.nFrame = static_cast<int>(m_nFramesSeen);
                bool fOk = ReadExtension(&ext);
                // Done whether or not the extension was whole, since after a resync the walk can
                // still reach an image that takes it.
                if (ext.nLabel == 0xF9) {
                    fPendingGce = true;
                    pending = GraphicControlOf(ext);
                }
                // A count of 0 is a valid one, hence the test against -1 rather than 0. The
                // extension is copied here because the list below moves it away; nothing may read
                // ext after that move.
                if (!m_p->fLoop && LoopCount(ext) >= 0) {
                    m_p->fLoop = true;
                    m_p->loop = ext;
                }
                ++m_p->nExtensions;
                if (m_p->extensions.size() < INFO_LIST_CUT)
                    m_p->extensions.push_back(std::move(ext));
                if (!fOk && !Resync())
                    return;
                continue;
            }
            if (bIntro == 0x2C) {
                Frame frame;
                frame.dwOffset = dwAt;
                frame.fResynced = m_fResynced;
                frame.fGraphicControl = fPendingGce;
                frame.gce = pending;
                // A graphic control extension applies to the next image only.
                fPendingGce = false;
                pending = GraphicControl();
                // Decided once, before reading, so that a frame which will not be listed does not
                // have its table copied either.
                const bool fListed = m_p->frames.size() < INFO_LIST_CUT;
                bool fOk = ReadFrame(&frame, fListed && m_fKeepTables);
                ++m_nFramesSeen;
                // Must come before the move into the list. A frame cut inside its descriptor is
                // listed but not counted in nFrames.
                if (frame.fDescriptor)
                    ++m_p->nFrames;
                if (fListed)
                    m_p->frames.push_back(std::move(frame));
                if (!fOk && !Resync())
                    return;
                continue;
            }
            char sz[8];
            snprintf(sz, sizeof sz, "0x%02X", bIntro);
            Break("", dwAt, dwAt, std::string("byte ") + sz + " opens no block (0x21, 0x2C or 0x3B expected)");
            if (!Resync())
                return;
        }
    }

private:
    // Each field is read only if the sub-block reaches it. The bytes 05 0A 00 07 give packed 5,
    // delay 10, index 7 and, as bit 0 is set, transparent 7; with 04 in front the index stays 7
    // but transparent is -1.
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

    // After a break, with the resync: moves to the next byte, from the
    // break on, that opens a block which looks sound, and says whether
    // there is one. The walk goes on there.
    bool Resync()
    {
        if (!m_fResync)
            return false;
        // An unknown introducer at offset 100 leaves the position at 101, so nothing is passed. A
        // short read as the first break has the file's size as its offset, so the bytes left are
        // passed over. After a later break qwBreakOffset is still the first one's, and the search
        // starts at the current position.
        if (m_in.Pos() < m_p->qwBreakOffset) {
            uint64_t qwPass = m_p->qwBreakOffset - m_in.Pos();
            m_in.Skip(static_cast<size_t>(qwPass < m_in.Available() ? qwPass : m_in.Available()));
        }
        // Stops on the introducer without consuming it, so Run() reads the block in the ordinary
        // way. Run() consumes at least that byte before it can search again, which keeps the walk
        // moving forward.
        for (; m_in.Need(1); m_in.Skip(1)) {
            if (LooksLikeABlock()) {
                m_fResynced = true;
                m_p->resumes.push_back(m_in.Pos());
                return true;
            }
        }
        return false;
    }

    // Whether the bytes at the current position open an image descriptor
    // that fits the screen and has a code size byte of 2 to 8 after its
    // table, or an extension of a known label with its usual first
    // sub-block.
    bool LooksLikeABlock()
    {
        const uint8_t b = m_in.Data()[0];
        if (b == 0x2C) {
            // The introducer, nine descriptor bytes and the code size byte that follows when there
            // is no local table.
            if (!m_in.Need(11))
                return false;
            const uint8_t* p = m_in.Data() + 1;
            unsigned nLeft = Get16(p), nTop = Get16(p + 2), nWidth = Get16(p + 4), nHeight = Get16(p + 6);
            // A screen with a zero side cannot bound a frame, so the fit is then not tested.
            const bool fScreen = m_p->nScreenWidth != 0 && m_p->nScreenHeight != 0;
            if (nWidth == 0 || nHeight == 0 ||
                (fScreen && (nLeft + nWidth > m_p->nScreenWidth || nTop + nHeight > m_p->nScreenHeight)))
                return false;
            const size_t nTable = (p[8] & 0x80) != 0 ? 3u * (2u << (p[8] & 7)) : 0;
            if (11 + nTable > INFO_MAX_NEED)
                return true;  // a table of 256 entries: the descriptor alone decides
            if (!m_in.Need(11 + nTable))
                return false;
            // With packed bits 0x81 the table takes 3 * (2 << 1) = 12 bytes and the code size byte
            // is at index 22.
            const uint8_t nCodeSize = m_in.Data()[10 + nTable];
            return nCodeSize >= 2 && nCodeSize <= 8;
        }
        if (b != 0x21 || !m_in.Need(3))
            return false;
        const uint8_t nLabel = m_in.Data()[1];
        const uint8_t nFirst = m_in.Data()[2];
        // A comment may have a first sub-block of any length but 0, so the bytes 21 FE 00 are
        // passed over in the search.
        return (nLabel == 0xF9 && nFirst == 4) || (nLabel == 0xFF && nFirst == 11) ||
               (nLabel == 0x01 && nFirst == 12) || (nLabel == 0xFE && nFirst != 0);
    }

    void Break(const char* pszBlock, uint32_t dwBlockOffset, uint64_t qwOffset, const std::string& sWhy)
    {
        if (m_p->fBroken)
            return;  // the first break is the one told; later ones only follow a resync
        m_p->fBroken = true;
        m_p->sBreakBlock = pszBlock;
        m_p->dwBreakBlockOffset = dwBlockOffset;
        m_p->qwBreakOffset = qwOffset;
        m_p->sBreak = sWhy;
    }

    // True when n bytes lie at the current position; otherwise records the
    // break inside the block pszBlock at dwBlockOffset.
    bool Need(uint64_t n, const char* pszBlock, uint32_t dwBlockOffset)
    {
        if (m_in.Need(static_cast<size_t>(n)))
            return true;
        // The break is put at the end of the file, not where the read began. For a 100-byte file
        // with a 256-colour global table, the message names offset 100 as the end and 768 bytes
        // due at offset 13.
        Break(pszBlock, dwBlockOffset, m_in.Size(),
              "the file ends at offset " + Num(m_in.Size()) + " inside the " + pszBlock + " (" + Num(n) +
                  " byte(s) due at offset " + Num(m_in.Pos()) + ")");
        return false;
    }

    // Reads data sub-blocks up to and including the terminator, handing
    // each to onSubBlock(p, n); false (and the break recorded) when the
    // file ends first. *pdwTerminator is the terminator's offset.
    template <typename OnSubBlock>
    bool ReadSubBlocks(const char* pszBlock, uint32_t dwBlockOffset, uint32_t* pnSubBlocks, uint64_t* pqwDataBytes,
                       uint32_t* pdwTerminator, OnSubBlock onSubBlock)
    {
        for (;;) {
            if (!Need(1, pszBlock, dwBlockOffset))
                return false;
            // The length byte is only looked at here. It is skipped together with its data, so a
            // sub-block cut short leaves the position on its length byte and adds nothing to the
            // counts.
            unsigned n = m_in.Data()[0];
            if (n == 0) {
                *pdwTerminator = static_cast<uint32_t>(m_in.Pos());
                m_in.Skip(1);
                return true;
            }
            if (!Need(1ull + n, pszBlock, dwBlockOffset))
                return false;
            // Called before the skip, while the data are still at the current position, and before
            // the count goes up, so a callback that reads the counter sees this sub-block's index,
            // starting at 0.
            onSubBlock(m_in.Data() + 1, n);
            m_in.Skip(1 + n);
            ++*pnSubBlocks;
            *pqwDataBytes += n;
        }
    }

    // Expects the position just after the 0x21. If the file ends before the label, nLabel stays 0
    // and the caller still counts the extension.
    bool ReadExtension(Extension* pExt)
    {
        const char* pszBlock = "extension";
        if (!Need(1, pszBlock, pExt->dwOffset))
            return false;
        pExt->nLabel = m_in.Data()[0];
        m_in.Skip(1);
        uint32_t dwTerminator = 0;
        auto AddText = [pExt](const uint8_t* p, unsigned n) {
            pExt->qwTextBytes += n;
            // The text never grows past INFO_TEXT_CUT, so the room cannot wrap below 0. Sub-blocks
            // of 200 and 255 bytes keep 200 + 56 bytes, while qwTextBytes reaches 455.
            size_t nRoom = INFO_TEXT_CUT - pExt->text.size();
            pExt->text.insert(pExt->text.end(), p, p + (n < nRoom ? n : nRoom));
        };
        pExt->fComplete = ReadSubBlocks(pszBlock, pExt->dwOffset, &pExt->nSubBlocks, &pExt->qwDataBytes, &dwTerminator,
                                        [&](const uint8_t* p, unsigned n) {
                                            // nSubBlocks is the counter that ReadSubBlocks()
                                            // raises after this call, so 0 means the first
                                            // sub-block and 1 the second.
                                            if (pExt->nSubBlocks == 0)
                                                pExt->first.assign(p, p + n);
                                            else if (pExt->nSubBlocks == 1)
                                                pExt->second.assign(p, p + n);
                                            if (pExt->nLabel == 0xFE || (pExt->nLabel == 0x01 && pExt->nSubBlocks > 0))
                                                AddText(p, n);
                                        });
        return pExt->fComplete;
    }

    // Expects the position just after the 0x2C. Fields are filled in as the bytes are found, so
    // after a false return fDescriptor, fCodeSize and fTerminator show how far the frame got.
    bool ReadFrame(Frame* pFrame, bool fKeepTable)
    {
        const uint32_t dwAt = pFrame->dwOffset;
        if (!Need(9, "image descriptor", dwAt))
            return false;
        const uint8_t* p = m_in.Data();
        pFrame->fDescriptor = true;
        pFrame->nLeft = Get16(p);
        pFrame->nTop = Get16(p + 2);
        pFrame->nWidth = Get16(p + 4);
        pFrame->nHeight = Get16(p + 6);
        pFrame->nPacked = p[8];
        pFrame->fInterlaced = (p[8] & 0x40) != 0;
        pFrame->fLocalTable = (p[8] & 0x80) != 0;
        m_in.Skip(9);
        if (pFrame->fLocalTable) {
            pFrame->nLocalColors = 2u << (pFrame->nPacked & 7);
            pFrame->dwLocalOffset = static_cast<uint32_t>(m_in.Pos());
            const size_t nBytes = 3u * pFrame->nLocalColors;
            if (!Need(nBytes, "local colour table", dwAt))
                return false;
            // Keeping the table is optional but skipping it is not: the code size byte lies right
            // behind it.
            if (fKeepTable)
                pFrame->localTable.assign(m_in.Data(), m_in.Data() + nBytes);
            m_in.Skip(nBytes);
        }
        if (!Need(1, "image data", dwAt))
            return false;
        // The value is stored without a range check; DecodeFrame() refuses one that is too large.
        // It also relies on dwCodeSizeOffset, as it starts the decoder one byte further on.
        pFrame->fCodeSize = true;
        pFrame->dwCodeSizeOffset = static_cast<uint32_t>(m_in.Pos());
        pFrame->nMinCodeSize = m_in.Data()[0];
        m_in.Skip(1);
        // The image data are counted, not kept or decoded. dwTerminatorOffset means something only
        // when fTerminator is true.
        pFrame->fTerminator = ReadSubBlocks("image data", dwAt, &pFrame->nSubBlocks, &pFrame->qwDataBytes,
                                            &pFrame->dwTerminatorOffset, [](const uint8_t*, unsigned) {});
        return pFrame->fTerminator;
    }

    // The input and the structure belong to the caller and must outlive the walker.
    InfoInput& m_in;
    const bool m_fKeepTables;
    const bool m_fResync;
    bool m_fResynced = false;  // the walk went on after a break
    FileStructure* m_p;
    uint32_t m_nFramesSeen = 0;  // frames met, with their descriptor or not
};

}  // namespace

// *pStructure should be freshly constructed: the walk adds to its counts and lists without
// clearing them, and a set fBroken would keep a new break from being recorded.
void WalkFile(InfoInput* pInput, bool fKeepTables, FileStructure* pStructure, bool fResync)
{
    FileWalker(pInput, fKeepTables, pStructure, fResync).Run();
}

bool IsLoopApplication(const Extension& ext)
{
    // The size test comes first because memcmp reads 11 bytes from the sub-block.
    if (ext.nLabel != 0xFF || ext.first.size() != 11)
        return false;
    return memcmp(ext.first.data(), "NETSCAPE2.0", 11) == 0 || memcmp(ext.first.data(), "ANIMEXTS1.0", 11) == 0;
}

// Can be asked of any extension, since the identifier is tested first. A second sub-block of 01 05
// 00 gives 5; another length or another first byte gives -1.
int LoopCount(const Extension& ext)
{
    if (!IsLoopApplication(ext) || ext.second.size() != 3 || ext.second[0] != 1)
        return -1;
    return Get16(&ext.second[1]);
}

}  // namespace gifimport
