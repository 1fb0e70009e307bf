// End to end over the conformance corpus: every GIF with expected indices
// goes through gifimport batch (bitmap imports) and gifimport render, and
// the PNG must hold exactly the expected indices and colour count.
#include <stdlib.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_fixture.h"
#include "tests/tools/tool_support.h"

namespace {

// Checks a whole import and render pass against a table of known decodings. DecodedRows turns the
// usable lines of expected.tsv into CorpusRow values, and a single batch run then imports all
// their GIFs. The batch's JSON report, keyed by input path, leads from each row to the records
// file made for it, which is dumped to check the header fields and rendered to check the pixels.
// Rows share one PNG path, so a row's render has to come right before its PNG is read.
struct CorpusRow {
    std::string sGif;
    int nWidth = 0;
    int nHeight = 0;
    int nColors = 0;
    // Any value outside 0 to nColors - 1, this default included, means that no palette entry is
    // expected to be transparent.
    int nTransparent = -1;
    std::string sIndices;
};

std::vector<CorpusRow> DecodedRows(const std::string& sDir)
{
    std::vector<CorpusRow> rows;
    std::ifstream in(sDir + "/expected.tsv");
    std::string sLine;
    std::getline(in, sLine);  // column names
    while (std::getline(in, sLine)) {
        std::vector<std::string> cells;
        std::stringstream ss(sLine);
        std::string sCell;
        while (std::getline(ss, sCell, '\t'))
            cells.push_back(sCell);
        // Runs before the conversions below because std::stoi throws on a cell that is not a
        // number. A line that ends in a tab after its seventh cell yields only seven cells, since
        // getline gives no final empty one, and is skipped too.
        if (cells.size() < 8 || cells[1] != "0" || cells[7] == "-")
            continue;
        CorpusRow row;
        row.sGif = sDir + "/" + cells[0];
        row.nWidth = std::stoi(cells[2]);
        row.nHeight = std::stoi(cells[3]);
        row.nColors = std::stoi(cells[5]);
        row.nTransparent = std::stoi(cells[6]);
        row.sIndices = sDir + "/" + cells[7];
        rows.push_back(row);
    }
    return rows;
}

class CorpusEndToEndTest : public HostTest {};

TEST_F(CorpusEndToEndTest, ImportThenRenderGivesTheExpectedIndices)
{
    // GIFFILTER_CORPUS_DIR in the environment points elsewhere.
    const char* pszCorpus = getenv("GIFFILTER_CORPUS_DIR");
    const std::string sCorpus = pszCorpus != nullptr ? pszCorpus : GIFFILTER_CORPUS_DIR;
    if (!FileExists(sCorpus + "/expected.tsv"))
        GTEST_SKIP() << "no corpus at " << sCorpus;
    std::vector<CorpusRow> rows = DecodedRows(sCorpus);
    // Without this, a table with no usable line would pass with nothing checked.
    ASSERT_FALSE(rows.empty());

    std::vector<std::string> args = {"batch", "--quiet", "--json", "--out", Path("out")};
    for (const CorpusRow& row : rows)
        args.push_back(row.sGif);
    ToolRun batch = RunTool(m_sDir, args);
    Json doc;
    ASSERT_TRUE(ParseJson(batch.sOut, &doc));
    // The pointers refer to elements inside doc, so doc must stay unchanged while check uses them.
    std::map<std::string, const Json*> byInput;
    for (const Json& file : doc["files"].items)
        byInput[file["input"].sString] = &file;

    // A failed ASSERT returns from this lambda only, so one bad row does not keep the later rows
    // from being checked.
    auto check = [&](const CorpusRow& row) {
        // Looking up a missing key with [] would insert a null pointer, which the next line would
        // dereference.
        ASSERT_EQ(byInput.count(row.sGif), 1u);
        const Json& file = *byInput[row.sGif];
        ASSERT_EQ(file["result"].sString, "imported") << file["name"].sString;
        // The colour count as the records carry it.
        ToolRun dump = RunTool(m_sDir, {"dump", "--json", file["output"].sString});
        ASSERT_EQ(dump.nExit, 0) << dump.sErr;
        Json records;
        ASSERT_TRUE(ParseJson(dump.sOut, &records));
        ASSERT_GE(records["records"].items.size(), 2u);
        const Json& header = records["records"][1];
        ASSERT_EQ(header["kind"].sString, "BitmapHeaderRecord");
        EXPECT_EQ(header["fields"]["ColorCount"].dNumber, row.nColors);
        EXPECT_EQ(header["fields"]["Width"].dNumber, row.nWidth);
        EXPECT_EQ(header["fields"]["Height"].dNumber, row.nHeight);

        std::string sPng = Path("r.png");
        ToolRun render = RunTool(m_sDir, {"render", file["output"].sString, sPng});
        // The import of an empty picture still has to succeed with the right header; only the
        // render must fail.
        if (row.nWidth == 0 || row.nHeight == 0) {
            EXPECT_EQ(render.nExit, 1);
            EXPECT_TRUE(Contains(render.sErr, "which a PNG cannot hold")) << render.sErr;
            return;
        }
        ASSERT_EQ(render.nExit, 0) << render.sErr;
        PngImage png;
        ASSERT_TRUE(ReadPng(sPng, &png));
        EXPECT_EQ(png.nWidth, static_cast<uint32_t>(row.nWidth));
        EXPECT_EQ(png.nHeight, static_cast<uint32_t>(row.nHeight));
        std::vector<uint8_t> want = ReadFileBytes(row.sIndices);
        if (row.nColors == 0) {
            // No colour table: the host converts to direct colour, each
            // index i a grey of 5-bit level i >> 3.
            EXPECT_EQ(png.nColorType, PNG_COLOR_TYPE_RGB);
            std::vector<uint8_t> grey;
            // Index 200 has level 25, which widens to 25 << 3 | 25 >> 2 = 200 | 6 = 206, written
            // three times for red, green and blue.
            for (uint8_t i : want)
                grey.insert(grey.end(), 3, static_cast<uint8_t>((i >> 3) << 3 | (i >> 3) >> 2));
            EXPECT_TRUE(BytesEqual(png.pixels, grey));
            return;
        }
        EXPECT_EQ(png.nColorType, PNG_COLOR_TYPE_PALETTE);
        EXPECT_TRUE(BytesEqual(png.pixels, want));
        EXPECT_EQ(png.palette.size(), 3u * row.nColors);
        if (row.nTransparent >= 0 && row.nTransparent < row.nColors) {
            // The entries marked are those of the transparent entry's
            // colour, the GIF's transparent index among them.
            const uint8_t* pWant = &png.palette[3 * row.nTransparent];
            ASSERT_GT(png.trns.size(), static_cast<size_t>(row.nTransparent));
            for (int i = 0; i < row.nColors; ++i) {
                bool fSame = png.palette[3 * i] == pWant[0] && png.palette[3 * i + 1] == pWant[1] &&
                             png.palette[3 * i + 2] == pWant[2];
                // A PNG's tRNS list may be shorter than its palette, and entries past its end are
                // opaque. With four colours and three alphas, entry 3 counts as 255.
                uint8_t nAlpha = static_cast<size_t>(i) < png.trns.size() ? png.trns[i] : 255;
                EXPECT_EQ(nAlpha, fSame ? 0 : 255) << "entry " << i;
            }
        } else {
            EXPECT_TRUE(png.trns.empty());
        }
    };
    for (const CorpusRow& row : rows) {
        SCOPED_TRACE(row.sGif);
        check(row);
    }
}

}  // namespace
