// The README's synopsis and the manual page name the same options as each
// command's --help, which the program writes from its parser's definitions.
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/host_fixture.h"
#include "tests/tools/tool_support.h"

namespace {

// Cuts the option names out of three texts, the help output, the README's code block and the
// manual's synopsis, and compares them as sets for each command. The README and manual are cut
// down once, before the loop; the help is asked from the program per command. Options shared by
// the commands are dropped on all three sides, so a document need not repeat them.
typedef std::set<std::string> Names;

// Options every command has, described once in the documents.
bool Common(const std::string& s)
{
    return s == "--help" || s == "-h" || s == "--verbose" || s == "-v" || s == "--quiet" || s == "-q";
}

Names OptionsIn(const std::string& sText)
{
    Names names;
    // The character before the dash must not be a letter or a dash, so "read-only" yields no
    // "-only". That character belongs to the match, which is why the name is taken from group 2.
    static const std::regex option("(^|[^a-z-])(--?[a-z][a-z-]*)");
    for (std::sregex_iterator it(sText.begin(), sText.end(), option), end; it != end; ++it) {
        std::string s = (*it)[2];
        if (!Common(s))
            names.insert(s);
    }
    return names;
}

// A set iterates in sorted order, so equal sets give equal strings, and a failed comparison prints
// both lists in full.
std::string Text(const Names& names)
{
    std::string s;
    for (const std::string& name : names)
        s += name + " ";
    return s;
}

class DocsTest : public HostTest {};

TEST_F(DocsTest, ReadmeAndManualPageAgreeWithHelp)
{
    std::string sReadme = ReadText(std::string(GIFFILTER_SOURCE_DIR) + "/README.md");
    std::string sManual = ReadText(std::string(GIFFILTER_SOURCE_DIR) + "/tools/gifimport/gifimport.1");
    size_t nSection = sReadme.find("## The command-line program");
    ASSERT_NE(nSection, std::string::npos);
    size_t nBlock = sReadme.find("```\n", nSection);
    // Skips the fence and its newline, four characters, and stops before the closing fence: with
    // nBlock 100 and the closing fence at 300 it takes 196 characters from 104.
    std::string sBlock = sReadme.substr(nBlock + 4, sReadme.find("```", nBlock + 4) - nBlock - 4);
    size_t nSynopsis = sManual.find(".SH SYNOPSIS");
    std::string sSynopsis = sManual.substr(nSynopsis, sManual.find(".SH DESCRIPTION") - nSynopsis);
    // The manual writes a dash as "\-", so "\-\-json" has to become "--json" before the pattern
    // can find it.
    sSynopsis = std::regex_replace(sSynopsis, std::regex("\\\\-"), "-");

    for (const char* pszCommand : {"import", "embed", "dump", "extract", "render", "info", "batch"}) {
        SCOPED_TRACE(pszCommand);
        ToolRun help = RunTool(m_sDir, {pszCommand, "--help"});
        ASSERT_EQ(help.nExit, 0);
        std::string sOptions = help.sOut.substr(help.sOut.find("Options:"));
        Names fromHelp;
        std::istringstream lines(sOptions);
        for (std::string sLine; std::getline(lines, sLine);) {
            if (sLine.rfind("  -", 0) != 0)
                continue;
            // Cuts at the first space behind the two of the indent, so an option mentioned in a
            // description is not counted.
            Names names = OptionsIn(sLine.substr(0, sLine.find(' ', 2)));
            fromHelp.insert(names.begin(), names.end());
        }
        std::string sReadmeLine;
        std::istringstream readme(sBlock);
        for (std::string sLine; std::getline(readme, sLine);)
            if (sLine.rfind(std::string("gifimport ") + pszCommand + " ", 0) == 0)
                sReadmeLine = sLine;
        ASSERT_FALSE(sReadmeLine.empty());
        std::string sManualPart;
        std::istringstream manual(sSynopsis);
        bool fIn = false;
        for (std::string sLine; std::getline(manual, sLine);) {
            // Each ".B gifimport" line opens or closes the part: the whole line is compared, so
            // the next command's line ends this one's.
            if (sLine.rfind(".B gifimport", 0) == 0)
                fIn = sLine == std::string(".B gifimport ") + pszCommand;
            else if (fIn && sLine != ".br")
                sManualPart += sLine + "\n";
        }
        ASSERT_FALSE(sManualPart.empty());
        EXPECT_EQ(Text(OptionsIn(sReadmeLine)), Text(fromHelp)) << sReadmeLine;
        EXPECT_EQ(Text(OptionsIn(sManualPart)), Text(fromHelp)) << sManualPart;
    }
}

}  // namespace
