// gifimport dump and extract over records files built by hand and by the
// filter: decoded fields, pads, unknown kinds, and files that break.
#include <string>
#include <vector>

#include "testing/gif_writer/gif_writer.h"
#include "tests/support/host_fixture.h"
#include "tests/tools/tool_support.h"

namespace {

// Runs gifimport as a child process over small records files and checks its exit code, its text
// and JSON output and the files it writes. RecordBuilder lays out the input bytes, WriteScratch
// puts them on disk and RunTool brings back what the program printed. BitmapPicture is the shared
// sound input: the dump test checks its layout, the broken-file test damages copies of it, and the
// extract test uses it as a picture with no embedded file. Its offsets stand as plain numbers in
// the dump and broken-file tests, so a change to its layout means changing those as well.
class RecordsTest : public HostTest {};

// A bitmap picture: graphic record at 2, header at 30, transparency at 68,
// one 3 x 1 band at 82 (3 data bytes and the band's own pad byte), a
// 3-colour table at 100 that ends at the odd offset 115.
RecordBuilder BitmapPicture()
{
    RecordBuilder b;
    b.LeadingWord().Graphic().BitmapHeader(3, 1, 3).Transparency(4, 5, 6).Band(1, 3, 0, 1, {0, 1, 2});
    // 6 bytes of signature and Length and 9 of colours give Length 15, so the table runs from 100
    // up to 115. No pad follows it here; a record appended later needs the pad byte first.
    b.ColorTable({1, 2, 3, 4, 5, 6, 7, 8, 9});
    return b;
}

TEST_F(RecordsTest, DumpListsOffsetsKindsFieldsAndPads)
{
    RecordBuilder b = BitmapPicture();
    // The pad lands at 115 and the unknown record at 116. Its Length of 8 covers the 6 header
    // bytes and the 2 bytes of 0xBEEF, which is what lets the dump step over a kind it cannot
    // read.
    b.PadIfOdd().U16(0x1234).U32(8).U16(0xBEEF);  // an unknown kind, skipped
    std::string sRec = WriteScratch("p.rec", b.Bytes());
    ToolRun run = RunTool(m_sDir, {"dump", sRec});
    ASSERT_EQ(run.nExit, 0) << run.sErr;
    // The strings include the column spacing, so a change to the dump's layout fails here even
    // when the values are right.
    for (const char* psz :
         {"leading word 1 at offset 0", "       2  GraphicRecord      sig 0x0099  Length 28",
          "      30  BitmapHeaderRecord sig 0x0095  Length 38: Width 3, Height 1", "ColorCount 3",
          "      68  TransparencyRecord sig 0x00C5  Length 13", "bytes 04050600",
          "      82  BitmapBandRecord   sig 0x00B0  Length 18: Form 1, Width 3",
          "     100  ColorTableRecord   sig 0x0097  Length 15: Colors 3", "010203 040506 070809",
          "     115  pad byte 0x3F", "     116  unknown            sig 0x1234  Length 8 (unknown kind, skipped)"})
        EXPECT_TRUE(Contains(run.sOut, psz)) << psz << "\n" << run.sOut;

    ToolRun json = RunTool(m_sDir, {"dump", "--json", sRec});
    ASSERT_EQ(json.nExit, 0) << json.sErr;
    Json doc;
    ASSERT_TRUE(ParseJson(json.sOut, &doc));
    EXPECT_TRUE(doc["leading_word"].fBool);
    EXPECT_EQ(doc["pictures"].dNumber, 1);
    // Json gives a Null for a missing member too, so this accepts both "error": null and no such
    // member.
    EXPECT_EQ(doc["error"].type, Json::Null);
    const Json& records = doc["records"];
    // Five records, the pad at 115 and the unknown record. The band's own pad byte counts in its
    // Length and gets no entry. This has to be an ASSERT, because Json's indexing below throws
    // past the end.
    ASSERT_EQ(records.items.size(), 7u);
    EXPECT_EQ(records[1]["kind"].sString, "BitmapHeaderRecord");
    EXPECT_EQ(records[1]["offset"].dNumber, 30);
    EXPECT_EQ(records[1]["fields"]["ColorCount"].dNumber, 3);
    // The three colour bytes and the zero byte that Transparency() writes after them.
    EXPECT_EQ(records[2]["bytes"].sString, "04050600");
    EXPECT_EQ(records[3]["fields"]["RowCount"].dNumber, 1);
    EXPECT_EQ(records[4]["colors"][2].sString, "070809");
    EXPECT_EQ(records[5]["kind"].sString, "pad");
    EXPECT_EQ(records[5]["offset"].dNumber, 115);
    EXPECT_EQ(records[6]["kind"].sString, "unknown");
    EXPECT_EQ(records[6]["signature"].dNumber, 0x1234);
}

TEST_F(RecordsTest, DumpStartsAtZeroWithoutTheLeadingWord)
{
    // What an append to an empty existing file leaves: records from 0.
    RecordBuilder b;
    // Two records of 28 bytes put the segment at 56. Its 3 data bytes are padded to 4, and the 10
    // bytes before them bring its Length to 14.
    b.Graphic().ImageHeader(1, 1, 3, 1).Segment({'G', 'I', 'F'});
    ToolRun run = RunTool(m_sDir, {"dump", WriteScratch("a.rec", b.Bytes())});
    ASSERT_EQ(run.nExit, 0) << run.sErr;
    EXPECT_TRUE(Contains(run.sOut, "no leading word")) << run.sOut;
    EXPECT_TRUE(Contains(run.sOut, "       0  GraphicRecord")) << run.sOut;
    EXPECT_TRUE(Contains(run.sOut,
                         "      28  ImageHeaderRecord  sig 0x007D  Length 28: Word6 1, Width 1, Height 1, "
                         "DataSize 3, SegmentCount 1"))
        << run.sOut;
    EXPECT_TRUE(Contains(run.sOut, "      56  ImageSegmentRecord sig 0x007C  Length 14: DataSize 3, PaddedSize 4"))
        << run.sOut;
}

TEST_F(RecordsTest, BrokenFilesAreReportedWithTheOffsetAndExitOne)
{
    std::vector<uint8_t> good = BitmapPicture().Bytes();
    // Gives a copy of good with the Length of the record at nAt replaced. The field follows the
    // 2-byte signature and is stored low byte first, so patched(100, 12) writes 0C 00 00 00 at 102
    // to 105.
    auto patched = [&](size_t nAt, uint32_t dwLength) {
        std::vector<uint8_t> b = good;
        for (int i = 0; i < 4; ++i)
            b[nAt + 2 + i] = static_cast<uint8_t>(dwLength >> (8 * i));
        return b;
    };
    // sErr is matched as a part of the message. The numbers follow from the 115 bytes of good:
    // cutting 2 leaves 13 for the table at 100, cutting at 34 leaves 4 bytes of the header at 30,
    // and a table Length of 12 less its 6 header bytes holds 2 colours, not 3.
    struct Row {
        const char* pszName;
        std::vector<uint8_t> bytes;
        std::string sErr;
    } rows[] = {
        {"cut inside the colour table", std::vector<uint8_t>(good.begin(), good.end() - 2),
         "broken at offset 100: ColorTableRecord of Length 15 runs past the end of the file (13 byte(s) left)"},
        {"cut inside a record header", std::vector<uint8_t>(good.begin(), good.begin() + 34),
         "broken at offset 30: record header cut short: 4 byte(s) left"},
        {"Length below 6", patched(30, 4), "broken at offset 30: BitmapHeaderRecord has Length 4, below 6"},
        {"Length past the end", patched(2, 0x7FFFFFF0u),
         "broken at offset 2: GraphicRecord of Length 2147483632 runs past"},
        {"table disagrees with its count", patched(100, 12),
         "broken at offset 100: ColorTableRecord has Length 12 for 2 entries, but the BitmapHeaderRecord says "
         "ColorCount 3"},
        {"band Length disagrees with its rows", patched(82, 16), "broken at offset 82: BitmapBandRecord has Length 16"},
        {"no pad byte at an odd offset",
         [&] {
             // The byte at 115 is 0x00 where a pad would be 0x3F. The graphic record copied behind
             // it starts at 116, an even offset, so the pad's value is the one thing wrong.
             std::vector<uint8_t> b = good;  // ends at 115, odd
             b.push_back(0x00);
             b.insert(b.end(), good.begin() + 2, good.begin() + 30);
             return b;
         }(),
         "broken at offset 115: byte 0x00 at an odd offset"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        std::string sRec = WriteScratch("b.rec", row.bytes);
        ToolRun run = RunTool(m_sDir, {"dump", sRec});
        EXPECT_EQ(run.nExit, 1);
        EXPECT_TRUE(Contains(run.sErr, row.sErr)) << run.sErr;
        // With --json the error is part of the document, so stdout must still parse although the
        // run fails.
        ToolRun json = RunTool(m_sDir, {"dump", "--json", sRec});
        EXPECT_EQ(json.nExit, 1);
        Json doc;
        ASSERT_TRUE(ParseJson(json.sOut, &doc));
        EXPECT_EQ(doc["error"]["offset"].type, Json::Number);
        // Extract and render refuse the file with the same words.
        ToolRun extract = RunTool(m_sDir, {"extract", sRec, Path("x.gif")});
        EXPECT_EQ(extract.nExit, 1);
        EXPECT_TRUE(Contains(extract.sErr, row.sErr)) << extract.sErr;
        ToolRun render = RunTool(m_sDir, {"render", sRec, Path("x.png")});
        EXPECT_EQ(render.nExit, 1);
        EXPECT_FALSE(FileExists(Path("x.png")));
    }
}

TEST_F(RecordsTest, EmbedThenExtractGivesTheFileBackByteForByte)
{
    // 2 full segments and an odd rest, so the last segment has a pad; the
    // bytes need not be a GIF for the round trip, but are one here.
    std::vector<uint8_t> indices(300 * 200);
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<uint8_t>((i * 7 + i / 300) % 4);
    // 0x81 announces a global table of 4 colours, and a code size of 2 bits covers the indices 0
    // to 3.
    std::vector<uint8_t> gif = GifWriter()
                                   .Header()
                                   .Screen(300, 200, 0x81)
                                   .ColorTable(4)
                                   .Image(0, 0, 300, 200, 0)
                                   .ImageData(indices, 2, LzwOptions{true})
                                   .Trailer()
                                   .Bytes();
    // Inserted ahead of the last byte, so the trailer still ends the file.
    if (gif.size() % 2 == 0)
        gif.insert(gif.end() - 1, 0x00);  // odd size; the byte lands after the image data
    // The size is odd and 20480 is even, so what remains after two segments of 10240 bytes is odd
    // and needs a pad.
    ASSERT_GT(gif.size(), 2u * 10240);
    std::string sGif = WriteScratch("big.gif", gif);
    ToolRun embed = RunTool(m_sDir, {"embed", sGif, Path("e.rec")});
    ASSERT_EQ(embed.nExit, 0) << embed.sErr;
    // A second picture appended, so --index matters.
    std::string sSmall = WriteScratch("small.gif", SimpleGif(2, 1, {3, 0}));
    ASSERT_EQ(RunTool(m_sDir, {"embed", "--append", sSmall, Path("e.rec")}).nExit, 0);

    // Without --index the first picture is taken. The index counts from 0, so 1 below is the
    // appended picture and 2 is already past the end.
    ToolRun extract = RunTool(m_sDir, {"extract", Path("e.rec"), Path("back.gif")});
    ASSERT_EQ(extract.nExit, 0) << extract.sErr;
    EXPECT_TRUE(BytesEqual(ReadFileBytes(Path("back.gif")), gif));
    ASSERT_EQ(RunTool(m_sDir, {"extract", Path("e.rec"), Path("small-back.gif"), "--index", "1"}).nExit, 0);
    EXPECT_TRUE(BytesEqual(ReadFileBytes(Path("small-back.gif")), ReadFileBytes(sSmall)));
    ToolRun none = RunTool(m_sDir, {"extract", Path("e.rec"), Path("n.gif"), "--index", "2"});
    EXPECT_EQ(none.nExit, 1);
    EXPECT_TRUE(Contains(none.sErr, "no picture 2: the file holds 2 picture(s)")) << none.sErr;
}

TEST_F(RecordsTest, ExtractChecksTheImageHeaderAgainstTheSegments)
{
    struct Row {
        const char* pszName;
        std::vector<uint8_t> bytes;
        std::string sErr;
    } rows[] = {
        // What an embedding import that failed in its second segment leaves.
        {"a segment missing", RecordBuilder().LeadingWord().Graphic().ImageHeader(1, 1, 12, 2).Segment({1, 2}).Bytes(),
         "announces 12 byte(s) in 2 segment(s), but 2 byte(s) in 1 segment(s) follow"},
        {"DataSize disagrees", RecordBuilder().LeadingWord().Graphic().ImageHeader(1, 1, 5, 1).Segment({1, 2}).Bytes(),
         "announces 5 byte(s) in 1 segment(s), but 2 byte(s) in 1 segment(s)"},
        {"a bitmap picture", BitmapPicture().Bytes(), "no embedded file"},
        {"no picture at all", RecordBuilder().LeadingWord().Bytes(), "holds no picture"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        ToolRun run = RunTool(m_sDir, {"extract", WriteScratch("x.rec", row.bytes), Path("out.gif")});
        EXPECT_EQ(run.nExit, 1);
        EXPECT_TRUE(Contains(run.sErr, row.sErr)) << run.sErr;
        // The rows share one output name, so a file left by one refused extract would also fail
        // the rows after it.
        EXPECT_FALSE(FileExists(Path("out.gif")));
    }
}

}  // namespace
