// The row decoder against a plain reference decoder over random code
// streams and over the first image of every GIF of the corpus: every row's
// bytes and every status must agree.
// The reference takes one bit at a time, pushes every byte of every string
// onto a stack and pops it into the row, as the decoder's contract reads;
// the streams mix valid codes, entries about to be made, clear codes, end
// codes, codes above the next entry and refused first codes, at every
// minimum code size and at row widths that split strings across rows.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include <gtest/gtest.h>

#include "lzw/gif_lzw_decoder.h"
#include "testing/gif_writer/gif_writer.h"
#include "tests/support/byte_compare.h"
#include "tests/support/code_stream.h"
#include "tests/support/host_fixture.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// The contract's decoder, with the project's two mends: a full table at
// width 12 keeps decoding without adding entries, and the -1 of a read
// that fails never becomes a pixel. A first code after a clear code above
// the end code is refused (LZW_BAD_CODE) and the next code taken.
class ReferenceDecoder {
public:
    ReferenceDecoder(FileHandle hInput, int nMin, int nWidth)
        : m_reader(hInput, nMin + 1), m_nClear(1 << nMin), m_nInit(nMin + 1), m_row(nWidth, 0)
    {
        for (int i = 0; i <= m_nClear + 1; ++i) {
            m_prefix[i] = 0;
            m_suffix[i] = static_cast<uint8_t>(i);
        }
    }

    LzwResult Start()
    {
        m_nNext = m_nClear + 2;
        m_nWidth = m_nInit;
        m_nLimit = 1 << m_nInit;
        m_reader.SetWidth(m_nWidth);
        int nCode = 0;
        for (;;) {
            nCode = m_reader.ReadCode();
            if (nCode == m_nClear)
                continue;
            if (nCode > m_nClear + 1) {
                m_nStatus = LzwResult::LZW_BAD_CODE;
                continue;
            }
            break;
        }
        m_nOld = m_nFirst = nCode;
        return m_nStatus;
    }

    LzwResult DecodeRow(Bytes* pOut)
    {
        const int nEnd = m_nClear + 1;
        const size_t nRowWidth = m_row.size();
        size_t i = 0;
        if (m_fFirstPending && nRowWidth >= 1) {
            m_fFirstPending = false;
            if (m_nOld >= 0)
                m_row[i++] = static_cast<uint8_t>(m_nOld);
        }
        Drain(&i);
        while (i < nRowWidth) {
            int nCode = m_reader.ReadCode();
            const int nRead = nCode;
            if (nCode < 0) {
                m_nStatus = LzwResult::LZW_READ_ERROR;
                break;
            }
            if (nCode == m_nClear) {
                Start();
                if (m_nOld < 0) {
                    m_nStatus = LzwResult::LZW_READ_ERROR;
                    break;
                }
                if (m_nOld == nEnd)
                    break;
                m_row[i++] = static_cast<uint8_t>(m_nOld);
                continue;
            }
            if (nCode == nEnd)
                break;
            if (nCode == m_nNext) {
                m_nStatus = Push(m_nFirst);
                nCode = m_nOld;
            } else if (nCode > m_nNext) {
                m_nStatus = LzwResult::LZW_BAD_CODE;
                break;
            }
            while (nCode > nEnd) {
                m_nStatus = Push(m_suffix[nCode]);
                nCode = m_prefix[nCode];
            }
            m_nStatus = Push(static_cast<uint8_t>(nCode));
            if (m_nNext < m_nLimit) {
                m_nFirst = nCode;
                m_suffix[m_nNext] = static_cast<uint8_t>(nCode);
                m_prefix[m_nNext] = static_cast<uint16_t>(m_nOld);
                m_nOld = nRead;
                ++m_nNext;
            }
            if (m_nNext >= m_nLimit && m_nWidth < 12) {
                ++m_nWidth;
                m_reader.SetWidth(m_nWidth);
                m_nLimit *= 2;
            }
            Drain(&i);
        }
        *pOut = m_row;
        return m_nStatus;
    }

private:
    // The links a decoder makes never fill the stack (each points below its
    // own entry); the reference checks it rather than trusts it.
    LzwResult Push(uint8_t b)
    {
        EXPECT_LT(m_stack.size(), 4096u) << "a string longer than the stack";
        m_stack.push_back(b);
        return LzwResult::LZW_OK;
    }
    void Drain(size_t* pi)
    {
        while (!m_stack.empty() && *pi < m_row.size()) {
            m_row[(*pi)++] = m_stack.back();
            m_stack.pop_back();
        }
    }

    ReferenceCodeReader m_reader;
    int m_nClear;
    int m_nInit;
    int m_nWidth = 0;
    int m_nNext = 0;
    int m_nLimit = 0;
    int m_nOld = 0;
    int m_nFirst = 0;
    LzwResult m_nStatus = LzwResult::LZW_OK;
    bool m_fFirstPending = true;
    uint16_t m_prefix[4096] = {};
    uint8_t m_suffix[4096] = {};
    Bytes m_stack;
    Bytes m_row;
};

// Random codes that follow the decoder's width, so that tables fill, strings
// grow long and the stream stays in step with the decoder.
std::vector<GifCode> RandomCodes(std::mt19937* pRandom, int nMin, int nCount)
{
    std::mt19937& random = *pRandom;
    const int nClear = 1 << nMin;
    const int nEnd = nClear + 1;
    int nWidth = nMin + 1;
    int nNext = nClear + 2;
    int nLimit = 1 << nWidth;
    bool fFirst = true;
    // Each stream leans towards one habit: long strings (the entry about to
    // be made), roots, or a mix with broken codes.
    const int nHabit = static_cast<int>(random() % 3);
    std::vector<GifCode> codes = {{static_cast<uint32_t>(nClear), nWidth}};
    auto Pick = [&](int nBelow) { return static_cast<int>(random() % static_cast<uint32_t>(nBelow)); };
    for (int n = 0; n < nCount; ++n) {
        const int nRoll = Pick(1000);
        int nCode = 0;
        if (nRoll < 4) {
            nCode = nClear;
        } else if (nRoll < 10) {
            nCode = nEnd;
        } else if (nRoll < 14 && nHabit == 2) {
            nCode = nNext + 1 + Pick(3);  // above the next entry, or refused first
        } else if (nRoll < 16 && nHabit == 2) {
            // Anywhere above the next entry within the width: after a clear
            // code, an entry the table held before it.
            const int nAbove = (1 << nWidth) - nNext - 1;
            nCode = nAbove > 0 ? nNext + 1 + Pick(nAbove) : Pick(nClear);
        } else if (fFirst) {
            nCode = Pick(nClear);
        } else if (nHabit == 0 && nRoll < 900) {
            nCode = nNext;
        } else if (nHabit == 1 && nRoll < 900) {
            nCode = Pick(nClear);
        } else {
            nCode = Pick(nNext + 1);
            if (nCode == nClear || nCode == nEnd)
                nCode = Pick(nClear);
        }
        if (nCode >= (1 << nWidth))
            nCode = Pick(nClear);
        if (nCode == nNext && nNext >= nLimit)
            nCode = Pick(nClear);
        codes.push_back({static_cast<uint32_t>(nCode), nWidth});
        if (nCode == nClear) {
            nWidth = nMin + 1;
            nNext = nClear + 2;
            nLimit = 1 << nWidth;
            fFirst = true;
        } else if (fFirst) {
            if (nCode <= nEnd)
                fFirst = false;
        } else if (nCode != nEnd && nCode <= nNext) {
            if (nNext < nLimit)
                ++nNext;
            if (nNext >= nLimit && nWidth < 12) {
                ++nWidth;
                nLimit *= 2;
            }
        }
    }
    return codes;
}

class DecoderReferenceTest : public HostTest {};

TEST_F(DecoderReferenceTest, RandomStreamsDecodeAsTheReferenceDoes)
{
    std::mt19937 random(20261222);
    // 33 and more: rows with room for the fast loop's groups of four codes.
    const int anWidths[] = {1, 2, 3, 5, 8, 13, 33, 64, 301, 1024};
    int nRun = 0;
    for (int nMin = 0; nMin <= 11; ++nMin) {
        for (int nWidth : anWidths) {
            for (int nRep = 0; nRep < 6; ++nRep, ++nRun) {
                const std::vector<GifCode> codes =
                    RandomCodes(&random, nMin, 200 + static_cast<int>(random() % (nWidth < 8 ? 800 : 6000)));
                std::vector<int> sizes = {1 + static_cast<int>(random() % 255)};
                if (nRep % 2)
                    sizes.push_back(1 + static_cast<int>(random() % 8));
                const std::string sPath = WriteScratch("in" + std::to_string(nRun), SubBlocks(PackCodes(codes), sizes));
                SCOPED_TRACE("minimum code size " + std::to_string(nMin) + ", width " + std::to_string(nWidth) +
                             ", run " + std::to_string(nRun));

                FileHandle hMine = 0;
                FileHandle hRef = 0;
                ASSERT_EQ(HostFileOpenRead(sPath.c_str(), &hMine), 0);
                ASSERT_EQ(HostFileOpenRead(sPath.c_str(), &hRef), 0);
                {
                    GifLzwDecoder decoder(hMine, nMin, nWidth);
                    ReferenceDecoder reference(hRef, nMin, nWidth);
                    ASSERT_EQ(decoder.Start(), reference.Start());
                    for (int nRow = 0;; ++nRow) {
                        Bytes mine(static_cast<size_t>(nWidth), 0xEE);
                        Bytes want;
                        const LzwResult nMine = decoder.DecodeRow(mine.data(), nWidth);
                        const LzwResult nWant = reference.DecodeRow(&want);
                        ASSERT_EQ(nMine, nWant) << "row " << nRow;
                        ASSERT_TRUE(BytesEqual(mine, want)) << "row " << nRow;
                        if (nWant == LzwResult::LZW_READ_ERROR)
                            break;
                    }
                }
                (void)HostFileClose(hMine);  // test clean-up
                (void)HostFileClose(hRef);
            }
        }
    }
}

// Each row is copied out with one HostCopy of the count asked for, rows of
// width 0 included, whatever ended the row.
TEST_F(DecoderReferenceTest, EveryRowCopiedOutWithOneHostCopy)
{
    CodeStream codes(2);
    codes.Clear().Codes({1, 2, 6}).End();
    for (int nWidth : {0, 1, 5}) {
        SCOPED_TRACE("width " + std::to_string(nWidth));
        FileHandle hInput = 0;
        const std::string sPath = WriteScratch("in" + std::to_string(nWidth), SubBlocks(codes.Bytes()));
        ASSERT_EQ(HostFileOpenRead(sPath.c_str(), &hInput), 0);
        {
            GifLzwDecoder decoder(hInput, 2, nWidth);
            ASSERT_EQ(decoder.Start(), LzwResult::LZW_OK);
            for (int nRow = 0; nRow < 3; ++nRow) {
                Bytes row(static_cast<size_t>(nWidth) + 1, 0xEE);
                VmSetTrace(true);
                const size_t nBefore = VmTrace().size();
                (void)decoder.DecodeRow(row.data(), nWidth);  // any status: the row is copied out
                const std::vector<VmCall> trace = VmTrace();
                std::vector<std::string> copies;
                for (size_t i = nBefore; i < trace.size(); ++i)
                    if (trace[i].nOp == VM_OP_HostCopy)
                        copies.push_back(trace[i].sArgs);
                EXPECT_EQ(copies, std::vector<std::string>{"count=" + std::to_string(nWidth)}) << "row " << nRow;
            }
        }
        (void)HostFileClose(hInput);  // test clean-up
    }
}

// Where the image data of a GIF's first image begin: the first sub-block
// after the minimum code size byte, with that size and the image's width
// and height. False when the blocks before it cannot be walked or the size
// is above 11 (the driver refuses it before the decoder).
bool FindImageData(const Bytes& gif, size_t* pOffset, int* pMin, int* pWidth, int* pHeight)
{
    if (gif.size() < 13)
        return false;
    size_t i = 13;
    if (gif[10] & 0x80)
        i += 3u << ((gif[10] & 7) + 1);
    while (i < gif.size()) {
        const uint8_t bIntroducer = gif[i++];
        if (bIntroducer == 0x21) {
            ++i;  // the label
            while (i < gif.size() && gif[i] != 0)
                i += gif[i] + 1u;
            ++i;  // the terminator
        } else if (bIntroducer == 0x2C) {
            if (i + 9 >= gif.size())
                return false;
            *pWidth = gif[i + 4] | gif[i + 5] << 8;
            *pHeight = gif[i + 6] | gif[i + 7] << 8;
            const uint8_t bPacked = gif[i + 8];
            i += 9;
            if (bPacked & 0x80)
                i += 3u << ((bPacked & 7) + 1);
            if (i >= gif.size())
                return false;
            *pMin = gif[i];
            *pOffset = i + 1;
            return *pMin <= 11;
        } else {
            return false;
        }
    }
    return false;
}

TEST_F(DecoderReferenceTest, CorpusDecodesAsTheReferenceDoes)
{
    const char* pszDir = getenv("GIFFILTER_CORPUS_DIR");
    const std::filesystem::path corpus =
        std::filesystem::path(pszDir != nullptr && *pszDir != '\0' ? pszDir : GIFFILTER_CORPUS_DIR) / "gifs";
    if (!std::filesystem::is_directory(corpus))
        GTEST_SKIP() << "skipped: no corpus at " << corpus;
    int nImages = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".gif")
            continue;
        std::ifstream file(entry.path(), std::ios::binary);
        const Bytes gif((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        size_t nOffset = 0;
        int nMin = 0;
        int nWidth = 0;
        int nHeight = 0;
        if (!FindImageData(gif, &nOffset, &nMin, &nWidth, &nHeight))
            continue;
        SCOPED_TRACE(entry.path().string());
        ++nImages;
        const std::string sPath = WriteScratch("corpus", Bytes(gif.begin() + static_cast<long>(nOffset), gif.end()));
        FileHandle hMine = 0;
        FileHandle hRef = 0;
        ASSERT_EQ(HostFileOpenRead(sPath.c_str(), &hMine), 0);
        ASSERT_EQ(HostFileOpenRead(sPath.c_str(), &hRef), 0);
        {
            GifLzwDecoder decoder(hMine, nMin, nWidth);
            ReferenceDecoder reference(hRef, nMin, nWidth);
            ASSERT_EQ(decoder.Start(), reference.Start());
            for (int nRow = 0; nRow < nHeight; ++nRow) {
                Bytes mine(static_cast<size_t>(nWidth), 0xEE);
                Bytes want;
                const LzwResult nMine = decoder.DecodeRow(mine.data(), nWidth);
                const LzwResult nWant = reference.DecodeRow(&want);
                ASSERT_EQ(nMine, nWant) << "row " << nRow;
                ASSERT_TRUE(BytesEqual(mine, want)) << "row " << nRow;
                if (nWant == LzwResult::LZW_READ_ERROR)
                    break;
            }
        }
        (void)HostFileClose(hMine);  // test clean-up
        (void)HostFileClose(hRef);
    }
    EXPECT_GT(nImages, 100);
}

}  // namespace
