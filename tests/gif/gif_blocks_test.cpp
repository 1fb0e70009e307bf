// Extensions, sub-blocks, the image descriptor and the walk up to the first
// image.
#include "gif/gif_blocks.h"

#include "tests/gif/gif_fixture.h"

namespace {

using GifBlocks = GifTest;

// Header and a screen without a global table: the walk starts at byte 13.
GifWriter Start(const std::string& sHeader = "GIF89a")
{
    GifWriter w;
    w.Header(sHeader).Screen(1, 1, 0x00);
    return w;
}

TEST_F(GifBlocks, EveryExtensionLabel)
{
    // The data holds bytes that start blocks elsewhere: 0x2C opens an image and 0x3B is the
    // trailer. A skip that lost count of a sub-block's length would take them for introducers. 255
    // is the longest sub-block a length byte can state.
    const std::vector<std::vector<uint8_t>> several = {{1, 2, 3}, std::vector<uint8_t>(255, 0x2C), {0x3B}};
    for (const char* pszHeader : {"GIF87a", "GIF89a"}) {
        for (int nLabel = 0; nLabel < 256; ++nLabel) {
            const uint8_t bLabel = static_cast<uint8_t>(nLabel);
            // The accepted labels are the same under both header versions. For them the walk goes
            // on to the trailer and the import returns 0 although there is no image.
            const bool fAccepted = bLabel == 0x01 || bLabel == 0xF9 || bLabel == 0xFE || bLabel == 0xFF;
            SCOPED_TRACE(testing::Message() << pszHeader << " label 0x" << std::hex << nLabel);
            ResetHost();
            EXPECT_EQ(Import(Start(pszHeader).Extension(bLabel, several).Trailer().Bytes()),
                      fAccepted ? 0 : ERR_GIF_BAD_DATA);

            ResetHost();  // no sub-block at all: the label, then the terminator
            EXPECT_EQ(Import(Start(pszHeader).Extension(bLabel, {}).Trailer().Bytes()),
                      fAccepted ? 0 : ERR_GIF_BAD_DATA);
        }
    }
}

TEST_F(GifBlocks, EveryOtherIntroducerIsBadData)
{
    for (int nByte = 0; nByte < 256; ++nByte) {
        const uint8_t b = static_cast<uint8_t>(nByte);
        // These three bytes start an extension, an image and the end of the file, so the loop
        // leaves them out and tries the remaining 253 values.
        if (b == 0x21 || b == 0x2C || b == 0x3B)
            continue;
        SCOPED_TRACE(nByte);
        ResetHost();
        EXPECT_EQ(Import(Start().Byte(b).Trailer().Bytes()), ERR_GIF_BAD_DATA);
        ResetHost();  // after an extension as well
        EXPECT_EQ(Import(Start().Comment("x").Byte(b).Trailer().Bytes()), ERR_GIF_BAD_DATA);
    }
}

// Runs SkipExtension over the extensions in bytes, each behind its 0x21,
// up to a 0x3B. *pnIndex starts at nInitial.
Status SkipAll(const std::string& sPath, int32_t nInitial, int32_t* pnIndex)
{
    HostInput in(sPath);
    *pnIndex = nInitial;
    for (;;) {
        uint8_t b = 0;
        Status st = GifRead(in.Gif(), &b, 1);
        // Input that ends without a 0x3B leaves the loop here with the read's status, so the loop
        // cannot run on.
        if (st != 0)
            return st;
        if (b == 0x3B)
            return 0;
        if (b != 0x21)
            return ERR_GIF_BAD_DATA;  // an extension was not read to its end
        GifExtension extension;
        // The same pnIndex goes into each call, so a later graphic control overwrites what an
        // earlier one stored, while other extensions leave the value as it was.
        st = SkipExtension(in.Gif(), &extension, pnIndex);
        if (st != 0)
            return st;
    }
}

TEST_F(GifBlocks, GraphicControlTransparentIndex)
{
    struct Row {
        const char* name;
        GifWriter extensions;
        int32_t nWant;
    };
    // The index is the fourth byte of the first sub-block and counts only if bit 0 of the first
    // byte is set: {0x01, 0, 0, 6} gives 6, and packed 0xFE gives -1. Index 0xFF must come out as
    // 255, distinct from the -1 that means none. Each row has at least one 0xF9 extension, so the
    // initial 42 must always be replaced.
    const std::vector<Row> rows = {
        {"packed 0x01, index 0", GifWriter().GraphicControl(0x01, 0), 0},
        {"packed 0x09: bit 0 alone counts", GifWriter().GraphicControl(0x09, 5), 5},
        {"packed 0x00: none, whatever the index", GifWriter().GraphicControl(0x00, 7), -1},
        {"packed 0xFE: none", GifWriter().GraphicControl(0xFE, 7), -1},
        {"index 0xFF", GifWriter().GraphicControl(0x01, 0xFF, 0x1234), 255},
        {"two: the later decides", GifWriter().GraphicControl(0x01, 4).GraphicControl(0x01, 9), 9},
        {"two: a later clear flag resets", GifWriter().GraphicControl(0x01, 4).GraphicControl(0x00, 9), -1},
        {"among other extensions",
         GifWriter().Comment("c").GraphicControl(0x01, 3).Extension(0xFF, {{'A', 'P', 'P'}, {1}}), 3},
        {"first sub-block of 5 bytes", GifWriter().Extension(0xF9, {{0x01, 0, 0, 6, 0xAA}}), 6},
        {"further sub-blocks skipped", GifWriter().Extension(0xF9, {{0x01, 0, 0, 6}, {0x21, 0x3B}, {9}}), 6},
        // Short first sub-blocks: no index, and the bytes after the
        // sub-block's end (an earlier extension's, 7) are not taken.
        {"3 bytes after a full one", GifWriter().GraphicControl(0x01, 7).Extension(0xF9, {{0x01, 0, 0}, {1, 2, 3, 4}}),
         -1},
        {"1 byte", GifWriter().GraphicControl(0x01, 7).Extension(0xF9, {{0x01}}), -1},
        // An empty first sub-block is the terminator: the next byte is an
        // introducer again.
        {"empty", GifWriter().GraphicControl(0x01, 7).Extension(0xF9, {}), -1},
        {"empty, then another", GifWriter().Extension(0xF9, {}).GraphicControl(0x01, 5), 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int32_t nIndex = 0;
        // Trailer appends to the writer it is called on and the rows are const, so the test works
        // on a copy.
        GifWriter w = row.extensions;
        EXPECT_EQ(SkipAll(Input(w.Trailer().Bytes()), 42, &nIndex), 0);
        EXPECT_EQ(nIndex, row.nWant);
    }
}

TEST_F(GifBlocks, SubBlockLengthAndData)
{
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        Status nWant;
        int32_t nLength;
    };
    // A length byte of 255 and as many data bytes, 256 in all; cut has the same length byte but
    // only 254 bytes of data.
    std::vector<uint8_t> full(256, 0x5A);
    full[0] = 255;
    std::vector<uint8_t> cut = full;
    cut.pop_back();
    const std::vector<Row> rows = {
        {"terminator", {0, 9}, 0, 0},
        {"1 byte", {1, 9, 9}, 0, 1},
        {"255 bytes", full, 0, 255},
        {"no length byte", {}, VM_ERR_END_OF_FILE, 0},
        {"data cut short", cut, VM_ERR_END_OF_FILE, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HostInput in(Input(row.bytes));
        uint8_t abBuffer[GIF_SUB_BLOCK_BUFFER_SIZE];
        // Starting from -1 shows that the length is written in every case. A failed read gives 0,
        // even for the cut block, whose length byte of 255 was there to read.
        int32_t nLength = -1;
        EXPECT_EQ(ReadSubBlock(in.Gif(), abBuffer, &nLength), row.nWant);
        EXPECT_EQ(nLength, row.nLength);
        // The buffer has no initial contents, so it is compared only after a successful read that
        // delivered data. The data starts at the buffer's first byte, whereas the row's bytes have
        // the length byte in front.
        if (row.nWant == 0 && nLength > 0) {
            EXPECT_TRUE(BytesEqual(std::vector<uint8_t>(abBuffer, abBuffer + nLength),
                                   std::vector<uint8_t>(row.bytes.begin() + 1, row.bytes.begin() + 1 + nLength)));
        }
    }
}

TEST_F(GifBlocks, ImageDescriptorPackedByte)
{
    struct Row {
        uint8_t bPacked;
        int32_t fLocal;
        int32_t nColors;
        int32_t fInterlaced;
    };
    // Bit 7 announces a local table, bit 6 interlacing, and the low three bits n give 2 << n
    // colours. 0xC1 sets both flags and gives 2 << 1 = 4 colours; 0x07 has no bit 7, so its count
    // stays 0; the bits of 0x38 change none of the three results.
    const std::vector<Row> rows = {
        {0x40, 0, 0, 1}, {0x00, 0, 0, 0}, {0x87, 1, 256, 0}, {0x07, 0, 0, 0}, {0xC1, 1, 4, 1}, {0x38, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "packed 0x" << std::hex << int{row.bPacked});
        // The 0x2C is read by the walk; the routine reads the 9 bytes after.
        HostInput in(Input(GifWriter().Raw({0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07, row.bPacked}).Bytes()));
        GifImageDescriptor image = {};
        // Set by the test because the routine does not read this byte; the check below shows that
        // it is left alone.
        image.bSeparator = 0x2C;
        int32_t fLocal = -7;
        int32_t nColors = -7;
        int32_t fInterlaced = -7;
        ASSERT_EQ(ReadImageDescriptor(in.Gif(), &image, &fLocal, &nColors, &fInterlaced), 0);
        // The unary plus turns the field into an int value: gtest then prints a number, not a
        // character, for a byte and binds no reference to the field itself.
        EXPECT_EQ(+image.bSeparator, 0x2C);
        EXPECT_EQ(+image.nLeft, 0x0102);
        EXPECT_EQ(+image.nTop, 0x0304);
        EXPECT_EQ(+image.nWidth, 0x0506);
        EXPECT_EQ(+image.nHeight, 0x0708);
        EXPECT_EQ(+image.bPacked, row.bPacked);
        EXPECT_EQ(fLocal, row.fLocal);
        EXPECT_EQ(nColors, row.nColors);
        EXPECT_EQ(fInterlaced, row.fInterlaced);
    }
    // A descriptor cut short writes nothing.
    HostInput in(Input({1, 2, 3, 4, 5, 6, 7, 8}));
    GifImageDescriptor image = {0x2C, 11, 12, 13, 14, 15};
    int32_t fLocal = -7;
    int32_t nColors = -7;
    int32_t fInterlaced = -7;
    EXPECT_EQ(ReadImageDescriptor(in.Gif(), &image, &fLocal, &nColors, &fInterlaced), VM_ERR_END_OF_FILE);
    EXPECT_EQ(+image.nWidth, 13);
    EXPECT_EQ(+image.bPacked, 15);
    // Three untouched values of -7 add up to -21.
    EXPECT_EQ(fLocal + nColors + fInterlaced, -21);
}

TEST_F(GifBlocks, TrailerBeforeAnyImage)
{
    struct Row {
        const char* name;
        GifWriter gif;
    };
    // None of the rows has its trailer yet; the loop adds it. The 600 comment characters need more
    // than one sub-block, as a single one holds at most 255.
    const std::vector<Row> rows = {
        {"after the screen", Start()},
        {"after the global table", GifWriter().Header().Screen(4, 4, 0x81).ColorTable(4)},
        {"after extensions",
         GifWriter()
             .Header("GIF87a")
             .Screen(4, 4, 0x80)
             .ColorTable(2)
             .GraphicControl(0x01, 1)
             .Comment(std::string(600, 'c'))
             .Extension(0x01, {std::vector<uint8_t>(12, 0), {'t', 'e', 'x', 't'}})
             .Extension(0xFF, {{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'}, {1, 0, 0}})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResetHost();
        GifWriter w = row.gif;
        std::vector<uint8_t> output;
        int32_t nWidth = 0;
        int32_t nHeight = 0;
        EXPECT_EQ(Import(w.Trailer().Bytes(), &output, &nWidth, &nHeight), 0);
        // The leading word, the placeholder graphic record (28 bytes) and the
        // zeroed bitmap header (38 bytes), nothing more.
        ASSERT_EQ(output.size(), 2u + 28 + 38);
        // The leading word is 1. The graphic record's signature 153 follows at byte 2, and 28
        // bytes later, at byte 30, the bitmap header's 149.
        EXPECT_TRUE(
            BytesEqual({output[0], output[1], output[2], output[3], output[30], output[31]}, {1, 0, 153, 0, 149, 0}));
        EXPECT_EQ(nWidth, 77);  // the caller's request is left as it was
        EXPECT_EQ(nHeight, 88);
        EXPECT_TRUE(VmLiveTempFiles().empty());
        // A global table read before the trailer has its own memory block, which must be freed on
        // this path without an image too.
        EXPECT_TRUE(NothingHeld());
        EXPECT_EQ(VmMessages().size(), 0u);
    }
}

}  // namespace
