// Header, logical screen descriptor and colour tables.
#include "gif/gif_header.h"

#include "tests/gif/gif_fixture.h"

namespace {

using GifHeader = GifTest;

TEST_F(GifHeader, SignatureAndVersion)
{
    const std::vector<uint8_t> rest = GifWriter().Screen(1, 1, 0x00).Trailer().Bytes();
    // Puts a candidate header in front of a valid screen descriptor and trailer, so that the six
    // header bytes alone decide between success and ERR_GIF_NOT_GIF.
    auto withRest = [&](const std::string& sHeader) {
        std::vector<uint8_t> v(sHeader.begin(), sHeader.end());
        v.insert(v.end(), rest.begin(), rest.end());
        return v;
    };
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        Status nWant;
    };
    // A file too short for the signature gives the read's status, not ERR_GIF_NOT_GIF, even if its
    // bytes match so far. With exactly six valid bytes the signature passes and the end is met at
    // the screen descriptor.
    const std::vector<Row> rows = {
        {"GIF87a", withRest("GIF87a"), 0},
        {"GIF89a", withRest("GIF89a"), 0},
        {"GIF88a", withRest("GIF88a"), ERR_GIF_NOT_GIF},
        {"lower case signature", withRest("gif89a"), ERR_GIF_NOT_GIF},
        {"upper case version letter", withRest("GIF89A"), ERR_GIF_NOT_GIF},
        {"another format", withRest("\x89PNG\r\n"), ERR_GIF_NOT_GIF},
        {"empty file", {}, END_OF_FILE_RETURNED},
        {"3 bytes GIF", {'G', 'I', 'F'}, END_OF_FILE_RETURNED},
        {"exactly 6 valid bytes", {'G', 'I', 'F', '8', '9', 'a'}, END_OF_FILE_RETURNED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResetHost();
        EXPECT_EQ(Import(row.bytes), row.nWant);
        EXPECT_TRUE(NothingHeld());
    }
}

TEST_F(GifHeader, ScreenDescriptorPackedByte)
{
    struct Row {
        uint8_t bPacked;
        int32_t fGlobal;
        int32_t nColors;
    };
    // Bit 7 announces the table and the low three bits n give 2 << n colours: 0x8A has n = 2, so 8
    // colours. Without bit 7 the count is 0, as for 0x07.
    const std::vector<Row> rows = {
        {0x00, 0, 0}, {0x80, 1, 2}, {0xF7, 1, 256},
        {0x07, 0, 0}, {0x70, 0, 0}, {0x8A, 1, 8},  // sort flag and colour resolution play no part
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "packed 0x" << std::hex << int{row.bPacked});
        // Directly: the fields, little-endian, and the derived values.
        ResetHost();
        {
            // The block's scope closes this input before the import below writes its own bytes to
            // the same scratch file.
            HostInput in(Input(GifWriter().Header().Screen(0x0201, 0x0403, row.bPacked, 5, 6).Bytes()));
            ASSERT_EQ(in.OpenStatus(), 0);
            // Reads the six signature bytes, which leaves the input at the screen descriptor that
            // the next routine expects.
            ASSERT_EQ(CheckGifSignature(in.Gif(), nullptr), 0);
            GifScreenDescriptor screen = {};
            int32_t fGlobal = -7;
            int32_t nColors = -7;
            ASSERT_EQ(ReadScreenDescriptor(in.Gif(), &screen, &fGlobal, &nColors), 0);
            EXPECT_EQ(+screen.nWidth, 0x0201);
            EXPECT_EQ(+screen.nHeight, 0x0403);
            EXPECT_EQ(+screen.bPacked, row.bPacked);
            EXPECT_EQ(+screen.bBackground, 5);
            EXPECT_EQ(+screen.bAspectRatio, 6);
            EXPECT_EQ(fGlobal, row.fGlobal);
            EXPECT_EQ(nColors, row.nColors);
        }
        // Through the import: exactly the table's bytes are read before the
        // trailer (one byte more or less would meet a bad introducer or the
        // end of the file), into one palette block.
        ResetHost();
        GifWriter w;
        w.Header().Screen(1, 1, row.bPacked);
        if (row.fGlobal)
            w.ColorTable(row.nColors);
        EXPECT_EQ(Import(w.Trailer().Bytes()), 0);
        // The reset before this import starts the call count anew, so the number is that of this
        // row alone: one block for a table, none without.
        EXPECT_EQ(VmCallCount(VM_OP_HostAlloc), row.fGlobal ? 1u : 0u);
        EXPECT_EQ(VmAssertCount(), 0u);
    }
}

TEST_F(GifHeader, NoPackedByteSetsOffTheConsistencyCheck)
{
    for (int nPacked = 0; nPacked < 256; ++nPacked) {
        SCOPED_TRACE(nPacked);
        HostInput in(Input(GifWriter().Header().Screen(1, 1, static_cast<uint8_t>(nPacked)).Bytes()));
        ASSERT_EQ(CheckGifSignature(in.Gif(), nullptr), 0);
        GifScreenDescriptor screen = {};
        int32_t fGlobal = 0;
        int32_t nColors = 0;
        ASSERT_EQ(ReadScreenDescriptor(in.Gif(), &screen, &fGlobal, &nColors), 0);
        // The shift runs from 2 << 0 = 2 to 2 << 7 = 256; packed 0x93, for example, gives 2 << 3 =
        // 16.
        EXPECT_EQ(nColors, fGlobal ? 2 << (nPacked & 7) : 0);
    }
    // The host is not reset inside the loop, so this one check covers all 256 packed bytes.
    EXPECT_EQ(VmAssertCount(), 0u);
}

TEST_F(GifHeader, ShortScreenDescriptorWritesNothing)
{
    HostInput in(Input(GifWriter().Header().Raw({1, 0, 1, 0, 0x80, 0}).Bytes()));  // one byte short
    ASSERT_EQ(CheckGifSignature(in.Gif(), nullptr), 0);
    // Each field gets a value of its own that differs from the input's bytes, so a partial write
    // would show in the checks below.
    GifScreenDescriptor screen = {0x1111, 0x2222, 0x33, 0x44, 0x55};
    int32_t fGlobal = -7;
    int32_t nColors = -7;
    EXPECT_EQ(ReadScreenDescriptor(in.Gif(), &screen, &fGlobal, &nColors), VM_ERR_END_OF_FILE);
    EXPECT_EQ(+screen.nWidth, 0x1111);
    EXPECT_EQ(+screen.bPacked, 0x33);
    EXPECT_EQ(fGlobal, -7);
    EXPECT_EQ(nColors, -7);
}

TEST_F(GifHeader, ColorTableBlock)
{
    // 256 colours: one palette block of 768 bytes, filled, left unlocked.
    {
        HostInput in(Input(MakePalette(256)));
        MemHandle hPalette = 0;
        ASSERT_EQ(ReadColorTable(in.Gif(), 256, &hPalette), 0);
        ASSERT_NE(hPalette, 0u);
        VmHeld held = VmGetHeld();
        EXPECT_EQ(held.nBlocks, 1u);
        EXPECT_EQ(held.nBytes, 768u);
        EXPECT_EQ(held.nLockedBlocks, 0u);
        EXPECT_EQ(held.blocksByTag, (std::vector<std::pair<uint16_t, uint32_t>>{{TAG_PALETTE, 1}}));
        const uint8_t* pb = static_cast<const uint8_t*>(HostLock(hPalette));
        // An EXPECT lets the test go on after a mismatch, so the block is still unlocked and
        // freed.
        EXPECT_TRUE(BytesEqual(std::vector<uint8_t>(pb, pb + 768), MakePalette(256)));
        HostUnlock(hPalette);
        HostFree(hPalette);
    }
    // The input ends inside the table: the read's status, and the block is
    // the caller's (unlocked) to free.
    {
        // Two colours need 6 bytes and the input has 5.
        HostInput in(Input({1, 2, 3, 4, 5}));
        MemHandle hPalette = 0;
        EXPECT_EQ(ReadColorTable(in.Gif(), 2, &hPalette), VM_ERR_END_OF_FILE);
        ASSERT_NE(hPalette, 0u);
        EXPECT_EQ(VmGetHeld().nLockedBlocks, 0u);
        HostFree(hPalette);
    }
    // Allocation refused: its status, no handle, and the table's bytes are
    // still the next ones of the input.
    {
        HostInput in(Input(MakePalette(2)));
        // The call number counts from the start of the test, and the blocks above have already
        // allocated, so the call to fail is the current count plus one.
        VmFailCall(VM_OP_HostAlloc, VmCallCount(VM_OP_HostAlloc) + 1, VM_ERR_NO_MEMORY);
        MemHandle hPalette = 0;
        EXPECT_EQ(ReadColorTable(in.Gif(), 2, &hPalette), VM_ERR_NO_MEMORY);
        EXPECT_EQ(hPalette, 0u);
        std::vector<uint8_t> next(6);
        // Getting the first table bytes here shows that the memory is requested before anything is
        // read from the input.
        ASSERT_EQ(GifRead(in.Gif(), next.data(), 6), 0);
        EXPECT_TRUE(BytesEqual(next, MakePalette(2)));
    }
}

}  // namespace
