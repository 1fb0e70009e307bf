// Conformance over the GIF corpus: for every file of expected.tsv, the
// parse up to the first image and the decoding into a pixel file give the
// recorded status, descriptor values and pixel digest; the whole bitmap
// import gives the recorded status; and the code reader yields the same
// codes as a bit-at-a-time reader over every file's image data.
//
// The corpus is read at run time from GIFFILTER_CORPUS_DIR (the
// environment variable of that name, else the compile definition); the
// tests skip when it is not there.
#include <stdlib.h>

#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "gif/gif_walk.h"
#include "giffilter/giffilter.h"
#include "giffilter/velmora/velmora_status.h"
#include "lzw/decode_driver.h"
#include "lzw/gif_code_reader.h"
#include "tests/support/byte_compare.h"
#include "tests/support/code_stream.h"
#include "tests/support/host_fixture.h"
#include "tests/support/sha256.h"

namespace {

std::string CorpusDir()
{
    const char* pszDir = getenv("GIFFILTER_CORPUS_DIR");
    return pszDir != nullptr && *pszDir != '\0' ? pszDir : GIFFILTER_CORPUS_DIR;
}

struct CorpusRow {
    std::string sGif;
    std::string sStatus;  // 0, 0x3610, 0x360F or READ
    int nWidth = -1;
    int nHeight = -1;
    int nInterlaced = -1;
    int nColors = 0;
    int nTransparent = -1;
    std::string sIndices;  // "-" for none
    std::string sSha256;
    std::string sUnsettled;  // "-" for none
};

std::vector<CorpusRow> ReadExpected(const std::string& sDir)
{
    std::vector<CorpusRow> rows;
    std::ifstream in(sDir + "/expected.tsv");
    std::string sLine;
    if (!std::getline(in, sLine))  // the header
        return rows;
    while (std::getline(in, sLine)) {
        if (sLine.empty())
            continue;
        std::vector<std::string> fields;
        std::stringstream ss(sLine);
        std::string sField;
        while (std::getline(ss, sField, '\t'))
            fields.push_back(sField);
        if (fields.size() < 10)
            continue;
        CorpusRow row;
        row.sGif = fields[0];
        row.sStatus = fields[1];
        row.nWidth = std::stoi(fields[2]);
        row.nHeight = std::stoi(fields[3]);
        row.nInterlaced = std::stoi(fields[4]);
        row.nColors = std::stoi(fields[5]);
        row.nTransparent = std::stoi(fields[6]);
        row.sIndices = fields[7];
        row.sSha256 = fields[8];
        row.sUnsettled = fields[9];
        rows.push_back(row);
    }
    return rows;
}

// The status the parse and decoding stages return for the row's status
// column; the host's failed read there is its end-of-file status.
Status StageStatus(const std::string& sStatus)
{
    if (sStatus == "READ")
        return VM_ERR_END_OF_FILE;
    return static_cast<Status>(std::stoul(sStatus, nullptr, 0));
}

struct ParseResult {
    Status st = 0;
    bool fImage = false;  // the image descriptor was read
    int nWidth = -1;
    int nHeight = -1;
    int nInterlaced = -1;
    int nColors = 0;
    int32_t nTransparent = -1;
};

// The bitmap import's walk up to the first image, on an open input. The
// palette handle is the caller's.
ParseResult ParseToImage(FileHandle hInput, MemHandle* phPalette)
{
    ParseResult r;
    GifInput input = HostGifInput(&hInput);
    GifFirstImage gif;
    r.st = WalkToFirstImage(&input, nullptr, &gif, phPalette);
    // The descriptor was read: the image is reached, or its local table
    // could not be read.
    r.fImage = gif.fImage != 0 || gif.nPiece == GIF_PIECE_LOCAL_TABLE;
    if (r.fImage) {
        r.nWidth = gif.image.nWidth;
        r.nHeight = gif.image.nHeight;
        r.nInterlaced = gif.fInterlaced;
    }
    r.nColors = gif.nColorCount;
    r.nTransparent = gif.nTransparent;
    return r;
}

class Corpus : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        m_sCorpus = CorpusDir();
        m_rows = ReadExpected(m_sCorpus);
        if (m_rows.empty())
            GTEST_SKIP() << "no corpus at " << m_sCorpus;
    }
    std::string m_sCorpus;
    std::vector<CorpusRow> m_rows;
};

TEST_F(Corpus, ParseAndDecodeGiveTheRecordedResults)
{
    int nDecoded = 0;
    for (const CorpusRow& row : m_rows) {
        SCOPED_TRACE(row.sGif);
        const bool fSettled = row.sUnsettled == "-";
        FileHandle hInput = 0;
        ASSERT_EQ(HostFileOpenRead((m_sCorpus + "/" + row.sGif).c_str(), &hInput), 0);
        MemHandle hPalette = 0;
        ParseResult r = ParseToImage(hInput, &hPalette);
        const std::string sPixels = Path("pixels");
        FileHandle hPixels = 0;
        if (r.st == 0 && r.fImage) {
            EXPECT_EQ(HostFileCreate(sPixels.c_str(), 1, &hPixels), 0);
            r.st = DecodeImageToFile(hInput, hPixels, r.nWidth, r.nHeight, r.nInterlaced);
            (void)HostFileClose(hPixels);  // test clean-up
        }
        if (hPalette != 0)
            HostFree(hPalette);
        (void)HostFileClose(hInput);  // test clean-up

        EXPECT_EQ(r.st, StageStatus(row.sStatus)) << "status";
        if (!fSettled)
            continue;
        // The descriptor columns describe the file's first image, also
        // where the import stops before it.
        if (r.fImage || r.st == 0) {
            EXPECT_EQ(r.nWidth, row.nWidth) << "width";
            EXPECT_EQ(r.nHeight, row.nHeight) << "height";
            EXPECT_EQ(r.nInterlaced, row.nInterlaced) << "interlaced";
        }
        EXPECT_EQ(r.nColors, row.nColors) << "colors";
        EXPECT_EQ(r.nTransparent, row.nTransparent) << "transparent";
        if (row.sIndices != "-" && r.st == 0 && hPixels != 0) {
            const std::vector<uint8_t> pixels = ReadFileBytes(sPixels);
            EXPECT_EQ(Sha256Hex(pixels), row.sSha256) << "indices digest";
            const std::vector<uint8_t> want = ReadFileBytes(m_sCorpus + "/" + row.sIndices);
            if (!want.empty()) {
                EXPECT_TRUE(BytesEqual(pixels, want));
            }
            ++nDecoded;
        }
    }
    EXPECT_GT(nDecoded, 0);
}

TEST_F(Corpus, ImportGivesTheRecordedStatus)
{
    const std::string sOut = Path("out.rec");
    for (const CorpusRow& row : m_rows) {
        SCOPED_TRACE(row.sGif);
        VmResetControl();
        VmCaptureMessages();
        int32_t nWidth = 0;
        int32_t nHeight = 0;
        const Status st =
            ImportGIFExt(sOut.c_str(), IMPORT_NEW_FILE, 0, 0, (m_sCorpus + "/" + row.sGif).c_str(), &nWidth, &nHeight);
        // A host status is returned with its text offered to the user.
        const Status want = row.sStatus == "READ" ? static_cast<Status>(VM_ERR_END_OF_FILE | STATUS_REPORTED)
                                                  : StageStatus(row.sStatus);
        EXPECT_EQ(st, want);
        EXPECT_TRUE(NothingHeld());
    }
}

TEST_F(Corpus, CodeReaderMatchesBitAtATimeReference)
{
    // Over each file's image data, at widths drawn at random for each code.
    std::mt19937 rng(99);
    for (const CorpusRow& row : m_rows) {
        SCOPED_TRACE(row.sGif);
        const std::string sPath = m_sCorpus + "/" + row.sGif;
        FileHandle hOurs = 0;
        FileHandle hTheirs = 0;
        ASSERT_EQ(HostFileOpenRead(sPath.c_str(), &hOurs), 0);
        ASSERT_EQ(HostFileOpenRead(sPath.c_str(), &hTheirs), 0);
        MemHandle hPalette1 = 0;
        MemHandle hPalette2 = 0;
        const ParseResult r = ParseToImage(hOurs, &hPalette1);
        (void)ParseToImage(hTheirs, &hPalette2);
        uint8_t abSize[2] = {};
        if (r.st == 0 && r.fImage && HostFileRead(hOurs, &abSize[0], 1) == 0 &&
            HostFileRead(hTheirs, &abSize[1], 1) == 0) {
            GifCodeReader ours(hOurs, 2);
            ReferenceCodeReader theirs(hTheirs, 2);
            for (int nCodes = 0;; ++nCodes) {
                const int nWidth = 1 + static_cast<int>(rng() % 12);
                ours.SetCodeWidth(nWidth);
                theirs.SetWidth(nWidth);
                const int nOurs = ours.ReadCode();
                ASSERT_EQ(nOurs, theirs.ReadCode()) << "code " << nCodes;
                if (nOurs < 0)
                    break;
            }
        }
        for (MemHandle h : {hPalette1, hPalette2})
            if (h != 0)
                HostFree(h);
        (void)HostFileClose(hOurs);    // test clean-up
        (void)HostFileClose(hTheirs);  // test clean-up
    }
}

}  // namespace
