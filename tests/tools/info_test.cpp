// gifimport info: the blocks the filter walks, the verdict and where it is
// decided, and that it agrees with the filter's import; the whole file
// behind it (frames, loop count, extensions, the trailer, where a frame's
// data fail); the JSON form against its schema, and no crash on any prefix
// of a GIF.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "giffilter/giffilter.h"
#include "giffilter/velmora/velmora_status.h"
#include "testing/gif_writer/gif_writer.h"
#include "tests/support/host_fixture.h"
#include "tests/tools/tool_support.h"

namespace {

// Builds small GIFs byte by byte, runs the tool's info command on them and compares exit code,
// text report and JSON with offsets worked out from the bytes. Start writes the common opening on
// which the fixed offsets rest; Rows, Application and the writer's chained calls add the blocks
// under test. FileRows pairs such GIFs with their expected results and serves two tests, one for
// the fields and one for the JSON schemas. Loops reuse scratch names under m_sDir, so a file must
// be run before the next one is written.
class InfoTest : public HostTest {};

// Header and screen end at 13, the 4-colour global table at 25.
GifWriter Start()
{
    // The header is 6 bytes and the screen 7. The packed byte 0x81 sets the global table flag with
    // size bits 1, so 2^(1+1) = 4 colours of 3 bytes follow, 12 in all. Offsets written as plain
    // numbers in the tests (25, 33, 39, 42, 52) count from here: another table size would move
    // every one of them.
    GifWriter gif;
    gif.Header().Screen(8, 2, 0x81).ColorTable(4);
    return gif;
}

// Pixels for nRows rows at the screen's width of 8, all of colour index 1. Passing fewer rows than
// the image is high is how the tests make data that end early: Rows(2) in an 8 x 8 image fills 16
// of its 64 pixels.
std::vector<uint8_t> Rows(int nRows)
{
    return std::vector<uint8_t>(8 * static_cast<size_t>(nRows), 1);
}

// An application extension: the 11 bytes of identifier and authentication
// code, then the given sub-blocks.
GifWriter& Application(GifWriter& gif, const std::string& sId, const std::vector<std::vector<uint8_t>>& blocks)
{
    // The identifier is a sub-block of its own, ahead of the caller's, so it counts in the totals
    // that info prints: "XMP DataXMP" with one block of one byte is reported as 2 sub-blocks and
    // 12 bytes.
    std::vector<std::vector<uint8_t>> all = {std::vector<uint8_t>(sId.begin(), sId.end())};
    all.insert(all.end(), blocks.begin(), blocks.end());
    return gif.Extension(0xFF, all);
}

// Entry i of the nColors palette as six lower-case hex digits, the form in which info writes
// colours. It relies on MakePalette giving the same bytes that ColorTable(nColors) puts in the
// file, and i must be below nColors.
std::string Rgb(int nColors, int i)
{
    std::vector<uint8_t> palette = MakePalette(nColors);
    // Six digits and the closing zero take 7 bytes, so nothing is cut.
    char sz[8];
    snprintf(sz, sizeof sz, "%02x%02x%02x", palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]);
    return sz;
}

// nComments comments ("c"), then nFrames frames of 1 x 1 (with
// fGraphicControls each after a graphic control from the second on), then
// the loop count's application extension: past 4096, the lists are cut.
std::vector<uint8_t> LongListsGif(int nComments, int nFrames, bool fGraphicControls)
{
    // The comments come straight after the 25 bytes of Start, 5 bytes each (0x21, 0xFE, length 1,
    // 'c', terminator), so the first image lies at 25 + 5 * nComments.
    GifWriter gif = Start();
    for (int i = 0; i < nComments; ++i)
        gif.Comment("c");
    // The first frame gets no graphic control, so what the filter walks before its image is
    // exactly the nComments comments. With nFrames of 4100 this adds 4099 graphic controls, not
    // 4100.
    for (int i = 0; i < nFrames; ++i) {
        if (i != 0 && fGraphicControls)
            gif.GraphicControl(0x00, 0, 1);
        gif.Image(0, 0, 1, 1, 0x00).ImageData({1}, 2);
    }
    // The loop count stands behind all frames on purpose of the cut: in the lists it is the last
    // extension, so it can be reported only if info keeps it apart from the entries it lists.
    return Application(gif, "NETSCAPE2.0", {{1, 0, 0}}).Trailer().Bytes();
}

TEST_F(InfoTest, VerdictsNameTheOffsetWhereTheyAreDecided)
{
    // Sixteen pixels fill the 8 x 2 image completely, so the first row's import succeeds and its
    // verdict is not clouded by short data.
    std::vector<uint8_t> indices(16, 1);
    struct Row {
        const char* pszName;
        // Offsets in the expected text follow from the block sizes. In the first row the graphic
        // control takes 8 bytes (25 to 32), the comment "hi" 6 (33 to 38), the image descriptor 10
        // (39 to 48) and the local table 12 (49 to 60), which puts the minimum code size at 61.
        // The last row keeps 20 of the 25 opening bytes, so 7 of the colour table's 12 are there.
        std::vector<uint8_t> gif;
        // The exit code follows the filter's status and not whether there was a picture: a GIF
        // with no image gives 0, because the filter returns success for it.
        int nExit;
        std::string sKind;
        // Pieces that must occur somewhere in the text report. Their order and whatever stands
        // between them are not checked.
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
        // The text run and the JSON run read the same scratch file, so the two forms are held to
        // one set of bytes.
        std::string sGif = WriteScratch("i.gif", row.gif);
        ToolRun run = RunTool(m_sDir, {"info", sGif});
        EXPECT_EQ(run.nExit, row.nExit) << run.sOut << run.sErr;
        for (const std::string& s : row.text)
            EXPECT_TRUE(Contains(run.sOut, s)) << s << "\n" << run.sOut;
        ToolRun json = RunTool(m_sDir, {"info", "--json", sGif});
        EXPECT_EQ(json.nExit, row.nExit);
        Json doc;
        // A document that cannot be parsed ends the whole test here, the remaining rows included,
        // since the lookups below would have nothing to read.
        ASSERT_TRUE(ParseJson(json.sOut, &doc));
        EXPECT_EQ(doc["verdict"]["kind"].sString, row.sKind);
        // Both sides are truth values: the status must be zero exactly when the expected exit code
        // is zero, whatever the error number is.
        EXPECT_EQ(doc["filter"]["status"].dNumber == 0, row.nExit == 0);
    }
}

TEST_F(InfoTest, JsonCarriesTheBlocksAndTheImage)
{
    // The file has no trailer, and exit code 0 below shows that the import does not need one. The
    // image starts at column 1 and is 8 wide, so it reaches column 9 of an 8-wide screen and is
    // still imported. The packed byte 0x40 sets interlacing without a local table.
    std::vector<uint8_t> gif =
        Start().GraphicControl(0x01, 2).Image(1, 0, 8, 2, 0x40).ImageData(std::vector<uint8_t>(16, 2), 2).Bytes();
    ToolRun run = RunTool(m_sDir, {"info", "--json", WriteScratch("j.gif", gif)});
    ASSERT_EQ(run.nExit, 0) << run.sErr;
    Json doc;
    ASSERT_TRUE(ParseJson(run.sOut, &doc));
    EXPECT_EQ(doc["screen"]["packed"].dNumber, 0x81);
    EXPECT_EQ(doc["global_table"]["colors"].dNumber, 4);
    // The blocks are those of the filter's walk up to and including the image: the graphic control
    // and the image descriptor.
    ASSERT_EQ(doc["blocks"].items.size(), 2u);
    EXPECT_EQ(doc["blocks"][0]["label"].dNumber, 0xF9);
    EXPECT_TRUE(doc["blocks"][0]["graphic_control"]["transparent_flag"].fBool);
    EXPECT_EQ(doc["blocks"][1]["type"].sString, "image");
    EXPECT_EQ(doc["image"]["left"].dNumber, 1);
    EXPECT_TRUE(doc["image"]["interlaced"].fBool);
    // A table that is not there is written as null, while the colour count below then comes from
    // the global table's 4 entries.
    EXPECT_EQ(doc["image"]["local_table"].type, Json::Null);
    EXPECT_EQ(doc["image"]["lzw_min_code_size"].dNumber, 2);
    EXPECT_EQ(doc["transparent_index"].dNumber, 2);
    EXPECT_EQ(doc["color_count"].dNumber, 4);
}

// Files built to show one part of the whole-file view each: the JSON
// fields it must carry (checked in the row) and lines of the text form.
struct FileRow {
    // Shown as the trace of a failing row, so it should say which part of the file the row is
    // about.
    std::string sName;
    std::vector<uint8_t> gif;
    // Expected from both the text run and the JSON run. It follows the filter's import, which
    // reads the first image only, so a row with damage behind the first frame still expects 0.
    int nExit;
    // Called with the parsed document after FileRows has returned. Lambdas stored here must
    // therefore capture the strings they need by value: a reference to a local of FileRows would
    // dangle.
    std::function<void(const Json&)> check;
    std::vector<std::string> text;
};

std::vector<FileRow> FileRows()
{
    // Each block below builds one GIF and its expectations. The expected offsets are either fixed
    // numbers counted from the 25 bytes of Start or taken from gif.Size() while the file is being
    // built.
    std::vector<FileRow> rows;
    {
        // Application 25..43, graphic control 44..51, frame 0 at 52; the
        // second frame: disposal 3 (0x0C), no transparent flag, an
        // interlaced 4 x 1 with a 2-colour local table; the third without a
        // graphic control.
        GifWriter gif = Start();
        // The packed byte 0x09 has bit 0 set (transparent) and 2 in bits 2 to 4 (disposal
        // "background"); 0x0C has 3 there and bit 0 clear. Frame 0 takes a descriptor of 10 bytes
        // (52 to 61) and 7 bytes of data, so the next graphic control is at 69, frame 1 at 77 and
        // its local table at 87.
        Application(gif, "NETSCAPE2.0", {{1, 0, 0}})
            .GraphicControl(0x09, 3, 10)
            .Image(0, 0, 8, 2, 0x00)
            .ImageData(Rows(2), 2)
            .GraphicControl(0x0C, 0, 25)
            .Image(2, 1, 4, 1, 0xC0)
            .ColorTable(2)
            .ImageData(std::vector<uint8_t>(4, 1), 2)
            .Image(0, 0, 8, 2, 0)
            .ImageData(Rows(2), 2)
            .Trailer();
        rows.push_back({"an animation that loops forever",
                        gif.Bytes(),
                        0,
                        [](const Json& doc) {
                            EXPECT_EQ(doc["imported_frame"].dNumber, 0);
                            EXPECT_EQ(doc["frame_count"].dNumber, 3);
                            // A count of 0 in the file means endless looping, so the JSON carries
                            // the raw number and the "forever" flag side by side.
                            EXPECT_EQ(doc["loop_count"]["count"].dNumber, 0);
                            EXPECT_TRUE(doc["loop_count"]["forever"].fBool);
                            EXPECT_EQ(doc["loop_count"]["offset"].dNumber, 25);
                            const Json& f0 = doc["frames"][0];
                            EXPECT_EQ(f0["offset"].dNumber, 52);
                            // Delays are in hundredths of a second: 10 is printed as 0.10 s in the
                            // text form.
                            EXPECT_EQ(f0["delay"].dNumber, 10);
                            EXPECT_EQ(f0["disposal"].sString, "background");
                            EXPECT_EQ(f0["transparent_index"].dNumber, 3);
                            EXPECT_EQ(f0["filter"].sString, "imported");
                            EXPECT_EQ(f0["decode"]["rows"].dNumber, 2);
                            // Null, and not an empty object, says that a frame's data decoded
                            // without an error.
                            EXPECT_EQ(f0["decode"]["error"].type, Json::Null);
                            const Json& f1 = doc["frames"][1];
                            EXPECT_EQ(f1["left"].dNumber, 2);
                            EXPECT_EQ(f1["top"].dNumber, 1);
                            EXPECT_EQ(f1["width"].dNumber, 4);
                            EXPECT_TRUE(f1["interlaced"].fBool);
                            EXPECT_EQ(f1["local_table"]["colors"].dNumber, 2);
                            EXPECT_EQ(f1["delay"].dNumber, 25);
                            EXPECT_EQ(f1["disposal"].sString, "previous");
                            // The graphic control has the index byte 0 but no transparent flag.
                            // The result must be -1, since 0 would name a real colour.
                            EXPECT_EQ(f1["transparent_index"].dNumber, -1);
                            EXPECT_EQ(f1["filter"].sString, "not reached");
                            // The frame is interlaced but one row high, so its single row is all
                            // there is to decode.
                            EXPECT_EQ(f1["decode"]["rows"].dNumber, 1);
                            // The graphic control before frame 1 is not frame 2's.
                            const Json& f2 = doc["frames"][2];
                            EXPECT_EQ(f2["graphic_control"].type, Json::Null);
                            EXPECT_EQ(f2["delay"].dNumber, 0);
                            EXPECT_EQ(f2["disposal"].sString, "unspecified");
                            // This assertion leaves only the lambda, not the test. It guards the
                            // indexing below it: the three entries are the application extension
                            // and the two graphic controls.
                            ASSERT_EQ(doc["extensions"].items.size(), 3u);
                            // The 11 bytes are split into 8 of identifier and 3 of authentication
                            // code.
                            EXPECT_EQ(doc["extensions"][0]["application"]["identifier"].sString, "NETSCAPE");
                            EXPECT_EQ(doc["extensions"][0]["application"]["auth_code"].sString, "2.0");
                            // Counts frames from 0: the third extension is the graphic control
                            // that stands between frame 0 and frame 1.
                            EXPECT_EQ(doc["extensions"][2]["before_frame"].dNumber, 1);
                            EXPECT_TRUE(doc["structure"]["complete"].fBool);
                        },
                        {"imported frame: 0 of 3 (the filter reads the first image only)",
                         "loop count: 0 (forever), from the application extension \"NETSCAPE2.0\" at offset 25",
                         "frame 0 at offset 52: position 0,0, 8 x 2, not interlaced, local colour table none",
                         "graphic control at offset 44: delay 10 (0.10 s), disposal background (2), transparent "
                         "index 3",
                         "frame 1 at offset 77: position 2,1, 4 x 1, interlaced, local colour table 2 colours at "
                         "offset 87",
                         "disposal previous (3), transparent index none", "  not reached by the filter",
                         "decoded: all 2 row(s)"}});
    }
    {
        // The first application (25..45) announces buffering, not a loop;
        // the loop count comes from the second (46).
        GifWriter gif = Start();
        // The sub-block starts with 2, not 1. Recognising the application by its name alone would
        // take the bytes after it for a loop count. The extension is 14 + 6 + 1 = 21 bytes long,
        // 25 to 45.
        Application(gif, "NETSCAPE2.0", {{2, 0, 0, 0, 0}});
        // After the leading 1 the count is two bytes, low byte first: 3 + 0 * 256 = 3. The
        // extension takes 14 + 4 + 1 = 19 bytes, 46 to 64, which puts the next one at 65.
        Application(gif, "ANIMEXTS1.0", {{1, 3, 0}});
        Application(gif, "XMP DataXMP", {{'x'}});
        gif.Image(0, 0, 8, 2, 0).ImageData(Rows(2), 2).Trailer();
        rows.push_back({"a loop count from the application that carries one",
                        gif.Bytes(),
                        0,
                        [](const Json& doc) {
                            EXPECT_EQ(doc["loop_count"]["count"].dNumber, 3);
                            EXPECT_FALSE(doc["loop_count"]["forever"].fBool);
                            EXPECT_EQ(doc["loop_count"]["application"].sString, "ANIMEXTS1.0");
                            // The first application is listed like the others but has no loop
                            // count of its own, which separates "announces none" from a count of
                            // 0.
                            EXPECT_EQ(doc["extensions"][0]["application"]["loop_count"].type, Json::Null);
                            EXPECT_EQ(doc["extensions"][2]["application"]["identifier"].sString, "XMP Data");
                        },
                        {"loop count: 3, from the application extension \"ANIMEXTS1.0\" at offset 46",
                         "offset 65: application (0xFF), 2 sub-block(s), 12 byte(s): \"XMP Data\" \"XMP\""}});
    }
    {
        // The first part is 6 bytes (a, new line, b, backslash, c, 0xFF), so the comment has 306.
        // That is more than a sub-block can hold and is split into 255 and 51, hence the 2
        // sub-blocks in the text.
        std::string sComment = std::string("a\nb\\c\xFF") + std::string(300, 'x');
        GifWriter gif = Start();
        gif.Comment(sComment).Comment("hi").Trailer();
        // The cut is made at 256 bytes of the comment, before escaping: the 6 leading bytes and
        // 250 of the 300 x. The escaped text is longer than 256 characters because the new line,
        // the backslash and 0xFF are written with more than one.
        const std::string sEscaped = std::string(R"(a\nb\\c\xFF)") + std::string(250, 'x');
        rows.push_back(
            {"comments, one past the cut with bytes to escape",
             gif.Bytes(),
             0,
             [sEscaped](const Json& doc) {
                 // With no image in the file the frame number is null; a 0 would point at a frame
                 // that does not exist.
                 EXPECT_EQ(doc["imported_frame"].type, Json::Null);
                 EXPECT_EQ(doc["frame_count"].dNumber, 0);
                 const Json& c = doc["extensions"][0]["comment"];
                 // The JSON text holds the same escaped form as the text report. The byte 0xFF
                 // could not stand in valid UTF-8 as it is.
                 EXPECT_EQ(c["text"].sString, sEscaped);
                 // The full length before the cut, so a reader can tell how much is left out.
                 EXPECT_EQ(c["length"].dNumber, 306);
                 EXPECT_TRUE(c["cut"].fBool);
                 EXPECT_EQ(doc["extensions"][1]["comment"]["text"].sString, "hi");
                 EXPECT_FALSE(doc["extensions"][1]["comment"]["cut"].fBool);
             },
             {"offset 25: comment (0xFE), 2 sub-block(s), 306 byte(s): \"" + sEscaped + "\" (cut at 256 of 306 bytes)",
              "comment (0xFE), 1 sub-block(s), 2 byte(s): \"hi\"\n"}});
    }
    {
        GifWriter gif = Start();
        // The first sub-block is the 12-byte text grid: left 1, top 2, width 64 and height 16 as
        // two bytes each, low byte first, then the cell size 8 x 16 and the colours 3 and 0. The
        // text starts with the second sub-block; the 17 bytes reported are 12 + 5.
        gif.Extension(0x01, {{1, 0, 2, 0, 64, 0, 16, 0, 8, 16, 3, 0}, {'h', 'e', 'l', 'l', 'o'}})
            .Image(0, 0, 8, 2, 0)
            .ImageData(Rows(2), 2)
            .Trailer();
        rows.push_back({"a plain-text extension",
                        gif.Bytes(),
                        0,
                        [](const Json& doc) {
                            const Json& t = doc["extensions"][0]["plain_text"];
                            EXPECT_EQ(t["left"].dNumber, 1);
                            EXPECT_EQ(t["top"].dNumber, 2);
                            EXPECT_EQ(t["width"].dNumber, 64);
                            EXPECT_EQ(t["cell_height"].dNumber, 16);
                            EXPECT_EQ(t["foreground"].dNumber, 3);
                            EXPECT_EQ(t["text"].sString, "hello");
                            EXPECT_EQ(doc["extensions"][0]["before_frame"].dNumber, 0);
                        },
                        {"offset 25: plain text (0x01), 2 sub-block(s), 17 byte(s), grid 1,2 64 x 16, cells 8 x 16, "
                         "colours 3 on 0: \"hello\""}});
    }
    {
        // The second frame's data hold one row of three: the decoder ends
        // row 1 at the end code (the row kept as row 0 left it, as the filter
        // does) and reads row 2 on into the terminator.
        GifWriter gif = Start();
        gif.Image(0, 0, 8, 2, 0).ImageData(Rows(2), 2).Image(0, 0, 8, 3, 0).ImageData(Rows(1), 2);
        // Taken before the trailer is added, while the last byte written is still the terminator
        // of the second frame's data. One call later the same expression would give the trailer's
        // offset.
        const std::string sTerm = std::to_string(gif.Size() - 1);
        gif.Trailer();
        rows.push_back(
            {"a second frame whose data end early",
             gif.Bytes(),
             0,
             [sTerm](const Json& doc) {
                 EXPECT_EQ(doc["frames"][0]["decode"]["error"].type, Json::Null);
                 const Json& d = doc["frames"][1]["decode"];
                 // Rows 0 and 1 count as decoded although the data hold pixels for row 0 alone.
                 // The failing row number equals the count, since rows are numbered from 0.
                 EXPECT_EQ(d["rows"].dNumber, 2);
                 EXPECT_EQ(d["error"]["row"].dNumber, 2);
                 // JSON numbers are held as doubles, so the offset that is also needed as text is
                 // turned back into one here.
                 EXPECT_EQ(d["error"]["offset"].dNumber, std::stod(sTerm));
                 EXPECT_EQ(d["error"]["reason"].sString, "LZW_READ_ERROR");
             },
             {"decoding fails in row 2 at offset " + sTerm +
                  ": LZW_READ_ERROR: the image data end at the terminator at offset " + sTerm + " before row 2 is full",
              "filter: 0x0000 success"}});
    }
    {
        // A picture of no pixels decodes no code in its rows: whether its
        // data can be read is known only after the last row, where the
        // filter asks too. Cut after the minimum code size byte it fails;
        // the terminator alone is sound.
        GifWriter cut = Start();
        // The descriptor starts at 25 and takes 10 bytes, so the minimum code size is byte 35 and
        // the file ends at 36, before any sub-block length.
        cut.Image(0, 0, 0, 9984, 0).Byte(2);
        const std::string sSize = std::to_string(cut.Size());
        rows.push_back(
            {"a picture of no pixels whose data end early",
             cut.Bytes(),
             1,
             [sSize](const Json& doc) {
                 EXPECT_EQ(doc["filter"]["status"].dNumber, ERR_GIF_BAD_DATA);
                 const Json& d = doc["frames"][0]["decode"];
                 EXPECT_EQ(d["rows"].dNumber, 9984);
                 // The same number as the rows decoded: the error lies one past the last row,
                 // 9983, which is how a failure after the picture is told from one inside it.
                 EXPECT_EQ(d["error"]["row"].dNumber, 9984);
                 EXPECT_EQ(d["error"]["offset"].dNumber, std::stod(sSize));
                 EXPECT_EQ(d["error"]["reason"].sString, "LZW_READ_ERROR");
             },
             {"decoding fails in row 9984 at offset " + sSize + ": LZW_READ_ERROR: the file ends at offset " + sSize +
              " inside the image data of a picture of no pixels (0 x 9984): the read after its last "
              "row fails, as the filter finds"}});
        GifWriter empty = Start();
        // The second byte is the terminator, a sub-block of length 0. It is all that differs from
        // the file above in the image data, and it turns the failure into success.
        empty.Image(0, 0, 0, 9984, 0).Byte(2).Byte(0).Trailer();
        rows.push_back({"a picture of no pixels with the terminator alone",
                        empty.Bytes(),
                        0,
                        [](const Json& doc) {
                            EXPECT_EQ(doc["filter"]["status"].dNumber, 0);
                            EXPECT_EQ(doc["frames"][0]["decode"]["error"].type, Json::Null);
                        },
                        {"  decoded: all 9984 row(s)\n"}});
    }
    {
        // The sub-block's length byte promises bytes the file lacks: the
        // first read of the data fails.
        GifWriter gif = Start();
        gif.Image(0, 0, 8, 2, 0).ImageData(Rows(2), 2);
        // Without a trailer the last three bytes are two bytes of LZW data and the terminator. The
        // length byte stays and still counts the two lost bytes, so the sub-block is incomplete
        // even though some of its data are present.
        std::vector<uint8_t> bytes = gif.Truncated(gif.Size() - 3);
        const std::string sSize = std::to_string(bytes.size());
        rows.push_back({"the first frame cut inside its data",
                        bytes,
                        1,
                        [sSize](const Json& doc) {
                            EXPECT_EQ(doc["filter"]["code"].sString, "0x360F");
                            const Json& e = doc["frames"][0]["decode"]["error"];
                            // Row 0 fails although the first bytes of its codes are in the file:
                            // the sub-block is read as a whole.
                            EXPECT_EQ(e["row"].dNumber, 0);
                            EXPECT_EQ(e["offset"].dNumber, std::stod(sSize));
                            const Json& b = doc["structure"]["break"];
                            EXPECT_EQ(b["block"].sString, "image data");
                            // The block is named by the offset of its image descriptor, 25, and
                            // not by the place where the data start, 35. The offset of the break
                            // itself is the file's end.
                            EXPECT_EQ(b["block_offset"].dNumber, 25);
                            EXPECT_EQ(b["offset"].dNumber, std::stod(sSize));
                        },
                        {"the file ends at offset " + sSize + " inside the image data, in row 0",
                         "structure: breaks at offset " + sSize + ", in the image data at offset 25: the file ends"}});
    }
    {
        // Two rows of data: the third ends at the end code, the fourth
        // fails. Interlaced rows stand in the order 0, 4, 2, 6, 1, ...: the
        // fourth row of the data is raster row 6.
        GifWriter gif = Start();
        // Rows(2) gives 16 of the 64 pixels. Interlacing changes nothing in the decoding, only
        // which raster row each decoded row stands for.
        gif.Image(0, 0, 8, 8, 0x40).ImageData(Rows(2), 2).Trailer();
        rows.push_back({"an interlaced frame that ends in its fourth row",
                        gif.Bytes(),
                        1,
                        [](const Json& doc) {
                            const Json& e = doc["frames"][0]["decode"]["error"];
                            // Numbered in the order of the data: rows 0 and 1 are full, row 2
                            // meets the end code and row 3 has nothing left to read. This is the
                            // first frame, so the import fails too.
                            EXPECT_EQ(e["row"].dNumber, 3);
                            EXPECT_EQ(e["raster_row"].dNumber, 6);
                            EXPECT_EQ(doc["filter"]["code"].sString, "0x360F");
                        },
                        {"before row 3 (raster row 6) is full"}});
    }
    {
        // Clear, 1, then 7 where 6 is the next free entry: the decoder
        // refuses it and the row stops; the end code ends the next row. The
        // filter imports the frame.
        GifWriter gif = Start();
        // Each pair is a code and its width in bits. With a minimum code size of 2 the clear code
        // is 4 and the end code 5, so 6 is the first free entry. After the code 1 the decoder can
        // accept 6 at most.
        gif.Image(0, 0, 8, 2, 0).ImageCodes(2, {{4, 3}, {1, 3}, {7, 3}, {5, 3}}).Trailer();
        rows.push_back({"a code the decoder refuses",
                        gif.Bytes(),
                        0,
                        [](const Json& doc) {
                            const Json& d = doc["frames"][0]["decode"];
                            EXPECT_EQ(d["rows"].dNumber, 2);
                            // At least one: the row that meets the code 7 must be counted, and the
                            // next check pins it to row 0. The frame still counts as decoded, with
                            // no error.
                            EXPECT_GE(d["bad_code_rows"].dNumber, 1);
                            EXPECT_EQ(d["first_bad_code_row"].dNumber, 0);
                            EXPECT_EQ(d["error"].type, Json::Null);
                        },
                        {"LZW_BAD_CODE in ", "the first row 0", "filter: 0x0000 success"}});
    }
    {
        GifWriter gif = Start();
        gif.Image(0, 0, 8, 2, 0).ImageData(Rows(2), 2);
        // The size before the trailer is the trailer's own offset: 25 + 10 + 7 = 42.
        const std::string sTrailer = std::to_string(gif.Size());
        gif.Trailer().Raw({1, 2, 3});
        rows.push_back({"bytes after the trailer",
                        gif.Bytes(),
                        0,
                        [sTrailer](const Json& doc) {
                            EXPECT_EQ(doc["trailer"].dNumber, std::stod(sTrailer));
                            EXPECT_EQ(doc["trailing_bytes"].dNumber, 3);
                            // Bytes behind the trailer are counted but do not make the structure
                            // incomplete.
                            EXPECT_TRUE(doc["structure"]["complete"].fBool);
                        },
                        {"trailer: offset " + sTrailer + ", 3 byte(s) after it", "structure: complete"}});
    }
    {
        GifWriter gif = Start();
        gif.Image(0, 0, 8, 2, 0).ImageData(Rows(2), 2);
        // The stray byte is written next, so the size at this point is its offset.
        const std::string sAt = std::to_string(gif.Size());
        gif.Byte(0x00).Trailer();
        rows.push_back(
            {"a byte that opens no block behind the first frame",
             gif.Bytes(),
             0,
             [sAt](const Json& doc) {
                 // The verdict belongs to the first image and is settled before the stray byte is
                 // met, which is why a broken structure and exit code 0 go together here.
                 EXPECT_EQ(doc["verdict"]["kind"].sString, "image");
                 EXPECT_FALSE(doc["structure"]["complete"].fBool);
                 EXPECT_EQ(doc["structure"]["break"]["offset"].dNumber, std::stod(sAt));
                 // Null because the break lies between blocks. When the file ends inside one, as
                 // in the cut frame above, this names it.
                 EXPECT_EQ(doc["structure"]["break"]["block"].type, Json::Null);
                 // The file does end in a trailer, but the walk stops at the stray byte and never
                 // gets to it.
                 EXPECT_EQ(doc["trailer"].type, Json::Null);
             },
             {"structure: breaks at offset " + sAt + ": byte 0x00 opens no block (0x21, 0x2C or 0x3B expected)"}});
    }
    {
        GifWriter gif = Start();
        // Two walks part ways here: the filter stops at the label 0x02, while the view of the
        // whole file steps over the extension by its sub-block lengths and finds the frame behind
        // it.
        gif.Extension(0x02, {{1, 2}}).Image(0, 0, 8, 2, 0).ImageData(Rows(2), 2).Trailer();
        rows.push_back({"a label the filter refuses before a sound frame",
                        gif.Bytes(),
                        1,
                        [](const Json& doc) {
                            EXPECT_EQ(doc["verdict"]["kind"].sString, "bad-data");
                            EXPECT_EQ(doc["imported_frame"].type, Json::Null);
                            EXPECT_EQ(doc["frame_count"].dNumber, 1);
                            // The frame is listed and decoded without an error, yet marked as not
                            // reached, since the import gave up before it.
                            EXPECT_EQ(doc["frames"][0]["filter"].sString, "not reached");
                            EXPECT_EQ(doc["frames"][0]["decode"]["error"].type, Json::Null);
                            EXPECT_EQ(doc["extensions"][0]["kind"].sString, "unknown");
                        },
                        {"imported frame: none", "offset 25: unknown (0x02), 1 sub-block(s), 2 byte(s)"}});
    }
    {
        GifWriter gif = Start();
        gif.Image(0, 0, 8, 2, 0).ImageData(Rows(2), 2).Image(0, 0, 8, 2, 0);
        const std::string sAt = std::to_string(gif.Size());
        // The minimum code size 12 and a terminator. Codes start one bit wider than this size and
        // GIF limits them to 12 bits, so 11 is the largest that works and 12 would need 13.
        gif.Raw({12, 0}).Trailer();
        rows.push_back({"a minimum code size above 11 in the second frame",
                        gif.Bytes(),
                        0,
                        [sAt](const Json& doc) {
                            const Json& e = doc["frames"][1]["decode"]["error"];
                            EXPECT_EQ(e["reason"].sString, "minimum code size");
                            // The error points at the size byte itself, before any sub-block is
                            // read, and the refused value is still reported below.
                            EXPECT_EQ(e["offset"].dNumber, std::stod(sAt));
                            EXPECT_EQ(doc["frames"][1]["lzw_min_code_size"].dNumber, 12);
                        },
                        {"the LZW minimum code size 12 is above 11"}});
    }
    {
        // 0xF9: global table of 4 colours (bits 0-2: 1), sort flag (bit 3),
        // colour resolution 8 (bits 4-6: 7); background 2; aspect 49 gives
        // (49 + 15) / 64.
        GifWriter gif;
        // The last two arguments are the background index and the aspect byte. The table must have
        // more than 2 entries for the background to be resolved to a colour.
        gif.Header().Screen(8, 2, 0xF9, 2, 49).ColorTable(4).Image(0, 0, 8, 2, 0).ImageData(Rows(2), 2).Trailer();
        rows.push_back({"screen fields decoded",
                        gif.Bytes(),
                        0,
                        [](const Json& doc) {
                            const Json& s = doc["screen"];
                            EXPECT_EQ(s["color_resolution"].dNumber, 8);
                            EXPECT_TRUE(s["sorted"].fBool);
                            EXPECT_EQ(s["background_color"].sString, Rgb(4, 2));
                            // The fraction is given as it is computed, not reduced: 49 + 15 = 64
                            // over 64, a ratio of 1.
                            EXPECT_EQ(s["aspect_ratio"]["numerator"].dNumber, 64);
                            EXPECT_EQ(s["aspect_ratio"]["denominator"].dNumber, 64);
                        },
                        {"colour resolution: 8 bit(s) per primary colour; sort flag: set",
                         "background colour: index 2, #" + Rgb(4, 2), "pixel aspect ratio: 64/64 (1.000"}});
    }
    {
        GifWriter gif;
        // The packed byte 0 means no global table, so the image at offset 13 brings its own. The
        // background index 5 then refers to nothing and its colour is null, though the text still
        // shows the index.
        gif.Header().Screen(8, 2, 0x00, 5, 0).Image(0, 0, 8, 2, 0x81).ColorTable(4).ImageData(Rows(2), 2).Trailer();
        rows.push_back({"no global table, no aspect ratio",
                        gif.Bytes(),
                        0,
                        [](const Json& doc) {
                            EXPECT_EQ(doc["screen"]["background_color"].type, Json::Null);
                            EXPECT_EQ(doc["screen"]["aspect_ratio"].type, Json::Null);
                            // The three resolution bits hold one less than the number of bits, so
                            // 0 stands for 1.
                            EXPECT_EQ(doc["screen"]["color_resolution"].dNumber, 1);
                        },
                        {"background colour: index 5, no global table", "pixel aspect ratio: not given"}});
    }
    return rows;
}

TEST_F(InfoTest, TheWholeFileFramesExtensionsAndBreaks)
{
    // The rows are built anew on this call. The temporary vector lives until the loop ends, so the
    // references to its rows stay valid.
    for (const FileRow& row : FileRows()) {
        SCOPED_TRACE(row.sName);
        std::string sGif = WriteScratch("w.gif", row.gif);
        ToolRun run = RunTool(m_sDir, {"info", sGif});
        EXPECT_EQ(run.nExit, row.nExit) << run.sOut << run.sErr;
        for (const std::string& s : row.text)
            EXPECT_TRUE(Contains(run.sOut, s)) << s << "\n" << run.sOut;
        ToolRun json = RunTool(m_sDir, {"info", "--json", sGif});
        EXPECT_EQ(json.nExit, row.nExit);
        Json doc;
        ASSERT_TRUE(ParseJson(json.sOut, &doc));
        // The document's own version number, expected in the full form whatever the file contains.
        EXPECT_EQ(doc["schema"].dNumber, 1);
        row.check(doc);
    }
}

// A GIF whose structure breaks between two frames: three stray bytes, then
// a comment and a second frame.
std::vector<uint8_t> BrokenBetweenFrames()
{
    // The break is at 42. Read as a descriptor, the 0x2C takes its left edge from the next two
    // bytes, 0x00 and the comment's 0x21, which gives 0x2100 = 8448 on a screen 8 wide. The second
    // frame sits at row 1 and is 1 high, so it does fit the 8 x 2 screen.
    return Start()
        .Image(0, 0, 8, 2, 0)
        .ImageData(Rows(2), 2)
        .Raw({0x99, 0x2C, 0x00})  // a 0x2C whose descriptor would not fit the screen
        .Comment("after")
        .Image(0, 1, 8, 1, 0)
        .ImageData(Rows(1), 2)
        .Trailer()
        .Bytes();
}

// Without --resync the walk stops at a break and says so; with it, it goes
// on at the next block that looks sound, and marks what it finds there.
TEST_F(InfoTest, ResyncGoesOnAfterABreakAndMarksWhatItFinds)
{
    std::vector<uint8_t> gif = BrokenBetweenFrames();
    std::string sGif = WriteScratch("r.gif", gif);
    // Without decoding, the report rests on the walk alone, so the frame counts below cannot
    // depend on the state of the image data.
    ToolRun plain = RunTool(m_sDir, {"info", "--no-decode", sGif});
    EXPECT_TRUE(Contains(plain.sOut, "frames: 1\n")) << plain.sOut;
    EXPECT_TRUE(Contains(plain.sOut, "byte 0x99 opens no block")) << plain.sOut;
    EXPECT_TRUE(Contains(plain.sOut, "walk stops at offset ")) << plain.sOut;
    // The plain report must not even mention the option.
    EXPECT_FALSE(Contains(plain.sOut, "--resync")) << plain.sOut;

    ToolRun resync = RunTool(m_sDir, {"info", "--no-decode", "--resync", sGif});
    EXPECT_TRUE(Contains(resync.sOut, "frames: 2\n")) << resync.sOut;
    EXPECT_TRUE(Contains(resync.sOut, "frame 1 at offset ")) << resync.sOut;
    // The new line behind the mark means that it closes its line.
    EXPECT_TRUE(Contains(resync.sOut, "(found by --resync)\n")) << resync.sOut;
    EXPECT_TRUE(Contains(resync.sOut, "comment (0xFE), 1 sub-block(s), 5 byte(s): \"after\"")) << resync.sOut;
    EXPECT_TRUE(Contains(resync.sOut, "walk resumes at offset ")) << resync.sOut;
    // The walk went on to the end of the file, so the line about stopping must be gone, not
    // printed next to the one about resuming.
    EXPECT_FALSE(Contains(resync.sOut, "walk stops")) << resync.sOut;
    // The break told is the first one; the trailer is found.
    EXPECT_TRUE(Contains(resync.sOut, "byte 0x99 opens no block")) << resync.sOut;
    EXPECT_FALSE(Contains(resync.sOut, "trailer: none")) << resync.sOut;

    ToolRun json = RunTool(m_sDir, {"info", "--json", "--resync", sGif});
    Json doc;
    ASSERT_TRUE(ParseJson(json.sOut, &doc)) << json.sErr;
    ASSERT_EQ(doc["frames"].items.size(), 2u);
    // A frame found before the break does not have the key at all; it is not written as false.
    EXPECT_FALSE(doc["frames"][0].Has("resynced"));
    EXPECT_TRUE(doc["frames"][1]["resynced"].fBool);
    // One entry for each place where the walk took up again. The distance of 3 checked below
    // covers 0x99, 0x2C and 0x00, which puts the restart at 45, on the comment.
    ASSERT_EQ(doc["structure"]["resumed_at"].items.size(), 1u);
    // The stray 0x2C is passed over: its descriptor does not fit the screen.
    EXPECT_EQ(static_cast<size_t>(doc["structure"]["resumed_at"][0].dNumber),
              static_cast<size_t>(doc["structure"]["break"]["offset"].dNumber) + 3);
    // The filter's verdict is the first frame's, whatever the walk after it.
    EXPECT_EQ(json.nExit, 0);
}

TEST_F(InfoTest, ColorsListsTheEntriesOfEveryTable)
{
    GifWriter gif = Start();
    // The local table has 2 colours and the global one 4, so a mix-up of the two tables shows in
    // the sizes as well as in the values.
    gif.Image(0, 0, 8, 2, 0x80).ColorTable(2).ImageData(Rows(2), 2).Trailer();
    std::string sGif = WriteScratch("c.gif", gif.Bytes());
    Json plain;
    ASSERT_TRUE(ParseJson(RunTool(m_sDir, {"info", "--json", sGif}).sOut, &plain));
    // The entries are left out unless asked for; only the table's description is there.
    EXPECT_FALSE(plain["global_table"].Has("entries"));
    ToolRun json = RunTool(m_sDir, {"info", "--json", "--colors", sGif});
    Json doc;
    ASSERT_TRUE(ParseJson(json.sOut, &doc));
    const Json& global = doc["global_table"]["entries"];
    ASSERT_EQ(global.items.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(global[i].sString, Rgb(4, i));
    const Json& local = doc["frames"][0]["local_table"]["entries"];
    ASSERT_EQ(local.items.size(), 2u);
    EXPECT_EQ(local[1].sString, Rgb(2, 1));
    ToolRun text = RunTool(m_sDir, {"info", "--colors", sGif});
    // Several entries share one text line, which starts with the index of its first colour. Both
    // colours of the local table fit on the line for 0.
    EXPECT_TRUE(Contains(text.sOut, "    0: #" + Rgb(2, 0) + " #" + Rgb(2, 1) + "\n")) << text.sOut;
}

// Lines of s, each without its new line.
std::vector<std::string> Lines(const std::string& s)
{
    std::vector<std::string> lines;
    size_t nAt = 0;
    while (nAt < s.size()) {
        size_t nEnd = s.find('\n', nAt);
        if (nEnd == std::string::npos)
            nEnd = s.size();
        lines.push_back(s.substr(nAt, nEnd - nAt));
        nAt = nEnd + 1;
    }
    return lines;
}

// Several files in one run: each file's report in turn (a blank line
// between text reports, one document a line in JSON), the exit code 1 when
// any import fails; --brief one line a file; -q nothing at all. Names keep
// their control bytes escaped in the text and exact in the JSON.
TEST_F(InfoTest, SeveralFilesBriefAndQuiet)
{
    GifWriter good = Start();
    good.Image(0, 0, 8, 2, 0x00).ImageData(Rows(2), 2).Trailer();
    const std::string sGood = WriteScratch("good.gif", good.Bytes());
    const std::string sNot = WriteScratch("not.gif", std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'g', 'i', 'f'});
    // A stray byte after the first image: the filter imports it, the walk
    // breaks at offset 42.
    GifWriter stray = Start();
    stray.Image(0, 0, 8, 2, 0x00).ImageData(Rows(2), 2).Byte(0x00).Trailer();
    // The new line in the name tests the escaping: printed raw it would split a --brief report
    // into two lines.
    const std::string sStray = WriteScratch("stray\n.gif", stray.Bytes());
    // With the image data ending at 42 and the trailer behind them, this is 43.
    const std::string sSize = std::to_string(good.Size());

    ToolRun one = RunTool(m_sDir, {"info", sGood});
    ToolRun both = RunTool(m_sDir, {"info", sGood, sNot});
    EXPECT_EQ(both.nExit, 1);
    // rfind with start 0 can match at the beginning only, so this asks for a prefix: the first
    // file's report exactly as it is alone, one blank line, then the second report. The text "not
    // a gif" is 9 bytes long.
    EXPECT_EQ(both.sOut.rfind(one.sOut + "\nfile: " + sNot + ", 9 bytes\n", 0), 0u) << both.sOut;
    EXPECT_EQ(RunTool(m_sDir, {"info", sGood, sStray}).nExit, 0);
    // After the break the walk reads nothing more, and says how much it
    // leaves; a file that ends inside a block leaves nothing.
    ToolRun strayText = RunTool(m_sDir, {"info", sStray});
    EXPECT_TRUE(Contains(strayText.sOut, "file: " + m_sDir + "/stray\\x0A.gif, ")) << strayText.sOut;
    // The two bytes left are the stray byte at 42 and the trailer. The stray byte itself counts as
    // not read.
    EXPECT_TRUE(Contains(strayText.sOut, "expected)\nwalk stops at offset 42: 2 byte(s) not read\n")) << strayText.sOut;
    // Without its last three bytes the file loses the trailer, the terminator and one byte of LZW
    // data, so it ends inside a sub-block.
    ToolRun cut = RunTool(m_sDir, {"info", WriteScratch("cut.gif", good.Truncated(good.Size() - 3))});
    EXPECT_TRUE(Contains(cut.sOut, "structure: breaks at offset")) << cut.sOut;
    EXPECT_FALSE(Contains(cut.sOut, "walk stops")) << cut.sOut;

    ToolRun brief = RunTool(m_sDir, {"info", "--brief", sGood, sNot, sStray});
    EXPECT_EQ(brief.nExit, 1);
    // The whole output is compared, so an extra line or a changed order of the files fails too.
    // For the text without a signature the offset is 0, where "GIF88a" gave 3: there the signature
    // is right and the version is not.
    EXPECT_EQ(Lines(brief.sOut),
              (std::vector<std::string>{
                  sGood + ": image at offset 25, 0x0000 success, " + sSize + " bytes, 1 frame(s)",
                  sNot + ": not-gif at offset 0, 0x3610 ERR_GIF_NOT_GIF, 9 bytes, 0 frame(s), breaks at offset 0: "
                         "the signature is not \"GIF\"",
                  m_sDir + "/stray\\x0A.gif: image at offset 25, 0x0000 success, " + std::to_string(stray.Size()) +
                      " bytes, 1 frame(s), breaks at offset 42: byte 0x00 opens no block (0x21, 0x2C or 0x3B "
                      "expected)"}));
    // With --no-decode the filter's import is not run, so the status gives way to "filter not
    // run", while the verdict, which comes from the walk, is the same.
    EXPECT_EQ(Lines(RunTool(m_sDir, {"info", "--brief", "--no-decode", sNot}).sOut)[0],
              sNot +
                  ": not-gif at offset 0, filter not run, 9 bytes, 0 frame(s), breaks at offset 0: the signature "
                  "is not \"GIF\"");

    ToolRun briefJson = RunTool(m_sDir, {"info", "--brief", "--json", sGood, sNot, sStray});
    EXPECT_EQ(briefJson.nExit, 1);
    std::vector<std::string> lines = Lines(briefJson.sOut);
    ASSERT_EQ(lines.size(), 3u) << briefJson.sOut;
    Json doc;
    ASSERT_TRUE(ParseJson(lines[1], &doc));
    EXPECT_EQ(doc["file"].sString, sNot);
    // In the brief document the verdict is a plain string and the break stands at the top level.
    // The full document nests them as verdict.kind and structure.break.
    EXPECT_EQ(doc["verdict"].sString, "not-gif");
    EXPECT_EQ(doc["status"].dNumber, ERR_GIF_NOT_GIF);
    EXPECT_EQ(doc["status_name"].sString, "ERR_GIF_NOT_GIF");
    EXPECT_EQ(doc["size"].dNumber, 9);
    EXPECT_EQ(doc["break"]["offset"].dNumber, 0);
    ASSERT_TRUE(ParseJson(lines[2], &doc));
    // The name is compared with its real new line after parsing: JSON has its own escape for it,
    // so nothing is lost.
    EXPECT_EQ(doc["file"].sString, sStray);
    EXPECT_EQ(doc["frame_count"].dNumber, 1);
    EXPECT_EQ(doc["break"]["offset"].dNumber, 42);

    // Several full documents: one a line, each the document of its file.
    ToolRun json = RunTool(m_sDir, {"info", "--json", sGood, sStray});
    lines = Lines(json.sOut);
    ASSERT_EQ(lines.size(), 2u) << json.sOut;
    ASSERT_TRUE(ParseJson(lines[1], &doc));
    EXPECT_EQ(doc["file"].sString, sStray);
    EXPECT_EQ(doc["structure"]["break"]["offset"].dNumber, 42);

    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"info", "-q", sGood}, {"info", "-q", sGood, sNot}, {"info", "-q", "--brief", "--json", sNot}}) {
        ToolRun quiet = RunTool(m_sDir, args);
        // The exit code is all that -q leaves, so it must still tell success from failure. In
        // these three sets of arguments the last file decides: ending in the good one means no bad
        // one was given.
        EXPECT_EQ(quiet.nExit, args.back() == sGood ? 0 : 1);
        // Both streams are joined, so an error message for the bad file would fail the check as
        // well.
        EXPECT_EQ(quiet.sOut + quiet.sErr, "");
    }
}

// Every document info writes, for the files above, with --colors and with
// --no-decode, and for the corpus when it is beside the project, is valid
// against docs/schemas/info.schema.json.
TEST_F(InfoTest, DocumentsMatchTheirSchema)
{
    // Tries the import itself, so a missing interpreter and a missing module both lead to the skip
    // instead of a failure of every document.
    if (system("/usr/bin/python3 -c 'import jsonschema' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no python3 with jsonschema";
    // The generated files in every form; the corpus, when it is there,
    // with --colors, the form that carries the most.
    typedef std::vector<std::string> Extra;
    // A file and the options to run it with. A file appears once for each set of options.
    std::vector<std::pair<std::string, Extra>> runs;
    int n = 0;
    for (const FileRow& row : FileRows()) {
        // The number keeps the names apart. All these files must still exist after this loop,
        // because they are run later and more than once.
        std::string sGif = WriteScratch("s" + std::to_string(n++) + ".gif", row.gif);
        for (const Extra& extra : {Extra{}, Extra{"--colors"}, Extra{"--no-decode"}})
            runs.push_back({sGif, extra});
    }
    // Lists cut, with their counts of more.
    runs.push_back({WriteScratch("long.gif", LongListsGif(4100, 4100, true)), Extra{"--colors"}});
    runs.push_back({WriteScratch("resync.gif", BrokenBetweenFrames()), Extra{"--resync"}});
    const char* pszCorpus = getenv("GIFFILTER_CORPUS_DIR");
    // The environment variable wins over the folder fixed when the tests were built.
    const std::string sCorpus = std::string(pszCorpus != nullptr ? pszCorpus : GIFFILTER_CORPUS_DIR) + "/gifs";
    // A missing corpus gives an empty list and not an error, so the test then covers the generated
    // files alone. Sorting makes the order, and with it the document numbers, the same in each
    // run.
    FILE* pList = popen(("find '" + sCorpus + "' -type f 2>/dev/null | sort").c_str(), "r");
    char szLine[4096];
    while (pList != nullptr && fgets(szLine, sizeof szLine, pList) != nullptr) {
        std::string s(szLine);
        // Drops the new line that fgets keeps. With nothing else on the line, find_last_not_of
        // gives npos, npos + 1 wraps to 0 and the whole string is erased.
        s.erase(s.find_last_not_of('\n') + 1);
        runs.push_back({s, Extra{"--colors"}});
    }
    if (pList != nullptr)
        pclose(pList);
    // Each line of the output is a document: several files give one a
    // line, and --brief --json one a file, against its own schema.
    std::vector<std::string> full;
    std::vector<std::string> brief;
    // Starts again for the documents, whose names begin with d and end in .json, so they do not
    // meet the GIFs named above.
    n = 0;
    // Writes one document to its own file and notes the path in the list for its schema. The
    // counter is captured by reference and shared by both lists, so no two documents get the same
    // name. The parameter pList is the list of paths and hides the stream of that name.
    auto Keep = [&](const std::string& sDocument, std::vector<std::string>* pList) {
        std::string sName = "d" + std::to_string(n++) + ".json";
        pList->push_back(WriteScratch(sName, std::vector<uint8_t>(sDocument.begin(), sDocument.end())));
    };
    std::vector<std::string> several = {"info", "--json"};
    std::vector<std::string> severalBrief = {"info", "--brief", "--json"};
    for (const auto& run : runs) {
        std::vector<std::string> args = {"info", "--json"};
        args.insert(args.end(), run.second.begin(), run.second.end());
        args.push_back(run.first);
        ToolRun tool = RunTool(m_sDir, args);
        // Checks for output and not for the exit code, since many of these files are meant to fail
        // the import and must still give a document.
        ASSERT_FALSE(tool.sOut.empty()) << run.first << tool.sErr;
        Keep(tool.sOut, &full);
        // The vector starts with 2 arguments, so at most 10 files go into the run of several full
        // documents. The brief run below takes them all.
        if (several.size() < 12)
            several.push_back(run.first);
        severalBrief.push_back(run.first);
    }
    // Both runs of several files are split into lines, and args[1] tells the forms apart:
    // "--brief" goes to the brief schema, "--json" to the full one. The third run adds the brief
    // form with the filter not run.
    for (const std::vector<std::string>& args :
         {several, severalBrief, std::vector<std::string>{"info", "--brief", "--json", "--no-decode", several.back()}})
        for (const std::string& sLine : Lines(RunTool(m_sDir, args).sOut))
            Keep(sLine, args[1] == "--brief" ? &brief : &full);
    // One line for each file of the big brief run and one for the single --no-decode run. A
    // document broken over several lines, or a file left out, would change the number.
    EXPECT_EQ(brief.size(), runs.size() + 1);
    for (const auto& check : {std::make_pair(std::string("info.schema.json"), full),
                              std::make_pair(std::string("info-brief.schema.json"), brief)}) {
        SCOPED_TRACE(check.first);
        std::string sList = m_sDir + "/documents.txt";
        FILE* pOut = fopen(sList.c_str(), "w");
        ASSERT_NE(pOut, nullptr);
        // The script splits this list at white space, so the paths in it must contain none.
        for (const std::string& sPath : check.second)
            fprintf(pOut, "%s\n", sPath.c_str());
        // Closing flushes the list to disk. The script started below reads it by name and would
        // otherwise find it short or empty.
        fclose(pOut);
        // The schema is first checked against its own draft, so a faulty one fails instead of
        // accepting anything. iter_errors reports every violation with its path and does not stop
        // at the first. The script stands between single quotes for the shell, so it must not
        // contain one itself.
        const std::string sCommand =
            "/usr/bin/python3 -c '"
            "import json, sys, jsonschema\n"
            "schema = json.load(open(sys.argv[1]))\n"
            "jsonschema.Draft202012Validator.check_schema(schema)\n"
            "v = jsonschema.Draft202012Validator(schema)\n"
            "bad = 0\n"
            "for p in open(sys.argv[2]).read().split():\n"
            "    for e in v.iter_errors(json.load(open(p))):\n"
            "        print(p, list(e.path), e.message); bad += 1\n"
            "sys.exit(1 if bad else 0)' '" GIFFILTER_SOURCE_DIR "/docs/schemas/" +
            check.first + "' '" + sList + "' 2>&1";
        FILE* pCheck = popen(sCommand.c_str(), "r");
        ASSERT_NE(pCheck, nullptr);
        std::string sReport;
        while (fgets(szLine, sizeof szLine, pCheck) != nullptr)
            sReport += szLine;
        // Waits for the script and gives its exit status, 1 when any document failed. A script
        // that broke with an exception counts as a failure too, and its message is in the report
        // because stderr was joined to stdout.
        EXPECT_EQ(pclose(pCheck), 0) << sReport;
        // Keeps the check from passing on a list with next to nothing in it.
        EXPECT_GT(check.second.size(), 1u);
    }
}

TEST_F(InfoTest, EveryPrefixOfAGifGivesAVerdictWithoutCrashing)
{
    // The application extension opens with a sub-block of 2 bytes where 11 are usual, so the code
    // that splits identifier and authentication code meets a short one in each prefix that reaches
    // it.
    GifWriter gif = Start()
                        .GraphicControl(0x01, 1)
                        .Extension(0xFF, {{'A', 'B'}, {1}})
                        .Image(0, 0, 8, 2, 0x80)
                        .ColorTable(2)
                        .ImageData(std::vector<uint8_t>(16, 1), 2)
                        .Trailer();
    // Runs from the empty file to the complete one, both included.
    for (size_t n = 0; n <= gif.Size(); ++n) {
        SCOPED_TRACE(n);
        ToolRun run = RunTool(m_sDir, {"info", "--json", WriteScratch("p.gif", gif.Truncated(n))});
        // The tool's own exit codes are 0 and 1. Which one a prefix gives is left open here; the
        // test below checks that against the filter's status.
        EXPECT_TRUE(run.nExit == 0 || run.nExit == 1) << run.nExit << run.sErr;
        Json doc;
        EXPECT_TRUE(ParseJson(run.sOut, &doc));
    }
}

// The verdict comes from the filter's own walk, so wherever the walk
// decides it names the status the filter's import returns: every prefix of
// a GIF with each kind of block, labels and introducer bytes around the
// accepted ones, and refused headers. Each kind of verdict is met.
TEST_F(InfoTest, VerdictAgreesWithTheFiltersStatus)
{
    std::vector<std::vector<uint8_t>> gifs;
    GifWriter whole = Start()
                          .GraphicControl(0x01, 1)
                          .Comment("hi")
                          .Image(0, 0, 8, 2, 0x80)
                          .ColorTable(2)
                          .ImageData(std::vector<uint8_t>(16, 1), 2)
                          .Trailer();
    // The cuts fall inside every part of the file: header, screen, both colour tables, each
    // extension, the descriptor and the image data.
    for (size_t n = 0; n <= whole.Size(); ++n)
        gifs.push_back(whole.Truncated(n));
    // Labels next to the known ones (0xF9, 0xFE, 0xFF, 0x01) catch a comparison that is off by one
    // or tests a range. The sub-block of 2 bytes is the same for all, so for some labels the
    // content is shorter than usual.
    for (uint8_t bLabel : {0x00, 0x01, 0x02, 0xF8, 0xF9, 0xFA, 0xFE, 0xFF})
        gifs.push_back(Start().Extension(bLabel, {{1, 2}}).Trailer().Bytes());
    // The neighbours of the three introducers 0x21, 0x2C and 0x3B, and the trailer 0x3B itself,
    // which ends the file before any image.
    for (uint8_t b : {0x00, 0x20, 0x22, 0x2B, 0x2D, 0x3A, 0x3B, 0x3C, 0xFF})
        gifs.push_back(Start().Byte(b).Trailer().Bytes());
    for (const char* pszHeader : {"GIF88a", "gif89a", "GIF87a"})
        gifs.push_back(GifWriter().Header(pszHeader).Screen(1, 1, 0).Trailer().Bytes());

    std::set<std::string> kinds;
    for (size_t i = 0; i < gifs.size(); ++i) {
        SCOPED_TRACE(i);
        ToolRun run = RunTool(m_sDir, {"info", "--json", WriteScratch("v.gif", gifs[i])});
        Json doc;
        ASSERT_TRUE(ParseJson(run.sOut, &doc)) << run.sErr;
        const std::string sKind = doc["verdict"]["kind"].sString;
        const Status nStatus = static_cast<Status>(doc["filter"]["status"].dNumber);
        // Collected over all files for the comparison after the loop.
        kinds.insert(sKind);
        if (sKind == "no-image") {
            EXPECT_EQ(nStatus, 0);
        } else if (sKind == "not-gif") {
            EXPECT_EQ(nStatus, ERR_GIF_NOT_GIF);
        } else if (sKind == "bad-data") {
            EXPECT_EQ(nStatus, ERR_GIF_BAD_DATA);
        } else if (sKind == "truncated") {
            // The status for a file that ends early carries a flag besides the error code, so it
            // must be compared with both parts together.
            EXPECT_EQ(nStatus, VM_ERR_END_OF_FILE | STATUS_REPORTED);
        } else {
            // The walk reached the image: the decoding decides.
            EXPECT_EQ(sKind, "image");
            // Reaching the image settles the verdict but not the import: a prefix cut in the image
            // data has the verdict "image" and a failing status.
            EXPECT_TRUE(nStatus == 0 || nStatus == ERR_GIF_BAD_DATA ||
                        nStatus == (VM_ERR_END_OF_FILE | STATUS_REPORTED))
                << nStatus;
        }
        EXPECT_EQ(run.nExit, nStatus == 0 ? 0 : 1);
    }
    // Equality works both ways: a kind that no file produced would leave its branch above
    // untested, and a kind not in the list would be new.
    EXPECT_EQ(kinds, (std::set<std::string>{"image", "no-image", "not-gif", "bad-data", "truncated"}));
}

// Past 4096 frames, extensions or blocks of the filter's walk, the rest
// are counted, not listed, and both forms say how many more; the totals,
// the block that ends the filter's walk and the loop count (from an
// extension past the cut) are still given. At 4096 nothing is cut.
TEST_F(InfoTest, LongListsAreCutAndSayHowManyMore)
{
    struct Row {
        int nComments;
        int nFrames;
        bool fGraphicControls;
        // Worked out from LongListsGif. In the second row 4100 comments, 4099 graphic controls and
        // the application make 8200 extensions, of which 8200 - 4096 = 4104 are not listed. The
        // filter's walk meets only the 4100 comments before the first image, so 4 blocks are left
        // over there.
        unsigned nExtensions, nMoreBlocks, nMoreFrames, nMoreExtensions;
    } rows[] = {
        {4096, 4096, false, 4097, 0, 0, 1},  // the comments and the application
        {4100, 4100, true, 8200, 4, 4, 4104},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.nComments);
        std::string sGif = WriteScratch("long.gif", LongListsGif(row.nComments, row.nFrames, row.fGraphicControls));
        ToolRun json = RunTool(m_sDir, {"info", "--json", sGif});
        ASSERT_EQ(json.nExit, 0) << json.sErr;
        Json doc;
        ASSERT_TRUE(ParseJson(json.sOut, &doc));
        EXPECT_EQ(doc["frame_count"].dNumber, row.nFrames);
        EXPECT_EQ(doc["frames"].items.size(), 4096u);
        // The last frame listed is a full entry with its decoding result, not a shortened one.
        EXPECT_EQ(doc["frames"][4095]["index"].dNumber, 4095);
        EXPECT_EQ(doc["frames"][4095]["decode"]["rows"].dNumber, 1);
        // Both rows have more than 4096 extensions, so this list is cut in both, even in the row
        // whose frames and blocks just fit.
        EXPECT_EQ(doc["extensions"].items.size(), 4096u);
        EXPECT_EQ(doc["blocks"].items.size(), 4097u);  // the image is listed past the cut too
        EXPECT_EQ(doc["blocks"][4096]["type"].sString, "image");
        // The application extension is the last one in the file and not among the 4096 listed
        // here, so the loop count cannot come from the list.
        EXPECT_EQ(doc["loop_count"]["count"].dNumber, 0);
        const std::pair<const char*, unsigned> more[] = {{"more_blocks", row.nMoreBlocks},
                                                         {"more_frames", row.nMoreFrames},
                                                         {"more_extensions", row.nMoreExtensions}};
        for (const auto& m : more) {
            // The count of the rest is left out when it would be 0, so its presence alone says
            // that a list was cut.
            EXPECT_EQ(doc.Has(m.first), m.second != 0) << m.first;
            if (m.second != 0) {
                EXPECT_EQ(doc[m.first].dNumber, m.second) << m.first;
            }
        }

        ToolRun text = RunTool(m_sDir, {"info", sGif});
        ASSERT_EQ(text.nExit, 0) << text.sErr;
        // The image's offset is read from the JSON run, which ties the two forms together. With
        // 4100 comments of 5 bytes it is 25 + 20500 = 20525.
        const std::string sImage =
            "  offset " + std::to_string(static_cast<unsigned>(doc["image"]["offset"].dNumber)) + ": image descriptor";
        EXPECT_TRUE(Contains(text.sOut, "imported frame: 0 of " + std::to_string(row.nFrames) + " "));
        EXPECT_TRUE(Contains(text.sOut, "\nframes: " + std::to_string(row.nFrames) + "\n"));
        EXPECT_TRUE(Contains(text.sOut, "\nextensions: " + std::to_string(row.nExtensions) + "\n"));
        EXPECT_TRUE(Contains(text.sOut, "\nframe 4095 at offset"));
        EXPECT_FALSE(Contains(text.sOut, "\nframe 4096 at offset"));
        EXPECT_TRUE(Contains(text.sOut, "loop count: 0 (forever), from the application extension"));
        const std::string sMore = "... and " + std::to_string(row.nMoreBlocks) + " more extension(s)\n";
        // The line above the image must be the note about the rest if the list was cut, and the
        // last comment's own line if it was not.
        EXPECT_TRUE(Contains(text.sOut, row.nMoreBlocks != 0 ? sMore + sImage : "1 data byte(s)\n" + sImage));
        EXPECT_EQ(Contains(text.sOut, "\n... and 4 more frame(s)\nextensions: "), row.nMoreFrames != 0);
        // Indented by two spaces, unlike the note for the frames: this is the end of the extension
        // list, directly before the trailer line.
        EXPECT_TRUE(Contains(text.sOut,
                             "\n  ... and " + std::to_string(row.nMoreExtensions) + " more extension(s)\ntrailer: "));
        EXPECT_EQ(Contains(text.sOut, "more frame(s)"), row.nMoreFrames != 0);
    }
}

// What info holds does not grow with the file (it held 470 bytes a byte of
// a file dense with extensions): 4 MB of extensions and frames, and a
// 1000 MiB file that is not a GIF (sparse, of which only the first bytes
// are read), under an address-space limit of 256 MiB.
TEST_F(InfoTest, MemoryStaysBoundedWhateverTheFile)
{
#if defined(TOOLS_SANITIZED)
    GTEST_SKIP() << "skipped: the sanitizers reserve more address space than the limit";
#else
    // 268435456 bytes. At 470 bytes held for each byte of the file, the 4 MB built below would
    // need about 1.9 GB.
    const long long nLimit = 256LL << 20;
    GifWriter gif = Start();
    std::vector<uint8_t> comments;
    // An empty comment is the shortest extension there is: 3 bytes, the last of them the
    // terminator. The 700000 of them are 2.1 MB and give the most blocks for the size.
    for (int i = 0; i < 700000; ++i)
        comments.insert(comments.end(), {0x21, 0xFE, 0x00});  // an empty comment
    gif.Raw(comments);
    // Each frame adds 8 bytes of graphic control and a descriptor of 10 before its data, so the
    // frame list and the extension list are both loaded.
    for (int i = 0; i < 90000; ++i)
        gif.GraphicControl(0x00, 0, 1).Image(0, 0, 1, 1, 0x00).ImageData({1}, 2);
    std::string sDense = WriteScratch("dense.gif", gif.Trailer().Bytes());
    for (const char* pszForm : {"", "--json", "--no-decode"}) {
        SCOPED_TRACE(pszForm);
        ToolCall call;
        call.args = {"info", sDense};
        // The empty form stands for no option. It must be left out, as an empty argument would
        // reach the tool as one more name. The option goes in right behind "info".
        if (*pszForm != '\0')
            call.args.insert(call.args.begin() + 1, pszForm);
        call.nAddressLimit = nLimit;
        ToolRun run = RunToolCall(m_sDir, call);
        EXPECT_EQ(run.nExit, 0) << run.sErr;
        // args[1] is the option, or the file's name when there was none, so the comparison picks
        // the JSON wording only for --json. The total must be right although most of the frames
        // are not listed.
        EXPECT_TRUE(Contains(run.sOut, call.args[1] == "--json" ? "\"frame_count\": 90000," : "\nframes: 90000\n"));
    }
    std::string sBig = WriteScratch("big.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    // Makes the file longer without writing to it; the part added reads as zeros. 1000 * 2^20 is
    // the 1048576000 expected below, about four times the address space allowed.
    ASSERT_EQ(truncate(sBig.c_str(), 1000LL << 20), 0);
    ToolCall call;
    call.args = {"info", sBig};
    call.nAddressLimit = nLimit;
    ToolRun run = RunToolCall(m_sDir, call);
    unlink(sBig.c_str());
    EXPECT_EQ(run.nExit, 1);
    // A file that is not a GIF is a finding and not an error of the tool: the report goes to
    // standard output, and only the exit code shows the failure.
    EXPECT_EQ(run.sErr, "");
    EXPECT_TRUE(Contains(run.sOut, "file: " + sBig + ", 1048576000 bytes\n")) << run.sOut;
    EXPECT_TRUE(Contains(run.sOut, "verdict: not-gif at offset 0")) << run.sOut;
#endif
}

// A device named as the input is refused at once (/dev/zero is not read
// for a GiB first); standard input through a pipe, named /dev/stdin or -,
// gives the report its file gives, however far into it the first image
// lies.
TEST_F(InfoTest, DevicesAreRefusedAndPipesReadWhole)
{
    if (access("/dev/zero", R_OK) == 0) {
        ToolCall zero;
        // The device never ends, so a tool that began to read it would not stop by itself. The
        // limit on processor time turns that into a failed check.
        zero.nCpuSeconds = 20;
        for (const char* pszJson : {"--no-decode", "--json"}) {
            zero.args = {"info", pszJson, "/dev/zero"};
            ToolRun run = RunToolCall(m_sDir, zero);
            EXPECT_EQ(run.nExit, 1);
            // The refusal comes before anything is reported, so in the JSON form too there is no
            // half-written document.
            EXPECT_EQ(run.sOut, "");
            EXPECT_EQ(run.sErr.rfind("gifimport: cannot open input /dev/zero: ", 0), 0u) << run.sErr;
            EXPECT_TRUE(Contains(run.sErr, "(0x1E11 VM_ERR_NOT_A_FILE)\n")) << run.sErr;
        }
    }
    // Through cat, so that standard input is a pipe.
    auto ThroughPipe = [&](const std::string& sFile, const std::string& sName) {
        ToolCall call;
        call.sProgram = "/bin/sh";
        call.args = {"-c", "cat \"$1\" | \"$2\" info --no-decode \"$3\"", "sh", sFile, GIFIMPORT_PATH, sName};
        return RunToolCall(m_sDir, call);
    };
    std::vector<uint8_t> bytes = Start().Comment("hi").Image(0, 0, 8, 2, 0).ImageData(Rows(2), 2).Trailer().Bytes();
    // Bytes behind the trailer show whether the pipe was read to its end: a reader that stopped at
    // the trailer could not count them.
    bytes.insert(bytes.end(), {1, 2, 3});
    std::string sGif = WriteScratch("p.gif", bytes);
    ToolRun file = RunTool(m_sDir, {"info", "--no-decode", sGif});
    ToolRun pipe = ThroughPipe(sGif, "/dev/stdin");
    ASSERT_EQ(pipe.nExit, 0) << pipe.sErr;
    ASSERT_EQ(file.nExit, 0) << file.sErr;
    EXPECT_EQ(pipe.sOut.substr(0, pipe.sOut.find('\n')),
              "file: /dev/stdin, " + std::to_string(bytes.size()) + " bytes");
    // Everything from the first new line on must be the same. The first line alone differs, as it
    // carries the name.
    EXPECT_EQ(pipe.sOut.substr(pipe.sOut.find('\n')), file.sOut.substr(file.sOut.find('\n')));
    EXPECT_TRUE(Contains(pipe.sOut, "3 byte(s) after it")) << pipe.sOut;

    GifWriter far = Start();
    // Each comment takes 254 bytes, so the first image lies about 1.27 MB into the stream, many
    // times what a pipe usually holds at once.
    for (int i = 0; i < 5000; ++i)
        far.Comment(std::string(250, 'x'));
    std::string sFar = WriteScratch("far.gif", far.Image(0, 0, 8, 2, 0).ImageData(Rows(2), 2).Trailer().Bytes());
    for (const char* pszName : {"/dev/stdin", "-"}) {
        pipe = ThroughPipe(sFar, pszName);
        EXPECT_EQ(pipe.nExit, 0) << pipe.sErr;
        // The total of all 5000, although the list itself is cut at 4096.
        EXPECT_TRUE(Contains(pipe.sOut, "extensions: 5000\n")) << pipe.sErr;
    }
}

// Without a temporary folder it may write in, info cannot run the filter's
// import: it fails with the line that says so, rather than print a report
// in which the filter "imports" a frame it never saw. --no-decode needs no
// temporary file. (As nobody when the tests run as root.)
TEST_F(InfoTest, ATemporaryFolderThatRefusesFilesFailsTheRun)
{
    std::string sGif = WriteScratch("t.gif", Start().Image(0, 0, 8, 2, 0).ImageData(Rows(2), 2).Trailer().Bytes());
    // The tool may run as another user, who must be able to read the file, or the run would fail
    // for a different reason than the one tested.
    chmod(sGif.c_str(), 0644);
    ASSERT_EQ(mkdir(Path("tmp").c_str(), 0555), 0);
    // The mode given to mkdir is reduced by the umask; chmod sets it exactly. Reading and entering
    // the folder stay allowed, only creating files in it is refused.
    chmod(Path("tmp").c_str(), 0555);
    ToolCall call;
    call.env = {"TMPDIR=" + Path("tmp")};
    // Root is not held back by permission bits, so the refusal would not happen for it. A text
    // returned here is the reason why the run cannot be set up, and the test is then skipped.
    std::string sWhyNot = PrepareRunAsNobody(m_sDir, &call);
    if (!sWhyNot.empty())
        GTEST_SKIP() << sWhyNot;
    for (const char* pszForm : {"", "--json"}) {
        SCOPED_TRACE(pszForm);
        call.args = {"info", sGif};
        if (*pszForm != '\0')
            call.args.insert(call.args.begin() + 1, pszForm);
        ToolRun run = RunToolCall(m_sDir, call);
        EXPECT_EQ(run.nExit, 1);
        // Nothing at all on standard output, in the JSON form as well: a caller gets either a
        // whole report or none.
        EXPECT_EQ(run.sOut, "");
        EXPECT_EQ(run.sErr,
                  "gifimport: cannot create the records file of the filter's import in the temporary folder: "
                  "permission denied (0x1E02 VM_ERR_ACCESS_DENIED)\n");
    }
    // The same user and folder as above, so the success shows that the temporary file is needed
    // for the import and nothing else.
    call.args = {"info", "--no-decode", sGif};
    ToolRun run = RunToolCall(m_sDir, call);
    EXPECT_EQ(run.nExit, 0) << run.sErr;
    // The statement about the first frame comes from the walk, which has reached the image, and so
    // it is made even when the import is not run.
    EXPECT_TRUE(Contains(run.sOut, "the filter imports this frame")) << run.sOut;
}

}  // namespace
