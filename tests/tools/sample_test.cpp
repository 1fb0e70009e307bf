// samples/sample.gif is what MakeSampleGif() builds; with
// GIFIMPORT_WRITE_SAMPLE=1 in the environment this test writes it anew.
#include <stdlib.h>

#include <string>

#include "tests/support/host_fixture.h"
#include "tests/tools/sample_gif.h"
#include "tests/tools/tool_support.h"

namespace {

// Guards the committed sample against drifting from its generator, and checks that gifimport
// imports it at the expected size.
class SampleTest : public HostTest {};

TEST_F(SampleTest, CommittedSampleIsWhatTheGeneratorMakesAndImports)
{
    std::string sSample = std::string(GIFFILTER_SOURCE_DIR) + "/samples/sample.gif";
    std::vector<uint8_t> gif = MakeSampleGif();
    // Any value switches this on, as only the variable's presence is tested. Written before the
    // comparison, so a rewriting run then checks the new file.
    if (getenv("GIFIMPORT_WRITE_SAMPLE") != nullptr) {
        ASSERT_TRUE(WriteFileBytes(sSample, gif));
    }
    EXPECT_TRUE(BytesEqual(ReadFileBytes(sSample), gif));

    ToolRun run = RunTool(m_sDir, {"import", sSample, Path("sample.rec")});
    EXPECT_EQ(run.nExit, 0) << run.sErr;
    EXPECT_TRUE(Contains(run.sOut, "display size: 64 x 48")) << run.sOut;
}

}  // namespace
