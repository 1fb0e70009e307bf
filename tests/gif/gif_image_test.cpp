// What the walk hands on, seen in the output of whole imports: the
// transparent index, the colour table in use, the image's own size and
// interlacing, and that nothing after the first image is read.
#include "records/record_kinds.h"
#include "tests/gif/gif_fixture.h"

namespace {

using GifImage = GifTest;

struct Record {
    uint16_t nSignature;
    std::vector<uint8_t> bytes;  // the whole record, Length bytes
};

// Reads nBytes bytes, least significant first, by going from the last byte down: 153, 0 gives 153.
// The at() call throws past the end of the data, which fails the test instead of reading foreign
// memory.
uint32_t Le(const std::vector<uint8_t>& v, size_t nAt, int nBytes)
{
    uint32_t n = 0;
    for (int i = nBytes - 1; i >= 0; --i)
        n = (n << 8) | v.at(nAt + i);
    return n;
}

// The records of a new output file, behind its leading word; each starts at
// an even offset.
std::vector<Record> Records(const std::vector<uint8_t>& output)
{
    std::vector<Record> records;
    size_t nAt = 2;
    // A record starts with a 2-byte signature and a 4-byte length; fewer than 6 remaining bytes
    // cannot hold that and end the walk.
    while (nAt + 6 <= output.size()) {
        const uint32_t nLength = Le(output, nAt + 2, 4);
        // The length includes the 6-byte head. A length of 0 would keep the loop at the same
        // offset for good, and one beyond the output would form iterators past its end.
        if (nLength < 6 || nAt + nLength > output.size()) {
            ADD_FAILURE() << "record at " << nAt << " of length " << nLength;
            break;
        }
        records.push_back({static_cast<uint16_t>(Le(output, nAt, 2)),
                           std::vector<uint8_t>(output.begin() + nAt, output.begin() + nAt + nLength)});
        // An odd length is followed by one fill byte that the length does not count: a record of
        // 13 bytes moves the offset by 14.
        nAt += nLength + (nLength & 1);
    }
    return records;
}

// Returns the first match or null. The pointer refers into the caller's vector and is valid only
// while that vector lives unchanged.
const Record* Find(const std::vector<Record>& records, uint16_t nSignature)
{
    for (const Record& r : records)
        if (r.nSignature == nSignature)
            return &r;
    return nullptr;
}

// The indices the conversion received: the data of the bitmap bands (8-bit
// form), top to bottom.
constexpr uint16_t SIG_BITMAP_BAND = 0x00B0;
// Joins the data of all bands in file order. The data starts at byte 14 of a record, and its size
// is the product of the words at bytes 8 and 12. Records with other signatures add nothing, so
// output without such bands gives an empty result.
std::vector<uint8_t> Pixels(const std::vector<Record>& records)
{
    std::vector<uint8_t> pixels;
    for (const Record& r : records) {
        if (r.nSignature != SIG_BITMAP_BAND)
            continue;
        const size_t nData = Le(r.bytes, 8, 2) * Le(r.bytes, 12, 2);
        pixels.insert(pixels.end(), r.bytes.begin() + 14, r.bytes.begin() + 14 + nData);
    }
    return pixels;
}

// Four colours, unlike those of MakePalette.
const std::vector<uint8_t> GLOBAL4 = {10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42};

TEST_F(GifImage, TransparentIndexFromTheLastGraphicControlBeforeTheImage)
{
    struct Row {
        const char* name;
        GifWriter before;  // extensions before the image
        GifWriter after;   // blocks after the image data
        int nWant;         // -1: no transparency record
    };
    const std::vector<Row> rows = {
        {"none", {}, {}, -1},
        {"index 2", GifWriter().GraphicControl(0x01, 2), {}, 2},
        {"flag clear", GifWriter().GraphicControl(0x00, 2), {}, -1},
        {"index 0", GifWriter().GraphicControl(0x09, 0), {}, 0},
        {"two: the later", GifWriter().GraphicControl(0x01, 2).GraphicControl(0x01, 3), {}, 3},
        {"two: a later clear", GifWriter().GraphicControl(0x01, 2).GraphicControl(0x00, 3), {}, -1},
        {"short after full", GifWriter().GraphicControl(0x01, 2).Extension(0xF9, {{0x01, 0, 0}}), {}, -1},
        {"one after the image changes nothing", GifWriter().GraphicControl(0x01, 2),
         GifWriter().GraphicControl(0x01, 3), 2},
        {"only after the image", {}, GifWriter().GraphicControl(0x01, 3), -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResetHost();
        GifWriter w;
        // Screen byte 0x81 announces 2 << 1 = 4 colours, the 12 bytes of GLOBAL4. An empty writer
        // in the row adds no bytes, so the image then follows the table directly.
        w.Header("GIF89a").Screen(2, 2, 0x81).ColorTable(GLOBAL4).Raw(row.before.Bytes());
        w.Image(0, 0, 2, 2, 0x00).ImageData({0, 1, 2, 3}, 2).Raw(row.after.Bytes()).Trailer();
        std::vector<uint8_t> output;
        ASSERT_EQ(Import(w.Bytes(), &output), 0);
        const std::vector<Record> records = Records(output);
        const Record* pTransparency = Find(records, SIG_TRANSPARENCY);
        if (row.nWant < 0) {
            EXPECT_EQ(pTransparency, nullptr);
            continue;
        }
        ASSERT_NE(pTransparency, nullptr);
        // The record is checked by colour, not by index: its bytes 10 to 12 must equal the table
        // entry. For index 2 that is GLOBAL4 from offset 6, which is 30, 31, 32.
        const std::vector<uint8_t> rgb(pTransparency->bytes.begin() + 10, pTransparency->bytes.begin() + 13);
        EXPECT_TRUE(BytesEqual(
            rgb, std::vector<uint8_t>(GLOBAL4.begin() + 3 * row.nWant, GLOBAL4.begin() + 3 * row.nWant + 3)));
    }
}

TEST_F(GifImage, ColorTableInUse)
{
    struct Row {
        const char* name;
        uint8_t bScreenPacked;
        uint8_t bImagePacked;
        std::vector<uint8_t> wantTable;
    };
    // GLOBAL4 and the generated palettes differ, so the table record shows which of the two was
    // used. Image byte 0x07 has size bits but no bit 7, so it brings no local table and the global
    // one stays.
    const std::vector<Row> rows = {
        {"global only", 0x81, 0x00, GLOBAL4},
        {"0x07 keeps the global table", 0x81, 0x07, GLOBAL4},
        {"0x87 replaces it with 256 colours", 0x81, 0x87, MakePalette(256)},
        {"local without a global table", 0x00, 0x81, MakePalette(4)},
        {"no table at all", 0x00, 0x00, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResetHost();
        GifWriter w;
        w.Header("GIF87a").Screen(2, 2, row.bScreenPacked);
        if (row.bScreenPacked & 0x80)
            w.ColorTable(GLOBAL4);
        w.Image(0, 0, 2, 2, row.bImagePacked);
        // The table must be written exactly when bit 7 announces it, and at the announced size;
        // otherwise the image data would start at the wrong byte.
        if (row.bImagePacked & 0x80)
            w.ColorTable(2 << (row.bImagePacked & 7));
        w.ImageData({0, 1, 2, 3}, 2).Trailer();
        std::vector<uint8_t> output;
        ASSERT_EQ(Import(w.Bytes(), &output), 0);
        const std::vector<Record> records = Records(output);
        // The bitmap header is the second record, behind the graphic record, so index 1 must exist
        // before it is used.
        ASSERT_GE(records.size(), 2u);
        // ColorCount of the rewritten bitmap header.
        EXPECT_EQ(Le(records[1].bytes, 34, 2), row.wantTable.size() / 3);
        const Record* pTable = Find(records, SIG_COLOR_TABLE);
        if (row.wantTable.empty() && pTable == nullptr)
            continue;  // no table: a table record may be left out
        ASSERT_NE(pTable, nullptr);
        // The colours follow the 6-byte record head and run to the record's end, so surplus
        // entries fail as well as wrong ones.
        EXPECT_TRUE(BytesEqual(std::vector<uint8_t>(pTable->bytes.begin() + 6, pTable->bytes.end()), row.wantTable));
    }
}

TEST_F(GifImage, ImageAtItsOwnSizeAndRowOrder)
{
    std::vector<uint8_t> raster(3 * 10);
    for (size_t i = 0; i < raster.size(); ++i)
        raster[i] = static_cast<uint8_t>((i / 3 + i) % 4);
    struct Row {
        const char* name;
        uint16_t nScreenWidth, nScreenHeight, nLeft, nTop;
        uint8_t bPacked;
        std::vector<uint8_t> data;
    };
    // The screen size and the position vary while the image stays 3 by 10. Neither a 0 x 0 screen
    // nor a place at 500, 700 outside a 1 x 1 screen may change the size in the bitmap header or
    // cut off pixels.
    const std::vector<Row> rows = {
        {"inside the screen", 3, 10, 0, 0, 0x00, raster},
        {"screen 0 x 0", 0, 0, 0, 0, 0x00, raster},
        {"larger than the screen, placed outside it", 1, 1, 500, 700, 0x00, raster},
        {"interlaced", 3, 10, 0, 0, 0x40, InterlaceRaster(raster, 3, 10)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResetHost();
        GifWriter w;
        w.Header().Screen(row.nScreenWidth, row.nScreenHeight, 0x81).ColorTable(GLOBAL4);
        w.Image(row.nLeft, row.nTop, 3, 10, row.bPacked).ImageData(row.data, 2).Trailer();
        std::vector<uint8_t> output;
        ASSERT_EQ(Import(w.Bytes(), &output), 0);
        const std::vector<Record> records = Records(output);
        ASSERT_GE(records.size(), 2u);
        EXPECT_EQ(Le(records[1].bytes, 22, 2), 3u);   // bitmap header Width
        EXPECT_EQ(Le(records[1].bytes, 24, 2), 10u);  // Height
        EXPECT_TRUE(BytesEqual(Pixels(records), raster));
    }
}

TEST_F(GifImage, NothingAfterTheFirstImageIsRead)
{
    const std::vector<uint8_t> pixels = {0, 1, 2, 3};
    GifWriter image;
    // Ends right after the image data, without a trailer, so each row decides what follows.
    image.Header().Screen(2, 2, 0x81).ColorTable(GLOBAL4).Image(0, 0, 2, 2, 0x00).ImageData(pixels, 2);
    struct Row {
        const char* name;
        std::vector<uint8_t> after;
    };
    // Before an image, several of these endings would fail: 0x00 is no introducer, extension label
    // 0x02 is refused, and a missing trailer is an early end of file. After the image the import
    // must still return 0.
    const std::vector<Row> rows = {
        {"the trailer", {0x3B}},
        {"nothing: the file ends after the data", {}},
        {"a byte no block starts with", {0x00, 0x00}},
        {"a refused extension", {0x21, 0x02, 0x00, 0x3B}},
        {"a second image", GifWriter().Image(0, 0, 1, 1, 0x00).ImageCodes(2, {{4, 3}, {7, 3}}).Trailer().Bytes()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResetHost();
        // Raw appends to the writer, so each row starts from its own copy of the common image.
        GifWriter w = image;
        std::vector<uint8_t> output;
        EXPECT_EQ(Import(w.Raw(row.after).Bytes(), &output), 0);
        // Bands of a second image would add to the collected pixels, so equality also shows that
        // only the first image was converted.
        EXPECT_TRUE(BytesEqual(Pixels(Records(output)), pixels));
    }
}

}  // namespace
