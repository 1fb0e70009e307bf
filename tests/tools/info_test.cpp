// gifimport info: the blocks the filter walks, the verdict and where it is
// decided, the JSON form, and no crash on any prefix of a GIF.
#include <string>
#include <vector>

#include "testing/gif_writer/gif_writer.h"
#include "tests/support/host_fixture.h"
#include "tests/tools/tool_support.h"

namespace {

class InfoTest : public HostTest {};

// Header and screen end at 13, the 4-colour global table at 25.
GifWriter Start()
{
    GifWriter gif;
    gif.Header().Screen(8, 2, 0x81).ColorTable(4);
    return gif;
}

TEST_F(InfoTest, VerdictsNameTheOffsetWhereTheyAreDecided)
{
    std::vector<uint8_t> indices(16, 1);
    struct Row {
        const char* pszName;
        std::vector<uint8_t> gif;
        int nExit;
        std::string sKind;
        std::vector<std::string> text;
    } rows[] = {
        {"an image after extensions",
         Start()
             .GraphicControl(0x09, 3)
             .Comment("hi")
             .Image(0, 0, 8, 2, 0xC1)
             .ColorTable(4)
             .ImageData(indices, 2)
             .Trailer()
             .Bytes(),
         0,
         "image",
         {"header: \"GIF89a\"", "logical screen: 8 x 2, packed 0x81", "global colour table: 4 colours at offset 13",
          "offset 25: extension 0xF9 (graphic control), 1 data sub-block(s), 4 data byte(s); packed 0x09 "
          "(transparent flag 1, disposal 2), delay 0, index 3",
          "offset 33: extension 0xFE (comment), 1 data sub-block(s), 2 data byte(s)",
          "offset 39: image descriptor: position 0,0, 8 x 2, packed 0xC1, local colour table 4 colours, interlaced",
          "offset 61: LZW minimum code size 2", "colour table in use: local, 4 colours", "transparent index: 3",
          "verdict: image at offset 39", "filter: 0x0000 success"}},
        {"an extension the filter rejects",
         Start().Extension(0x02, {{1, 2}}).Trailer().Bytes(),
         1,
         "bad-data",
         {"verdict: bad-data at offset 25: extension label 0x02 at offset 25 is not one the filter accepts: "
          "ERR_GIF_BAD_DATA",
          "filter: 0x360F ERR_GIF_BAD_DATA"}},
        {"no block introducer", Start().Byte(0x00).Bytes(), 1, "bad-data", {"byte 0x00 at offset 25 opens no block"}},
        {"the trailer first",
         Start().Trailer().Bytes(),
         0,
         "no-image",
         {"verdict: no-image at offset 25: the trailer at offset 25 comes before any image", "filter: 0x0000 success"}},
        {"not a GIF",
         GifWriter().Header("GIF88a").Screen(1, 1, 0).Trailer().Bytes(),
         1,
         "not-gif",
         {"verdict: not-gif at offset 3", "filter: 0x3610 ERR_GIF_NOT_GIF"}},
        {"cut in the global table",
         Start().Truncated(20),
         1,
         "truncated",
         {"the file ends at offset 20 inside the global colour table (due at offset 13)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        std::string sGif = WriteScratch("i.gif", row.gif);
        ToolRun run = RunTool(m_sDir, {"info", sGif});
        EXPECT_EQ(run.nExit, row.nExit) << run.sOut << run.sErr;
        for (const std::string& s : row.text)
            EXPECT_TRUE(Contains(run.sOut, s)) << s << "\n" << run.sOut;
        ToolRun json = RunTool(m_sDir, {"info", "--json", sGif});
        EXPECT_EQ(json.nExit, row.nExit);
        Json doc;
        ASSERT_TRUE(ParseJson(json.sOut, &doc));
        EXPECT_EQ(doc["verdict"]["kind"].sString, row.sKind);
        EXPECT_EQ(doc["filter"]["status"].dNumber == 0, row.nExit == 0);
    }
}

TEST_F(InfoTest, JsonCarriesTheBlocksAndTheImage)
{
    std::vector<uint8_t> gif =
        Start().GraphicControl(0x01, 2).Image(1, 0, 8, 2, 0x40).ImageData(std::vector<uint8_t>(16, 2), 2).Bytes();
    ToolRun run = RunTool(m_sDir, {"info", "--json", WriteScratch("j.gif", gif)});
    ASSERT_EQ(run.nExit, 0) << run.sErr;
    Json doc;
    ASSERT_TRUE(ParseJson(run.sOut, &doc));
    EXPECT_EQ(doc["screen"]["packed"].dNumber, 0x81);
    EXPECT_EQ(doc["global_table"]["colors"].dNumber, 4);
    ASSERT_EQ(doc["blocks"].items.size(), 2u);
    EXPECT_EQ(doc["blocks"][0]["label"].dNumber, 0xF9);
    EXPECT_TRUE(doc["blocks"][0]["graphic_control"]["transparent_flag"].fBool);
    EXPECT_EQ(doc["blocks"][1]["type"].sString, "image");
    EXPECT_EQ(doc["image"]["left"].dNumber, 1);
    EXPECT_TRUE(doc["image"]["interlaced"].fBool);
    EXPECT_EQ(doc["image"]["local_table"].type, Json::Null);
    EXPECT_EQ(doc["image"]["lzw_min_code_size"].dNumber, 2);
    EXPECT_EQ(doc["transparent_index"].dNumber, 2);
    EXPECT_EQ(doc["color_count"].dNumber, 4);
}

TEST_F(InfoTest, EveryPrefixOfAGifGivesAVerdictWithoutCrashing)
{
    GifWriter gif = Start()
                        .GraphicControl(0x01, 1)
                        .Extension(0xFF, {{'A', 'B'}, {1}})
                        .Image(0, 0, 8, 2, 0x80)
                        .ColorTable(2)
                        .ImageData(std::vector<uint8_t>(16, 1), 2)
                        .Trailer();
    for (size_t n = 0; n <= gif.Size(); ++n) {
        SCOPED_TRACE(n);
        ToolRun run = RunTool(m_sDir, {"info", "--json", WriteScratch("p.gif", gif.Truncated(n))});
        EXPECT_TRUE(run.nExit == 0 || run.nExit == 1) << run.nExit << run.sErr;
        Json doc;
        EXPECT_TRUE(ParseJson(run.sOut, &doc));
    }
}

}  // namespace
