#include "tools/gifimport/info_filter.h"

#include <string.h>

#include <exception>

#include "gif/gif_walk.h"
#include "giffilter/velmora/velmora_status.h"
#include "tools/gifimport/common.h"
#include "tools/gifimport/info_file.h"
#include "tools/gifimport/info_text.h"

namespace gifimport {

namespace {

// What the walk was reading where the file ended, as the verdict names it.
std::string PieceName(const GifFirstImage& gif)
{
    switch (gif.nPiece) {
        case GIF_PIECE_HEADER:
            return "the header";
        case GIF_PIECE_SCREEN:
            return "the logical screen descriptor";
        case GIF_PIECE_GLOBAL_TABLE:
            return "the global colour table";
        case GIF_PIECE_INTRODUCER:
            return "a block introducer";
        case GIF_PIECE_LABEL:
            return "an extension label";
        case GIF_PIECE_SUB_BLOCK:
            return "a sub-block of the extension at offset " + Num(gif.extension.dwOffset);
        case GIF_PIECE_DESCRIPTOR:
            return "the image descriptor";
        case GIF_PIECE_LOCAL_TABLE:
            return "the local colour table";
    }
    return "";
}

class Walker {
public:
    Walker(InfoInput* pInput, GifInfo* pInfo) : m_in(*pInput), m_p(pInfo) {}

    Status Run()
    {
        // The header as far as the file has it, for the report; the walk
        // then reads it from the start.
        (void)m_in.Need(6);
        const uint8_t* p = m_in.Data();
        for (size_t i = 0; i < 6 && i < m_in.Available(); ++i) {
            char c = static_cast<char>(p[i]);
            m_p->sVersion += (c >= 0x20 && c < 0x7F) ? c : '?';
        }

        GifInput input = {ReadWindow, this, 0};
        const GifWalkObserver observer = {OnExtension, this};
        GifFirstImage gif;
        MemHandle hPalette = 0;
        const Status st = WalkToFirstImage(&input, &observer, &gif, &hPalette);
        if (hPalette != 0)
            HostFree(hPalette);
        if (m_error)
            std::rethrow_exception(m_error);
        if (m_in.Failed())
            return 0;  // the caller reports why reading stopped
        Describe(gif, st);
        if (st == ERR_GIF_NOT_GIF) {
            End(Verdict::NotGif, gif.dwDecidedAt,
                gif.dwDecidedAt == 0 ? "the signature is not \"GIF\": ERR_GIF_NOT_GIF"
                                     : "the version is not 87a or 89a: ERR_GIF_NOT_GIF");
        } else if (st == ERR_GIF_BAD_DATA && gif.nPiece == GIF_PIECE_LABEL) {
            End(Verdict::BadData, gif.dwDecidedAt,
                "extension label " + Hex2(gif.extension.bLabel) + " at offset " + Num(gif.dwDecidedAt) +
                    " is not one the filter accepts: ERR_GIF_BAD_DATA");
        } else if (st == ERR_GIF_BAD_DATA) {
            End(Verdict::BadData, gif.dwDecidedAt,
                "byte " + Hex2(gif.bIntroducer) + " at offset " + Num(gif.dwDecidedAt) +
                    " opens no block (0x21, 0x2C or 0x3B expected): ERR_GIF_BAD_DATA");
        } else if (st != 0 && m_fShort) {
            Truncated(PieceName(gif), gif.dwDecidedAt);
        } else if (st != 0) {
            return st;  // not the file's: the host refused the walk a colour table's block
        } else if (!gif.fImage) {
            End(Verdict::NoImage, gif.dwDecidedAt,
                "the trailer at offset " + Num(gif.dwDecidedAt) +
                    " comes before any image: the import succeeds with no image");
        } else {
            ReadCodeSize(gif, input.dwPosition);
        }
        return 0;
    }

private:
    // The walk's reads: a Need of the window and a copy. Where a read stops
    // short the InfoInput tells why (the end of the file, or Failed()).
    // Exceptions do not cross the library's frames: one thrown here or in
    // OnExtension is kept, fails every read after it, and is thrown again
    // once the walk has returned.
    static Status ReadWindow(void* pContext, void* pBuffer, uint32_t nCount)
    {
        Walker& walker = *static_cast<Walker*>(pContext);
        try {
            if (!walker.m_error && walker.m_in.Need(nCount)) {
                memcpy(pBuffer, walker.m_in.Data(), nCount);
                walker.m_in.Skip(nCount);
                return 0;
            }
        } catch (...) {
            walker.m_error = std::current_exception();
        }
        walker.m_fShort = true;
        return VM_ERR_END_OF_FILE;
    }

    static void OnExtension(void* pContext, const GifExtension* pExtension)
    {
        Walker& walker = *static_cast<Walker*>(pContext);
        try {
            walker.Keep(BlockOf(*pExtension), false);
        } catch (...) {
            walker.m_error = std::current_exception();
        }
    }

    static Block BlockOf(const GifExtension& ext)
    {
        Block block;
        block.dwOffset = ext.dwOffset;
        block.sType = "extension";
        block.nLabel = ext.bLabel;
        block.fAccepted = ext.fAccepted != 0;
        block.sName = ExtensionLabelName(block.nLabel, "not accepted");
        block.nSubBlocks = ext.nSubBlocks;
        block.qwDataBytes = ext.dwDataBytes;
        // The first sub-block decides the transparent index; its fields are
        // shown as far as it holds them.
        if (ext.bLabel == GIF_LABEL_GRAPHIC_CONTROL && ext.nFirstLength >= 0) {
            const unsigned n = static_cast<unsigned>(ext.nFirstLength);
            block.fGce = true;
            block.nGceFirstLength = n;
            block.nGcePacked = n >= 1 ? ext.abFirst[0] : 0;
            block.nGceDelay = n >= 3 ? Get16(ext.abFirst + 1) : 0;
            block.nGceIndex = n >= 4 ? ext.abFirst[3] : 0;
        }
        return block;
    }

    // The extension the walk ended in (st its status), the image and the
    // table in use. (The screen is shown from the whole file's walk.)
    void Describe(const GifFirstImage& gif, Status st)
    {
        // An extension refused or cut short ends the list; one whose label
        // is missing is not listed.
        const bool fRefused = gif.nPiece == GIF_PIECE_LABEL && st == ERR_GIF_BAD_DATA;
        if (gif.nPiece == GIF_PIECE_SUB_BLOCK || fRefused)
            Keep(BlockOf(gif.extension), true);
        if (gif.nPiece >= GIF_PIECE_DESCRIPTOR) {
            Image& image = m_p->image;
            image.fPresent = true;
            image.dwOffset = gif.dwImageOffset;
            image.nLeft = gif.image.nLeft;
            image.nTop = gif.image.nTop;
            image.nWidth = gif.image.nWidth;
            image.nHeight = gif.image.nHeight;
            image.nPacked = gif.image.bPacked;
            image.fLocalTable = gif.fLocalTable != 0;
            image.fInterlaced = gif.fInterlaced != 0;
            if (image.fLocalTable) {
                image.nLocalColors = static_cast<unsigned>(gif.nLocalColors);
                image.dwLocalOffset = gif.dwImageOffset + 10;  // behind the 0x2C and the 9 descriptor bytes
            }
            Block block;
            block.dwOffset = gif.dwImageOffset;
            block.sType = "image";
            Keep(block, true);
        }
        m_p->nTransparent = gif.nTransparent;
        m_p->nColorCount = static_cast<unsigned>(gif.nColorCount);
        m_p->sTableInUse = gif.nTableInUse == GIF_TABLE_LOCAL    ? "local"
                           : gif.nTableInUse == GIF_TABLE_GLOBAL ? "global"
                                                                 : "none";
    }

    // The LZW minimum code size byte, which the filter's decoding reads
    // first, at the data's start.
    void ReadCodeSize(const GifFirstImage& gif, uint32_t dwDataAt)
    {
        if (!m_in.Need(1)) {
            Truncated("the LZW minimum code size", dwDataAt);
            return;
        }
        Image& image = m_p->image;
        image.fLzwByte = true;
        image.dwLzwOffset = dwDataAt;
        image.nLzwMinCodeSize = m_in.Data()[0];
        End(Verdict::Image, gif.dwImageOffset,
            "the first image is reached at offset " + Num(gif.dwImageOffset) + "; its data start at offset " +
                Num(dwDataAt) + " and the decoding decides");
    }

    void Truncated(const std::string& sWhat, uint32_t dwDueAt)
    {
        End(Verdict::Truncated, dwDueAt,
            "the file ends at offset " + Num(m_in.Size()) + " inside " + sWhat + " (due at offset " + Num(dwDueAt) +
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

    InfoInput& m_in;
    GifInfo* m_p;
    bool m_fShort = false;  // a read of the walk met the end of the file or failed
    std::exception_ptr m_error;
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

Status WalkAsFilter(InfoInput* pInput, GifInfo* pInfo)
{
    return Walker(pInput, pInfo).Run();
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
