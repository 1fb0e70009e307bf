// Memory blocks: handles, locks, accounting, misuse, object memory and the
// byte-block routines.
#include <string.h>

#include <gtest/gtest.h>

#include "giffilter/host/host.h"
#include "giffilter/velmora/velmora_status.h"
#include "tests/support/host_fixture.h"

namespace {

using MemoryTest = HostTest;

TEST_F(MemoryTest, BlocksAreCountedPerTagUntilFreed)
{
    MemHandle hPalette = 0, hRow = 0, hEmpty = 0;
    ASSERT_EQ(HostAlloc(TAG_PALETTE, 768, &hPalette), 0);
    ASSERT_EQ(HostAlloc(TAG_ROW_BUFFER, 100, &hRow), 0);
    ASSERT_EQ(HostAlloc(TAG_ROW_BUFFER, 0, &hEmpty), 0);
    EXPECT_NE(hPalette, 0u);
    EXPECT_NE(hPalette, hRow);
    EXPECT_NE(hRow, hEmpty);

    VmHeld held = VmGetHeld();
    EXPECT_EQ(held.nBlocks, 3u);
    // 768 + 100 + 0: the empty block adds to the block count but not to the bytes.
    EXPECT_EQ(held.nBytes, 868u);
    std::vector<std::pair<uint16_t, uint32_t>> want = {{TAG_PALETTE, 1}, {TAG_ROW_BUFFER, 2}};
    EXPECT_EQ(held.blocksByTag, want);

    // Locks nest; a 0-byte block still locks to a real pointer.
    uint8_t* p = static_cast<uint8_t*>(HostLock(hPalette));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(HostLock(hPalette), p);
    EXPECT_NE(HostLock(hEmpty), nullptr);
    // This counts blocks, not locks: the palette is locked twice and the empty block once, which
    // makes 2. The first unlock below leaves the palette with one lock, so the count stays.
    EXPECT_EQ(VmGetHeld().nLockedBlocks, 2u);
    HostUnlock(hPalette);
    EXPECT_EQ(VmGetHeld().nLockedBlocks, 2u);
    HostUnlock(hPalette);
    HostUnlock(hEmpty);
    EXPECT_EQ(VmGetHeld().nLockedBlocks, 0u);

    HostFree(hPalette);
    HostFree(hRow);
    HostFree(hEmpty);
    EXPECT_TRUE(VmGetHeld().Empty());
    EXPECT_EQ(VmGetHeld().nBytes, 0u);
}

TEST_F(MemoryTest, RefusesAbsurdSizesWithoutTouchingTheHandle)
{
    MemHandle h = 0xABCD;
    // The limit is 256 MiB, and one byte more is already refused. The handle keeps its earlier
    // value and no block is counted.
    EXPECT_EQ(HostAlloc(TAG_LZW_TABLE, (256u << 20) + 1, &h), VM_ERR_BLOCK_TOO_LARGE);
    EXPECT_EQ(HostAlloc(TAG_LZW_TABLE, 0xFFFFFFFFu, &h), VM_ERR_BLOCK_TOO_LARGE);
    EXPECT_EQ(h, 0xABCDu);
    EXPECT_EQ(VmGetHeld().nBlocks, 0u);
}

TEST_F(MemoryTest, MisuseIsReportedAndCounted)
{
    MemHandle h = 0;
    ASSERT_EQ(HostAlloc(TAG_PALETTE, 16, &h), 0);
    HostFree(h);
    MemHandle hStale = h;
    // A new block must not revive the stale handle.
    MemHandle hNew = 0;
    ASSERT_EQ(HostAlloc(TAG_PALETTE, 16, &hNew), 0);
    // If the number were reused, the stale-handle cases below would act on a live block and go
    // unreported.
    EXPECT_NE(hNew, hStale);

    struct Case {
        const char* pszName;
        // Lambdas without captures convert to this plain function pointer, so both handles are
        // passed in and each case uses what it needs.
        void (*pfn)(MemHandle hStale, MemHandle hLive);
        const char* pszExpect;
    };
    // The cases share the two handles and run in order. None may free or lock the live one,
    // because the steps after the loop need it live and unlocked.
    const Case aCases[] = {
        {"double free", [](MemHandle hS, MemHandle) { HostFree(hS); }, "HostFree of a freed handle"},
        {"free of unknown", [](MemHandle, MemHandle) { HostFree(0x7FFFFu); }, "HostFree of an unknown handle"},
        {"lock of freed", [](MemHandle hS, MemHandle) { EXPECT_EQ(HostLock(hS), nullptr); }, "HostLock of a freed"},
        {"unlock unlocked", [](MemHandle, MemHandle hL) { HostUnlock(hL); }, "not locked"},
        {"unlock of freed", [](MemHandle hS, MemHandle) { HostUnlock(hS); }, "HostUnlock of a freed"},
        {"free ptr unknown",
         [](MemHandle, MemHandle) {
             // A valid address that no allocation returned.
             static int s_n;
             HostFreePtr(&s_n);
         },
         "HostFreePtr"},
    };
    uint32_t nExpected = 0;
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pszName);
        c.pfn(hStale, hNew);
        // Each case must add exactly one report; a silent case and one that reports twice both
        // fail here.
        EXPECT_EQ(VmMisuseCount(), ++nExpected);
        EXPECT_NE(VmLastMisuse().find(c.pszExpect), std::string::npos) << VmLastMisuse();
    }

    // Freeing a locked block is misuse, but the block is released.
    EXPECT_NE(HostLock(hNew), nullptr);
    HostFree(hNew);
    EXPECT_EQ(VmMisuseCount(), ++nExpected);
    EXPECT_NE(VmLastMisuse().find("locked"), std::string::npos);
    EXPECT_TRUE(VmGetHeld().Empty());

    HostFree(0);  // nothing held: not misuse
    EXPECT_EQ(VmMisuseCount(), nExpected);
    std::vector<std::string> misuses = VmMisuses();
    // Six cases and the free of the locked block make 7 reports, kept oldest first, so the double
    // free is at index 0.
    ASSERT_EQ(misuses.size(), nExpected);
    EXPECT_NE(misuses[0].find("HostFree of a freed handle"), std::string::npos) << misuses[0];
    VmResetControl();  // the fixture checks for misuse
}

TEST(MemoryDeathTest, MisuseAbortsWhenAsked)
{
    VmResetControl();
    // The statement runs in a child process, so neither the abort setting nor the misuse reaches
    // this one. The text is matched against what the child writes to stderr.
    EXPECT_DEATH(
        {
            VmSetAbortOnMisuse(true);
            HostFree(0x12345u);
        },
        "misuse");
    VmResetControl();
}

TEST_F(MemoryTest, FreePtrReleasesObjectMemory)
{
    // Object memory is handed out as a pointer rather than a handle, yet appears in the same block
    // count. Freeing null changes nothing and is not misuse.
    void* p = VmAllocPtr(64);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(VmGetHeld().nBlocks, 1u);
    HostFreePtr(p);
    HostFreePtr(nullptr);
    EXPECT_EQ(VmGetHeld().nBlocks, 0u);
    EXPECT_EQ(VmMisuseCount(), 0u);
}

TEST_F(MemoryTest, ByteRoutinesFollowMemsetMemmoveMemcmp)
{
    uint8_t ab[16];
    // The size comes before the value, the reverse of memset.
    HostFill(ab, sizeof ab, 0xAA);
    for (uint8_t b : ab)
        EXPECT_EQ(b, 0xAA);
    // Each byte holds its own index, so the expected arrays show where every byte came from.
    for (int i = 0; i < 16; ++i)
        ab[i] = static_cast<uint8_t>(i);
    // Source first, and overlapping ranges work in both directions.
    HostCopy(ab, ab + 2, 8);
    // Bytes 0 and 1 stay, bytes 2 to 9 receive the old 0 to 7, and the 10 shows that the copy
    // stopped after 8. A simple forward loop would have repeated 0, 1 instead.
    const uint8_t abUp[] = {0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 10};
    EXPECT_EQ(memcmp(ab, abUp, sizeof abUp), 0);
    HostCopy(ab + 2, ab, 8);
    const uint8_t abDown[] = {0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(memcmp(ab, abDown, sizeof abDown), 0);
    // With a length of 0, null pointers are accepted, here and in the comparison below.
    HostCopy(nullptr, nullptr, 0);

    const uint8_t a1[] = {1, 2, 3}, a2[] = {1, 2, 4};
    // Only two bytes are compared, so the differing third one is not seen.
    EXPECT_EQ(HostCompare(a1, a2, 2), 0);
    EXPECT_LT(HostCompare(a1, a2, 3), 0);
    EXPECT_GT(HostCompare(a2, a1, 3), 0);
    EXPECT_EQ(HostCompare(nullptr, nullptr, 0), 0);
}

}  // namespace
