// The test GIF writer: exact bytes where they are small enough to explain,
// and its LZW output checked against a small reference decoder written
// here, independently of the writer's encoder.
#include "testing/gif_writer/gif_writer.h"

#include <random>

#include <gtest/gtest.h>

#include "tests/support/byte_compare.h"

namespace {

// What RefDecode found. fOk and fEnd are independent: data that simply runs out leaves fOk true
// and fEnd false, which is how the row without an end code passes.
struct RefDecoded {
    bool fOk = true;  // false: a code no decoder could accept
    bool fEnd = false;
    std::vector<uint8_t> pixels;
    int nClears = 0;
    int nMaxWidth = 0;
    int nCodesAgainstFullTable = 0;  // codes read while the table held 4096 entries
};

// Decodes image data sub-blocks (after the minimum code size byte) the
// textbook way: strings in a table, widths growing when the next free code
// reaches 1 << width.
RefDecoded RefDecode(const std::vector<uint8_t>& subBlocks, int nMinCodeSize)
{
    std::vector<uint8_t> data;
    // Each length byte is dropped and the bytes it counts are joined up. A zero length or the end
    // of the vector stops the walk, so data without a terminator works too, but every block must
    // be whole.
    for (size_t i = 0; i < subBlocks.size() && subBlocks[i] != 0; i += subBlocks[i] + 1)
        data.insert(data.end(), subBlocks.begin() + i + 1, subBlocks.begin() + i + 1 + subBlocks[i]);

    RefDecoded r;
    const int nClear = 1 << nMinCodeSize;
    std::vector<std::vector<uint8_t>> table;
    int nWidth = 0;
    int nPrev = -1;
    auto reset = [&] {
        // The two extra entries stay empty and hold the places of the clear and end codes, so the
        // first string added gets code nClear + 2, which is 6 for a minimum code size of 2.
        table.assign(nClear + 2, {});
        for (int i = 0; i < nClear; ++i)
            table[i] = {static_cast<uint8_t>(i)};
        nWidth = nMinCodeSize + 1;
        // With no previous code, the first code after a clear adds nothing to the table.
        nPrev = -1;
    };
    reset();
    size_t nBit = 0;
    // Stops when fewer bits are left than one code needs. The last byte has at most 7 padding
    // bits, so at widths of 8 or more they cannot be taken for another code when no end code
    // precedes them.
    while (nBit + nWidth <= data.size() * 8) {
        int nCode = 0;
        // Bit 0 of the stream is the lowest bit of the first byte. With 3-bit codes, 0x44 0x01
        // gives 4, then 0, then 5, whose top bit comes from the second byte.
        for (int b = 0; b < nWidth; ++b, ++nBit)
            nCode |= ((data[nBit / 8] >> (nBit % 8)) & 1) << b;
        r.nMaxWidth = std::max(r.nMaxWidth, nWidth);
        if (nCode == nClear) {
            ++r.nClears;
            reset();
            continue;
        }
        if (nCode == nClear + 1) {
            r.fEnd = true;
            break;
        }
        // The code that the string added in this step will get, taken before the table grows.
        const int nNext = static_cast<int>(table.size());
        std::vector<uint8_t> entry;
        if (nCode < nNext && !table[nCode].empty()) {
            entry = table[nCode];
        } else if (nCode == nNext && nPrev >= 0) {
            // The code names the very string this step is about to add, so it must be the previous
            // string plus its own first pixel. At size 2, pixels 3, 3, 3 can arrive as codes 3 and
            // 6: 6 is not in the table yet and stands for 3, 3.
            entry = table[nPrev];
            entry.push_back(table[nPrev][0]);
        } else {
            // Either the code is beyond the next free one, or it is the next free one right after
            // a clear, with no previous string to build it from.
            r.fOk = false;
            break;
        }
        if (nPrev >= 0) {
            // A table of 4096 entries is frozen: codes still decode, but nothing is added until a
            // clear.
            if (nNext < 4096) {
                std::vector<uint8_t> added = table[nPrev];
                added.push_back(entry[0]);
                table.push_back(added);
            } else {
                ++r.nCodesAgainstFullTable;
            }
        }
        r.pixels.insert(r.pixels.end(), entry.begin(), entry.end());
        nPrev = nCode;
        // Checked after the addition, so the new width applies from the next code. At size 2 the
        // table starts with 6 entries at 3 bits, and the second addition makes 8 and moves to 4
        // bits. The width stops at 12.
        if (static_cast<int>(table.size()) == (1 << nWidth) && nWidth < 12)
            ++nWidth;
    }
    return r;
}

std::vector<uint8_t> Noise(size_t n, int nColors, unsigned nSeed)
{
    // The standard fixes the sequence of mt19937 for a given seed, so every run tests the same
    // pixels. nColors must not exceed 256, or the cast would fold colours together.
    std::mt19937 rng(nSeed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v)
        b = static_cast<uint8_t>(rng() % nColors);
    return v;
}

TEST(GifWriter, TinyGifBytesExplained)
{
    std::vector<uint8_t> gif = GifWriter()
                                   .Header("GIF89a")
                                   .Screen(1, 1, 0x80)  // global table, size bits 0: 2 colours
                                   .ColorTable({0, 0, 0, 255, 255, 255})
                                   .GraphicControl(0x01, 1)
                                   .Image(0, 0, 1, 1, 0x00)
                                   .ImageData({0}, 2)
                                   .Trailer()
                                   .Bytes();
    // Two-byte fields go low byte first, so a width of 1 is 1, 0. The three 3-bit codes take 9
    // bits and so two bytes, hence the length 2 before 0x44.
    const std::vector<uint8_t> want = {
        'G',  'I',  'F',  '8',  '9',  'a',                 // header
        1,    0,    1,    0,    0x80, 0,   0,              // screen 1 x 1, packed, background, aspect
        0,    0,    0,    255,  255,  255,                 // 2 colours
        0x21, 0xF9, 4,    0x01, 0,    0,   1, 0,           // graphic control: transparent, delay 0, index 1
        0x2C, 0,    0,    0,    0,    1,   0, 1, 0, 0x00,  // descriptor at 0,0, 1 x 1
        2,                                                 // minimum code size
        2,    0x44, 0x01,                                  // codes 4 (clear), 0, 5 (end) at 3 bits, LSB first
        0,                                                 // terminator
        0x3B,                                              // trailer
    };
    EXPECT_TRUE(BytesEqual(gif, want));
}

TEST(GifWriter, PacksCodesLeastSignificantBitFirst)
{
    std::vector<GifCode> codes = LzwEncodeCodes({0}, 2);
    ASSERT_EQ(codes.size(), 3u);
    EXPECT_EQ(codes[0].nValue, 4u);
    EXPECT_EQ(codes[1].nValue, 0u);
    EXPECT_EQ(codes[2].nValue, 5u);
    // 4 | 0 << 3 | 5 << 6 is 0x144, written low byte first.
    EXPECT_TRUE(BytesEqual(PackCodes(codes), {0x44, 0x01}));
    // 259 at 9 bits, then 1 at 9 bits: 0x103 | 1 << 9.
    EXPECT_TRUE(BytesEqual(PackCodes({{259, 9}, {1, 9}}), {0x03, 0x03, 0x00}));
}

TEST(GifWriter, LzwOutputDecodesBack)
{
    struct Row {
        const char* name;
        int nMinCodeSize;
        std::vector<uint8_t> pixels;
        LzwOptions options;
        int nMinClears;  // at least this many clear codes
        int nMaxClears;
        bool fFullTableCodes;  // codes sent against the full table
        int nMaxWidth;         // 0: any
    };
    LzwOptions deferred;
    deferred.fDeferredClear = true;
    LzwOptions every10;
    every10.nClearEvery = 10;
    LzwOptions literal;
    literal.fLiteral = true;
    LzwOptions noEnd;
    noEnd.fEndCode = false;
    LzwOptions noStartClear;
    // RefDecode starts from a reset table, so it can read data that does not open with a clear
    // code.
    noStartClear.fClearAtStart = false;
    const std::vector<uint8_t> noise8 = Noise(40000, 256, 1);
    // The clear counts follow from the table size. In the literal rows the width must not grow: at
    // size 2 the third pixel after a clear would bring the table to 8 entries, so only two fit
    // between clears and 1000 pixels need about 500. At size 8 the limit is 254 pixels, so 40000
    // need at least 158. The run of 5000 takes about 100 codes, as each string is one pixel longer
    // than the last, and never fills the table.
    const std::vector<Row> rows = {
        {"empty", 2, {}, {}, 1, 1, false, 3},
        {"one run", 2, std::vector<uint8_t>(5000, 3), {}, 1, 1, false, 0},
        {"noise, 4 colours", 2, Noise(20000, 4, 2), {}, 2, 1000, false, 12},
        {"noise fills the table: clear", 8, noise8, {}, 2, 1000, false, 12},
        {"noise fills the table: deferred clear", 8, noise8, deferred, 1, 1, true, 12},
        {"clear every 10 codes", 8, Noise(2000, 256, 3), every10, 100, 1000, false, 0},
        {"literal, size 2", 2, Noise(1000, 4, 4), literal, 400, 1000, false, 3},
        {"literal, size 8", 8, noise8, literal, 100, 1000, false, 9},
        {"no end code", 3, Noise(500, 8, 5), noEnd, 1, 1, false, 0},
        {"no clear code at the start", 4, Noise(500, 16, 6), noStartClear, 0, 0, false, 0},
        {"size 11", 11, Noise(5000, 256, 7), {}, 1, 1000, false, 12},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> blocks = SubBlocks(PackCodes(LzwEncodeCodes(row.pixels, row.nMinCodeSize, row.options)));
        RefDecoded r = RefDecode(blocks, row.nMinCodeSize);
        EXPECT_TRUE(r.fOk);
        EXPECT_EQ(r.fEnd, row.options.fEndCode);
        EXPECT_TRUE(r.pixels == row.pixels);
        EXPECT_GE(r.nClears, row.nMinClears);
        EXPECT_LE(r.nClears, row.nMaxClears);
        // Only whether such codes occurred is compared, not how many.
        EXPECT_EQ(r.nCodesAgainstFullTable > 0, row.fFullTableCodes);
        if (row.nMaxWidth != 0) {
            EXPECT_EQ(r.nMaxWidth, row.nMaxWidth);
        }
    }
}

TEST(GifWriter, SplitsDataIntoChosenSubBlocks)
{
    std::vector<uint8_t> data(300, 0xAA);
    std::vector<uint8_t> blocks = SubBlocks(data, {1, 2, 255});
    // Lengths 1, 2, 255, then the rest (42) cut as 1, 2, 39.
    std::vector<int> lengths;
    size_t i = 0;
    // The walk depends on the terminator: without a zero length it would run past the vector.
    for (; blocks[i] != 0; i += blocks[i] + 1)
        lengths.push_back(blocks[i]);
    EXPECT_EQ(lengths, (std::vector<int>{1, 2, 255, 1, 2, 39}));
    EXPECT_EQ(i + 1, blocks.size());  // the terminator is the last byte
    // Empty data gives the terminator alone; the false in the next check leaves the terminator
    // out.
    EXPECT_TRUE(BytesEqual(SubBlocks({}), {0}));
    EXPECT_TRUE(BytesEqual(SubBlocks({1, 2, 3}, {255}, false), {3, 1, 2, 3}));
}

TEST(GifWriter, InterlacedRowsInFourPassOrder)
{
    // The passes take every 8th row from 0, every 8th from 4, every 4th from 2 and every 2nd from
    // 1: 0 8, then 4, then 2 6, then the odd rows.
    EXPECT_EQ(InterlacedRowOrder(10), (std::vector<int>{0, 8, 4, 2, 6, 1, 3, 5, 7, 9}));
    EXPECT_EQ(InterlacedRowOrder(1), (std::vector<int>{0}));
    EXPECT_TRUE(BytesEqual(InterlaceRaster({10, 11, 20, 21, 30, 31, 40, 41, 50, 51}, 2, 5),
                           {10, 11, 50, 51, 30, 31, 20, 21, 40, 41}));
}

TEST(GifWriter, RawPiecesAndTruncation)
{
    GifWriter w;
    // Pieces go out as given, even when they make no valid file: a short header, a lone byte, an
    // extension. The single 0 after 1, 2 is the empty block's length, as the extension's own
    // terminator is switched off.
    w.Header("GIF8").Byte(0x21).Extension(0x02, {{1, 2}, {}}, false).Raw({9, 9});
    EXPECT_TRUE(BytesEqual(w.Bytes(), {'G', 'I', 'F', '8', 0x21, 0x21, 0x02, 2, 1, 2, 0, 9, 9}));
    EXPECT_TRUE(BytesEqual(w.Truncated(3), {'G', 'I', 'F'}));
    // A length beyond the end gives the whole file.
    EXPECT_EQ(w.Truncated(100).size(), w.Size());
}

}  // namespace
