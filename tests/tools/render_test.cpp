// gifimport render: indexed PNGs carrying the recorded colour table and
// indices exactly, the transparent entry, direct colour, picture selection
// and the pictures that cannot be rendered.
#include <string>
#include <vector>

#include "testing/gif_writer/gif_writer.h"
#include "tests/support/host_fixture.h"
#include "tests/tools/tool_support.h"

namespace {

// Checks the render command by running the gifimport program as a child process and reading the
// PNG it leaves behind. The first tests build records files byte by byte, so the exact table,
// bands and error text are known. The later ones write GIFs, import or embed them into a records
// file and render from that, so a picture must survive the round trip. Commands that share a file
// run in sequence, since a render reads what the earlier import wrote.
class RenderTest : public HostTest {};

TEST_F(RenderTest, IndexedPictureKeepsTableAndIndicesAndMarksEveryTransparentEntry)
{
    // Entries 1 and 2 share the transparent colour, which is all the record
    // says: both are marked, and the note counts their pixels.
    // The table has 4 entries, shorter than 256, and is not reordered.
    std::vector<uint8_t> table = {9, 9, 9, 4, 5, 6, 4, 5, 6, 1, 1, 1};
    // Entry 1 sits at positions 2 and 4, entry 2 at 1, 5, 6 and 7, which gives the counts 2 and 4
    // in the expected note.
    std::vector<uint8_t> indices = {3, 2, 1, 0, 1, 2, 2, 2, 3};
    RecordBuilder b;
    b.LeadingWord().Graphic().BitmapHeader(3, 3, 4).Transparency(4, 5, 6);
    // Rows 0 and 1 come in the first band, row 2 in the second. The second band has 3 data bytes,
    // so the builder adds a pad byte 0x3F; the pixel comparison would fail if that byte were taken
    // for an index.
    b.Band(1, 3, 0, 2, {3, 2, 1, 0, 1, 2}).Band(1, 3, 2, 1, {2, 2, 3}).ColorTable(table);
    std::string sRec = WriteScratch("p.rec", b.Bytes());
    ToolRun run = RunTool(m_sDir, {"render", sRec, Path("p.png")});
    ASSERT_EQ(run.nExit, 0) << run.sErr;
    EXPECT_TRUE(Contains(run.sErr,
                         "occurs in 2 palette entries, and the record names a colour, not an entry: all are "
                         "marked transparent, entry 1 (2 pixel(s)), entry 2 (4 pixel(s))\n"))
        << run.sErr;
    PngImage png;
    ASSERT_TRUE(ReadPng(Path("p.png"), &png));
    EXPECT_EQ(png.nColorType, PNG_COLOR_TYPE_PALETTE);
    // Four entries would fit in 2 bits; at 8 bits a row is one byte per pixel, so the pixels
    // compare directly with the indices.
    EXPECT_EQ(png.nBitDepth, 8);
    EXPECT_EQ(png.nWidth, 3u);
    EXPECT_EQ(png.nHeight, 3u);
    EXPECT_TRUE(BytesEqual(png.pixels, indices));
    EXPECT_TRUE(BytesEqual(png.palette, table));
    // The tRNS list ends at the last transparent entry. Entry 3 has no byte in it, which PNG
    // defines as opaque.
    EXPECT_TRUE(BytesEqual(png.trns, {255, 0, 0}));
}

TEST_F(RenderTest, DirectColourGivesAnRgbPicture)
{
    // Words red<<10 | green<<5 | blue, 5 bits each.
    RecordBuilder b;
    // Zero colours makes the builder write a 16-bit header. The words are little-endian: 00 7C is
    // 0x7C00, red 31, and 1F 00 is 0x001F, blue 31; a full 5-bit 31 must come out as 255.
    b.LeadingWord().Graphic().BitmapHeader(2, 1, 0).Band(2, 2, 0, 1, {0x00, 0x7C, 0x1F, 0x00});
    ToolRun run = RunTool(m_sDir, {"render", WriteScratch("d.rec", b.Bytes()), Path("d.png")});
    ASSERT_EQ(run.nExit, 0) << run.sErr;
    PngImage png;
    ASSERT_TRUE(ReadPng(Path("d.png"), &png));
    EXPECT_EQ(png.nColorType, PNG_COLOR_TYPE_RGB);
    EXPECT_TRUE(BytesEqual(png.pixels, {255, 0, 0, 0, 0, 255}));
}

TEST_F(RenderTest, PicturesWithoutAnImageOrWithBrokenBandsAreRefused)
{
    // One refused render: extra holds arguments added after the output path, and sErr is a
    // fragment that must occur in the error output. In the out-of-order case the end row is
    // exclusive: first row 1 plus 1 row reads "rows 1 to 2".
    struct Row {
        const char* pszName;
        std::vector<uint8_t> bytes;
        std::vector<std::string> extra;
        std::string sErr;
    } rows[] = {
        // A bitmap import that met the trailer before any image.
        {"placeholders only",
         RecordBuilder().LeadingWord().Graphic().U16(149).U32(38).Zeros(32).Bytes(),
         {},
         "no image"},
        {"a row missing",
         RecordBuilder()
             .LeadingWord()
             .Graphic()
             .BitmapHeader(2, 2, 2)
             .Band(1, 2, 0, 1, {0, 1})
             .ColorTable({0, 0, 0, 1, 1, 1})
             .Bytes(),
         {},
         "the bands cover 1 of 2 rows"},
        {"rows out of order",
         RecordBuilder()
             .LeadingWord()
             .Graphic()
             .BitmapHeader(2, 2, 2)
             .Band(1, 2, 1, 1, {0, 1})
             .Band(1, 2, 0, 1, {0, 1})
             .ColorTable({0, 0, 0, 1, 1, 1})
             .Bytes(),
         {},
         "covers rows 1 to 2, but row 0 of 2 is due"},
        {"index past the pictures",
         RecordBuilder()
             .LeadingWord()
             .Graphic()
             .BitmapHeader(1, 1, 2)
             .Band(1, 1, 0, 1, {0})
             .ColorTable({0, 0, 0, 1, 1, 1})
             .Bytes(),
         {"--index", "1"},
         "no picture 1: the file holds 1 picture(s)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        std::vector<std::string> args = {"render", WriteScratch("r.rec", row.bytes), Path("r.png")};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        ToolRun run = RunTool(m_sDir, args);
        // Exactly 1 is a refusal by the program itself; a run killed by a signal gives 128 or
        // more, and one that could not start gives -1.
        EXPECT_EQ(run.nExit, 1);
        EXPECT_TRUE(Contains(run.sErr, row.sErr)) << run.sErr;
        // The cases share r.png, so a file left by one would also fail those after it.
        EXPECT_FALSE(FileExists(Path("r.png")));
    }
}

// The pictures below go through the filter and the host's conversion.
std::vector<uint8_t> Raster(int nWidth, int nHeight, int nColors, int nSeed)
{
    std::vector<uint8_t> indices(static_cast<size_t>(nWidth) * nHeight);
    // The i / nWidth term shifts each row, so misplaced rows show. With width 37, 16 colours and
    // seed 0, pixel 37 starts row 1 with (185 + 3) % 16 = 12, where row 0 starts with 0.
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<uint8_t>((i * 5 + i / nWidth * 3 + nSeed) % nColors);
    return indices;
}

TEST_F(RenderTest, BitmapImportRendersBackToTheGifsIndicesAndTable)
{
    std::vector<uint8_t> indices = Raster(37, 21, 16, 0);  // odd width: bands with pads
    // The low three bits of 0x83 hold 3, a global table of 2^4 = 16 colours; flag 0x01 makes entry
    // 5 transparent.
    std::vector<uint8_t> gif = GifWriter()
                                   .Header()
                                   .Screen(37, 21, 0x83)
                                   .ColorTable(16)
                                   .GraphicControl(0x01, 5)
                                   .Image(0, 0, 37, 21, 0)
                                   .ImageData(indices, 4)
                                   .Trailer()
                                   .Bytes();
    ASSERT_EQ(RunTool(m_sDir, {"import", WriteScratch("a.gif", gif), Path("a.rec")}).nExit, 0);
    ToolRun run = RunTool(m_sDir, {"render", Path("a.rec"), Path("a.png")});
    ASSERT_EQ(run.nExit, 0) << run.sErr;
    PngImage png;
    ASSERT_TRUE(ReadPng(Path("a.png"), &png));
    EXPECT_EQ(png.nColorType, PNG_COLOR_TYPE_PALETTE);
    EXPECT_TRUE(BytesEqual(png.pixels, indices));
    EXPECT_TRUE(BytesEqual(png.palette, MakePalette(16)));
    // Six bytes reach just to entry 5, the transparent one; entries 6 to 15 are opaque by
    // omission.
    std::vector<uint8_t> trns(6, 255);
    trns[5] = 0;
    EXPECT_TRUE(BytesEqual(png.trns, trns));
}

TEST_F(RenderTest, IndexPicksAmongAppendedImportsAndEmbeddedPicturesDecode)
{
    std::vector<std::vector<uint8_t>> rasters;
    // The first import starts all.rec, then an embed and another import append to it. Widths 5, 6
    // and 7 and different seeds tell the pictures apart.
    for (int i = 0; i < 3; ++i) {
        rasters.push_back(Raster(5 + i, 3, 4, i));
        std::string sGif = WriteScratch("p" + std::to_string(i) + ".gif", SimpleGif(5 + i, 3, rasters.back()));
        std::vector<std::string> args = {i == 1 ? "embed" : "import"};
        if (i > 0)
            args.push_back("--append");
        args.insert(args.end(), {sGif, Path("all.rec")});
        // Stop at a failed step, because a missing picture would shift the index of those after
        // it.
        ASSERT_EQ(RunTool(m_sDir, args).nExit, 0) << i;
    }
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        std::string sPng = Path("p" + std::to_string(i) + ".png");
        ToolRun run = RunTool(m_sDir, {"render", Path("all.rec"), sPng, "--index", std::to_string(i)});
        ASSERT_EQ(run.nExit, 0) << run.sErr;
        // A new PngImage for each turn, since ReadPng appends to the palette it is given.
        PngImage png;
        ASSERT_TRUE(ReadPng(sPng, &png));
        EXPECT_EQ(png.nWidth, 5u + i);
        EXPECT_TRUE(BytesEqual(png.pixels, rasters[i]));
    }
    // Indices count from 0, so 3 is the first one past three pictures.
    ToolRun past = RunTool(m_sDir, {"render", Path("all.rec"), Path("x.png"), "--index", "3"});
    EXPECT_EQ(past.nExit, 1);
    EXPECT_TRUE(Contains(past.sErr, "the file holds 3 picture(s)")) << past.sErr;
}

TEST_F(RenderTest, TrailerOnlyGifSaysNoImage)
{
    std::string sGif = WriteScratch("t.gif", GifWriter().Header().Screen(4, 4, 0x80).ColorTable(2).Trailer().Bytes());
    ToolRun import = RunTool(m_sDir, {"import", sGif, Path("t.rec")});
    // An import without an image still succeeds and reports it on standard output; only the render
    // fails.
    ASSERT_EQ(import.nExit, 0);
    EXPECT_TRUE(Contains(import.sOut, "no image: the GIF reached its trailer")) << import.sOut;
    ToolRun run = RunTool(m_sDir, {"render", Path("t.rec"), Path("t.png")});
    EXPECT_EQ(run.nExit, 1);
    EXPECT_TRUE(Contains(run.sErr, "no image")) << run.sErr;
    EXPECT_FALSE(FileExists(Path("t.png")));
}

}  // namespace
