/*
 * Gives each test a scratch folder of its own and turns the host's held resources and misuse count
 * into a gtest result, which TearDown checks before it removes the folder and resets the host.
 */
#include "tests/support/host_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/byte_compare.h"

void HostTest::SetUp()
{
    VmResetControl();
    VmCaptureMessages();
    std::string sTemplate = (std::filesystem::temp_directory_path() / "giffilter-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer ending
    // in a null.
    std::vector<char> buf(sTemplate.begin(), sTemplate.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    m_sDir = buf.data();
}

void HostTest::TearDown()
{
    EXPECT_TRUE(NothingHeld());
    // With ec, a failed removal does not throw.
    std::error_code ec;
    std::filesystem::remove_all(m_sDir, ec);
    VmResetControl();
}

std::string HostTest::Path(const std::string& sName) const
{
    return m_sDir + "/" + sName;
}

std::string HostTest::WriteScratch(const std::string& sName, const std::vector<uint8_t>& bytes) const
{
    std::string sPath = Path(sName);
    EXPECT_TRUE(WriteFileBytes(sPath, bytes)) << sPath;
    return sPath;
}

::testing::AssertionResult NothingHeld()
{
    VmHeld held = VmGetHeld();
    if (!held.Empty())
        return ::testing::AssertionFailure() << "the host still holds: " << VmDescribeHeld();
    if (VmMisuseCount() != 0)
        return ::testing::AssertionFailure() << VmMisuseCount() << " misuse(s), last: " << VmLastMisuse();
    return ::testing::AssertionSuccess();
}
