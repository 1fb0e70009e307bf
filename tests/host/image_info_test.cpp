// Picture information: the block for a real GIF, what is refused, every
// truncation, and the scripted block.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "giffilter/host/host.h"
#include "giffilter/velmora/velmora_status.h"
#include "testing/gif_writer/gif_writer.h"
#include "tests/support/byte_compare.h"
#include "tests/support/host_fixture.h"

namespace {

using ImageInfoTest = HostTest;

// The bytes are read lowest first. The top byte is cast before the shift because it would
// otherwise be promoted to int, where shifting 0x80 or more by 24 overflows; FF FF FF FF thus
// gives 0xFFFFFFFF cleanly.
uint32_t U32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t U16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Copies the bytes out while the block is locked, so the result stays usable after the unlock and
// after the block is freed. The caller must pass an n that the block really holds, such as 36 + 24
// per entry.
std::vector<uint8_t> BlockBytes(MemHandle h, uint32_t n)
{
    const uint8_t* p = static_cast<const uint8_t*>(HostLock(h));
    std::vector<uint8_t> bytes(p, p + n);
    HostUnlock(h);
    return bytes;
}

// Frees the block the way the embedding import does: offset 12, then the
// two handles of each entry, then the block.
void FreeInfo(MemHandle hInfo)
{
    const uint8_t* p = static_cast<const uint8_t*>(HostLock(hInfo));
    // This handle is 0 when there is no global table; HostFree takes 0 as nothing to do, so
    // neither it nor the entry handles are tested first.
    HostFree(U32(p + 12));
    for (uint32_t i = 0; i < U32(p + 16); ++i) {
        HostFree(U32(p + 36 + 24 * i));
        HostFree(U32(p + 40 + 24 * i));
    }
    // The lock lasts until the last handle has been read from the block, and must end before the
    // free, since freeing a locked block counts as misuse.
    HostUnlock(hInfo);
    HostFree(hInfo);
}

// The sizes here feed the tests below: 6 bytes of header and 7 of screen make 13, and the global
// table adds 4 * 3 = 12, so it ends at byte 25. The graphic control stands before the first image
// only, which lets the second show the values used when there is none.
GifWriter TwoImages()
{
    GifWriter gif;
    gif.Header("GIF89a")
        .Screen(40, 30, 0x81)  // global table of 4 colours
        .ColorTable(4)
        .Comment("made by hand")
        .GraphicControl(0x09, 3, 25)  // disposal 2, transparent index 3, delay 25
        .Image(1, 2, 8, 4, 0x80)      // local table of 2 colours
        .ColorTable(2)
        .ImageData(std::vector<uint8_t>(32, 1), 2)
        .Image(0, 0, 40, 30, 0x00)
        .ImageData(std::vector<uint8_t>(1200, 2), 2)
        .Trailer();
    return gif;
}

TEST_F(ImageInfoTest, DescribesARealGif)
{
    std::string sPath = WriteScratch("two.gif", TwoImages().Bytes());
    MemHandle hInfo = 0;
    ASSERT_EQ(HostReadImageInfo(sPath.c_str(), 0, &hInfo), 0);
    ASSERT_NE(hInfo, 0u);
    // A head of 36 bytes is followed by one entry of 24 bytes for each image.
    std::vector<uint8_t> info = BlockBytes(hInfo, 36 + 2 * 24);
    const uint8_t* p = info.data();
    EXPECT_EQ(U16(p + 0), 40);  // the logical screen, not an image
    EXPECT_EQ(U16(p + 2), 30);
    EXPECT_EQ(U16(p + 4), 1);  // GIF
    EXPECT_EQ(U16(p + 6), 89);
    EXPECT_EQ(p[8], 0x81);
    EXPECT_EQ(U32(p + 16), 2u);
    EXPECT_EQ(U32(p + 20), 4u);
    EXPECT_EQ(U32(p + 24), TwoImages().Size());
    // Offset 12 holds a handle, not the colours: the table is a block of its own, 4 colours of 3
    // bytes.
    EXPECT_TRUE(BytesEqual(BlockBytes(U32(p + 12), 12), MakePalette(4)));

    // An entry begins with two handles, to the local table and to the 10-byte image descriptor as
    // it stands in the file, separator 0x2C included. The values after them lie in the entry
    // itself.
    const uint8_t* pFirst = p + 36;
    EXPECT_TRUE(BytesEqual(BlockBytes(U32(pFirst + 0), 6), MakePalette(2)));
    EXPECT_TRUE(BytesEqual(BlockBytes(U32(pFirst + 4), 10), {0x2C, 1, 0, 2, 0, 8, 0, 4, 0, 0x80}));
    EXPECT_EQ(U32(pFirst + 12), 3u);  // transparent index
    EXPECT_EQ(U16(pFirst + 16), 25);  // delay
    EXPECT_EQ(pFirst[18], 2);         // disposal
    EXPECT_EQ(pFirst[19], 2);         // minimum code size

    // The second entry starts at 36 + 24 = 60.
    const uint8_t* pSecond = p + 60;
    EXPECT_EQ(U32(pSecond + 0), 0u);  // no local table
    EXPECT_TRUE(BytesEqual(BlockBytes(U32(pSecond + 4), 10), {0x2C, 0, 0, 0, 0, 40, 0, 30, 0, 0}));
    EXPECT_EQ(U32(pSecond + 12), 0xFFFFFFFFu);  // no graphic control before it

    // Only the caller's block and its sub-blocks are held, no file.
    EXPECT_EQ(VmGetHeld().nOpenFiles, 0u);
    // One information block, one global table, and three entry blocks: table and descriptor for
    // the first image, descriptor alone for the second.
    EXPECT_EQ(VmGetHeld().nBlocks, 1u + 1 + 3);
    FreeInfo(hInfo);
}

TEST_F(ImageInfoTest, RefusesWhatItCannotRead)
{
    struct Case {
        const char* pszName;
        std::vector<uint8_t> bytes;
        Status nWant;
    };
    const std::vector<uint8_t> gif = TwoImages().Bytes();
    // Both cuts are one byte short of a boundary: 12 of the 13 bytes of header and screen, and 11
    // of the 12 table bytes. The case that is not a GIF has 13 bytes, so its length alone does not
    // explain the refusal.
    const Case aCases[] = {
        {"empty", {}, VM_ERR_BAD_IMAGE},
        {"not a GIF", {'P', 'N', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, VM_ERR_BAD_IMAGE},
        {"unknown version", GifWriter().Header("GIF88a").Screen(1, 1, 0).Trailer().Bytes(), VM_ERR_BAD_IMAGE},
        {"screen cut short", TwoImages().Truncated(12), VM_ERR_BAD_IMAGE},
        {"global table cut short", TwoImages().Truncated(13 + 11), VM_ERR_BAD_IMAGE},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pszName);
        std::string sPath = WriteScratch("bad.gif", c.bytes);
        // A recognisable value instead of 0 shows that a refused call leaves the caller's handle
        // as it was.
        MemHandle hInfo = 0x1234;
        EXPECT_EQ(HostReadImageInfo(sPath.c_str(), 0, &hInfo), c.nWant);
        EXPECT_EQ(hInfo, 0x1234u);
    }
    MemHandle hInfo = 0;
    EXPECT_EQ(HostReadImageInfo(Path("missing.gif").c_str(), 0, &hInfo), VM_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(HostReadImageInfo(Path("").c_str(), 0, &hInfo), VM_ERR_IS_FOLDER);
}

TEST_F(ImageInfoTest, EveryTruncationGivesAStatusOrACompleteBlock)
{
    // The size is readable from the screen descriptor on; images count
    // only when their data is complete.
    GifWriter gif = TwoImages();
    for (size_t n = 0; n <= gif.Size(); ++n) {
        SCOPED_TRACE(n);
        std::string sPath = WriteScratch("cut.gif", gif.Truncated(n));
        MemHandle hInfo = 0;
        Status nStatus = HostReadImageInfo(sPath.c_str(), 0, &hInfo);
        // Below 25 bytes the header, screen or global table is incomplete. From 25 on the call
        // succeeds, even with no complete image to count.
        if (n < 13 + 12) {
            ASSERT_EQ(nStatus, VM_ERR_BAD_IMAGE);
            continue;
        }
        ASSERT_EQ(nStatus, 0);
        const uint8_t* p = static_cast<const uint8_t*>(HostLock(hInfo));
        EXPECT_EQ(U16(p), 40);
        EXPECT_LE(U32(p + 16), 2u);
        // FreeInfo takes a lock of its own, and locks nest, so this one has to be released first
        // or the block would still be locked when freed.
        HostUnlock(hInfo);
        FreeInfo(hInfo);
        // Checked for each length, so a leak is reported at the cut that causes it.
        ASSERT_TRUE(NothingHeld());
    }
    // The trailer itself is not needed.
    std::string sPath = WriteScratch("cut.gif", gif.Truncated(gif.Size() - 1));
    MemHandle hInfo = 0;
    ASSERT_EQ(HostReadImageInfo(sPath.c_str(), 0, &hInfo), 0);
    EXPECT_EQ(U32(BlockBytes(hInfo, 20).data() + 16), 2u);
    FreeInfo(hInfo);
}

TEST_F(ImageInfoTest, ScriptedBlocksAndFailures)
{
    VmImageInfoScript script;
    script.nStatus = VM_ERR_BAD_IMAGE;
    // From here the answer comes from the script, so the path given to the call is never opened.
    VmScriptImageInfo(script);
    MemHandle hInfo = 0;
    EXPECT_EQ(HostReadImageInfo("no file is read", 0, &hInfo), VM_ERR_BAD_IMAGE);
    EXPECT_EQ(hInfo, 0u);

    // Starting again from the defaults drops the error status set above.
    script = VmImageInfoScript();
    script.nWidth = 640;
    script.nHeight = 480;
    script.fWithMainHandle = false;
    script.nEntries = 3;
    // Index 0 is the handle at offset 0 of each entry, index 1 the one at offset 4; the loop below
    // finds the first 0 and the second set.
    script.fEntryHandles[0] = false;
    VmScriptImageInfo(script);
    ASSERT_EQ(HostReadImageInfo("no file is read", 0, &hInfo), 0);
    std::vector<uint8_t> info = BlockBytes(hInfo, 36 + 3 * 24);
    EXPECT_EQ(U16(&info[0]), 640);
    EXPECT_EQ(U16(&info[2]), 480);
    EXPECT_EQ(U32(&info[12]), 0u);
    EXPECT_EQ(U32(&info[16]), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(U32(&info[36 + 24 * i]), 0u);
        EXPECT_NE(U32(&info[40 + 24 * i]), 0u);
    }
    // The information block and one block for each of the three entries, as the main handle and
    // the first entry handles are left out.
    EXPECT_EQ(VmGetHeld().nBlocks, 4u);
    FreeInfo(hInfo);
}

}  // namespace
