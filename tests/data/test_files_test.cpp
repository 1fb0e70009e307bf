// The committed test files: each is what the test GIF writer builds today,
// and each imports as its name says.
#include "tests/data/test_files.h"

#include <string>

#include <gtest/gtest.h>

#include "giffilter/giffilter.h"
#include "giffilter/velmora/velmora.h"
#include "tests/support/byte_compare.h"
#include "tests/support/host_fixture.h"

namespace {

std::string SourcePath(const std::string& sPath)
{
    return std::string(GIFFILTER_SOURCE_DIR) + "/" + sPath;
}

TEST(CommittedTestFiles, AreWhatTheWriterBuilds)
{
    for (const TestFile& file : CommittedTestFiles()) {
        SCOPED_TRACE(std::string(file.pszPath) + " (rebuild: build/release/tests/make_test_files .)");
        const std::vector<uint8_t> committed = ReadFileBytes(SourcePath(file.pszPath));
        ASSERT_FALSE(committed.empty()) << "missing or empty";
        EXPECT_TRUE(BytesEqual(committed, file.make()));
    }
}

class TestDataImport : public HostTest {
protected:
    // A bitmap import of the file at sPath into a new output; the output's
    // bytes in *pOutput.
    Status Import(const std::string& sPath, std::vector<uint8_t>* pOutput)
    {
        const std::string sOut = Path("out" + std::to_string(m_nImports++) + ".rec");
        int32_t nWidth = 0, nHeight = 0;
        const Status st =
            ImportGIFExt(sOut.c_str(), IMPORT_NEW_FILE, VmHostModule(), 0, sPath.c_str(), &nWidth, &nHeight);
        *pOutput = ReadFileBytes(sOut);
        return st;
    }
    Status ImportData(const std::string& sName, std::vector<uint8_t>* pOutput)
    {
        return Import(SourcePath("tests/data/" + sName), pOutput);
    }
    Status ImportBytes(const std::vector<uint8_t>& gif, std::vector<uint8_t>* pOutput)
    {
        return Import(WriteScratch("in" + std::to_string(m_nImports) + ".gif", gif), pOutput);
    }

    int m_nImports = 0;
};

// Decoding goes on against the full 12-bit table until the clear code, so
// the picture is the one the usual encoding gives.
TEST_F(TestDataImport, DeferredClearGivesThePictureOfTheUsualClear)
{
    std::vector<uint8_t> deferred, usual;
    ASSERT_EQ(ImportData("deferred-clear-256-colours.gif", &deferred), 0);
    ASSERT_EQ(ImportBytes(UsualClearGif(), &usual), 0);
    EXPECT_TRUE(BytesEqual(deferred, usual));
}

// The refused first code is dropped and the next one taken: the picture of
// the same codes without it.
TEST_F(TestDataImport, FirstCodeNotARootIsDropped)
{
    std::vector<uint8_t> refused, without;
    ASSERT_EQ(ImportData("first-code-not-a-root.gif", &refused), 0);
    ASSERT_EQ(ImportBytes(WithoutRefusedCodeGif(), &without), 0);
    EXPECT_TRUE(BytesEqual(refused, without));
}

TEST_F(TestDataImport, BrokenImageDataIsBadData)
{
    for (const char* pszName : {"data-end-right-after-the-clear-code.gif", "minimum-code-size-12.gif"}) {
        SCOPED_TRACE(pszName);
        std::vector<uint8_t> output;
        EXPECT_EQ(ImportData(pszName, &output), ERR_GIF_BAD_DATA);
    }
}

}  // namespace
