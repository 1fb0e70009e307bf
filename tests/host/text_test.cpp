// Text services: formatting bounds, string tables, the message hook,
// assertion reports, and status names and texts.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "giffilter/host/host.h"
#include "giffilter/velmora/velmora.h"
#include "resources/filter_strings.h"
#include "tests/support/host_fixture.h"

namespace {

using TextTest = HostTest;

TEST_F(TextTest, FormatNeverWritesPastItsBuffer)
{
    // The 16 bytes past the formatting size are guards: they must still hold 'Z' after the long
    // text.
    char sz[HOST_FORMAT_BUFFER_SIZE + 16];
    memset(sz, 'Z', sizeof sz);
    // The result counts the characters without the terminator: 0x1E prints as 30, so "#30:5" gives
    // 5.
    EXPECT_EQ(HostFormat(sz, "#%d:%d", 0x1E, 5), 5);
    EXPECT_STREQ(sz, "#30:5");

    memset(sz, 'Z', sizeof sz);
    std::string sLong(400, 'x');
    // The full text would have 401 characters. The result is the number kept, 255, unlike
    // snprintf, which returns the length it wanted.
    EXPECT_EQ(HostFormat(sz, "%s%d", sLong.c_str(), 7), 255);
    EXPECT_EQ(strlen(sz), 255u);
    for (size_t i = HOST_FORMAT_BUFFER_SIZE; i < sizeof sz; ++i)
        EXPECT_EQ(sz[i], 'Z') << i;
}

TEST_F(TextTest, LoadStringReachesTheFilterTableAndTheHostTable)
{
    char sz[128];
    // Module 0 reaches the filter's own strings; the host's are under VmHostModule().
    EXPECT_EQ(HostLoadString(0, 7427, sz, sizeof sz), 22);
    EXPECT_STREQ(sz, "Error loading GIF file");

    // Cut to the buffer, terminated.
    memset(sz, 'Z', sizeof sz);
    // Six bytes hold five characters and the terminator, so the byte at index 6 must stay as it
    // was.
    EXPECT_EQ(HostLoadString(0, 7427, sz, 6), 5);
    EXPECT_STREQ(sz, "Error");
    EXPECT_EQ(sz[6], 'Z');

    // Every host status has a text in the host module.
    for (Status s : {VM_ERR_NO_MEMORY,
                     VM_ERR_BAD_MEM_HANDLE,
                     VM_ERR_BLOCK_TOO_LARGE,
                     VM_ERR_FILE_NOT_FOUND,
                     VM_ERR_ACCESS_DENIED,
                     VM_ERR_END_OF_FILE,
                     VM_ERR_WRITE_FAILED,
                     VM_ERR_DISK_FULL,
                     VM_ERR_BAD_FILE_HANDLE,
                     VM_ERR_FILE_TOO_LARGE,
                     VM_ERR_NAME_TOO_LONG,
                     VM_ERR_READ_FAILED,
                     VM_ERR_TOO_MANY_FILES,
                     VM_ERR_BAD_IMAGE,
                     VM_ERR_BAD_TYPE_CODE,
                     VM_ERR_SHORT_PIXELS,
                     VM_ERR_BAD_ARGUMENT,
                     VM_ERR_IS_FOLDER,
                     VM_ERR_IO,
                     VM_ERR_NOT_A_FILE}) {
        SCOPED_TRACE(s);
        char szText[256];
        int32_t n = HostLoadString(VmHostModule(), s, szText, sizeof szText);
        // An empty or very short text fails here, and one cut to the buffer would fail the
        // comparison with VmStatusText.
        EXPECT_GT(n, 20);
        EXPECT_EQ(static_cast<size_t>(n), strlen(szText));
        ASSERT_NE(VmStatusText(s), nullptr);
        EXPECT_STREQ(szText, VmStatusText(s));
        ASSERT_NE(VmStatusName(s), nullptr);
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix.
        EXPECT_EQ(std::string(VmStatusName(s)).rfind("VM_ERR_", 0), 0u);
    }

    // No text: 0 and an empty string.
    struct Miss {
        uint32_t hModule;
        uint32_t nMessage;
    };
    // Numbers absent from the module asked, then a valid number in an unknown module. 0x360F does
    // have a text in VmStatusText, but the host's string table does not hold it.
    for (Miss m : {Miss{0, 7428}, Miss{VmHostModule(), 0x1D04}, Miss{VmHostModule(), 0x360F}, Miss{12345, 7427}}) {
        // Old content shows that a miss really writes the empty string.
        strcpy(sz, "old");
        EXPECT_EQ(HostLoadString(m.hModule, m.nMessage, sz, sizeof sz), 0);
        EXPECT_STREQ(sz, "");
    }
    EXPECT_EQ(HostLoadString(0, 7427, sz, 0), 0);
    EXPECT_STREQ(sz, "");  // untouched by a 0-byte buffer
}

TEST_F(TextTest, StatusNamesIgnoreTheReportedBit)
{
    EXPECT_STREQ(VmStatusName(0x360F), "ERR_GIF_BAD_DATA");
    // The bit 0x8000 is dropped before the lookup, so 0xB610 gives the same name as 0x3610.
    EXPECT_STREQ(VmStatusName(0x3610 | 0x8000), "ERR_GIF_NOT_GIF");
    EXPECT_STREQ(VmStatusName(8), "LZW_NO_MEMORY");
    EXPECT_STREQ(VmStatusName(VM_ERR_FILE_NOT_FOUND | 0x8000), "VM_ERR_FILE_NOT_FOUND");
    EXPECT_NE(std::string(VmStatusText(0x360F)).find("damaged or uses something the filter does not support"),
              std::string::npos);
    // Callers must expect null: an unknown status has no name, and 0 has no text.
    EXPECT_EQ(VmStatusName(0x1E7F), nullptr);
    EXPECT_EQ(VmStatusText(0), nullptr);
}

TEST_F(TextTest, HookYieldsTheInstalledRoutine)
{
    HostMessageProc pfn = HostGetHook(HOOK_MESSAGE);
    ASSERT_NE(pfn, nullptr);  // the fixture captures
    pfn("hello", MESSAGE_STYLE_ERROR);
    ASSERT_EQ(VmMessages().size(), 1u);
    EXPECT_EQ(VmMessages()[0].sText, "hello");
    EXPECT_EQ(VmMessages()[0].nStyle, 6);
    // A hook number with no routine behind it gives null, as does the message hook once it is
    // removed, so the result needs a test before it is called.
    EXPECT_EQ(HostGetHook(2), nullptr);

    VmNoMessageHook();
    EXPECT_EQ(HostGetHook(HOOK_MESSAGE), nullptr);
    // Static because the hook is a plain function pointer: its lambda can capture nothing, but can
    // still reach a static.
    static int s_nCalls;
    VmSetMessageHook([](const char*, int32_t) -> int32_t { return ++s_nCalls; });
    ASSERT_NE(HostGetHook(HOOK_MESSAGE), nullptr);
    HostGetHook(HOOK_MESSAGE)("x", 0);
    EXPECT_EQ(s_nCalls, 1);
    // Installing null leaves no hook, just as VmNoMessageHook does.
    VmSetMessageHook(nullptr);
    EXPECT_EQ(HostGetHook(HOOK_MESSAGE), nullptr);
}

TEST_F(TextTest, AssertionFailureIsPrintedCountedAndReturns)
{
    testing::internal::CaptureStderr();
    HostAssertFailed("nColors <= 256", "gif/gif_header.cpp", 42);
    // Capturing ends here, before the checks, so that their own output is not swallowed. Getting
    // this far also shows that the failed assertion returned to its caller.
    std::string sErr = testing::internal::GetCapturedStderr();
    EXPECT_NE(sErr.find("assertion failed: nColors <= 256 (gif/gif_header.cpp:42)"), std::string::npos) << sErr;
    EXPECT_EQ(VmAssertCount(), 1u);
}

}  // namespace
