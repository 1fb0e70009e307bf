// The bash completion script: written from the parser's definitions, it
// offers every option each command's --help lists, and completes in a real
// bash as a user would see it.
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_fixture.h"
#include "tests/tools/tool_support.h"

namespace {

class CompletionTest : public HostTest {
protected:
    // What bash offers for the words typed (the last one being completed),
    // with the script of `gifimport completion bash` sourced.
    std::string Complete(const std::string& sScript, const std::vector<std::string>& words)
    {
        std::string sWords;
        for (const std::string& s : words)
            sWords += " '" + s + "'";
        std::string sText = "source '" + sScript + "'\nCOMP_WORDS=(gifimport" + sWords +
                            ")\nCOMP_CWORD=" + std::to_string(words.size()) +
                            "\n_gifimport\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
        std::string sRun = WriteScratch("run.sh", std::vector<uint8_t>(sText.begin(), sText.end()));
        ToolCall call;
        call.sProgram = "/bin/bash";
        call.args = {sRun};
        return RunToolCall(m_sDir, call).sOut;
    }
};

TEST_F(CompletionTest, OffersWhatEachCommandTakes)
{
    if (access("/bin/bash", X_OK) != 0)
        GTEST_SKIP() << "no /bin/bash";
    ToolRun script = RunTool(m_sDir, {"completion", "bash"});
    ASSERT_EQ(script.nExit, 0) << script.sErr;
    std::string sScript = WriteScratch("gifimport.bash", std::vector<uint8_t>(script.sOut.begin(), script.sOut.end()));

    for (const char* pszCommand : {"import", "embed", "dump", "extract", "render", "info", "batch"}) {
        SCOPED_TRACE(pszCommand);
        // Every option --help lists, and nothing else.
        ToolRun help = RunTool(m_sDir, {pszCommand, "--help"});
        std::set<std::string> fromHelp;
        std::istringstream lines(help.sOut.substr(help.sOut.find("Options:")));
        for (std::string sLine; std::getline(lines, sLine);) {
            if (sLine.rfind("  -", 0) != 0)
                continue;
            std::istringstream names(sLine.substr(2, sLine.find(' ', 2) - 2));
            for (std::string sName; std::getline(names, sName, ',');)
                fromHelp.insert(sName);
        }
        std::set<std::string> offered;
        std::istringstream reply(Complete(sScript, {pszCommand, "-"}));
        for (std::string sName; std::getline(reply, sName);)
            offered.insert(sName);
        EXPECT_EQ(offered, fromHelp);
    }
    EXPECT_EQ(Complete(sScript, {"im"}), "import\n");
    EXPECT_EQ(Complete(sScript, {"-q", "ba"}), "batch\n");
    EXPECT_EQ(Complete(sScript, {"import", "--ap"}), "--append\n");
    // Files after the options; folders only after -o.
    WriteScratch("picture.gif", {'G'});
    ASSERT_EQ(mkdir(Path("pictures").c_str(), 0755), 0);
    EXPECT_EQ(Complete(sScript, {"import", Path("pic")}), Path("picture.gif") + "\n" + Path("pictures") + "\n");
    EXPECT_EQ(Complete(sScript, {"batch", "-o", Path("pic")}), Path("pictures") + "\n");
}

}  // namespace
