// The JSON gifimport writes: strict JSON and valid UTF-8 whatever bytes a
// file name holds (names that are not UTF-8 carry their bytes in hex), a
// "schema" member, and documents that the JSON Schemas in docs/schemas/
// accept (checked with Debian's python3-jsonschema).
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/gif_writer/gif_writer.h"
#include "tests/support/host_fixture.h"
#include "tests/tools/tool_support.h"

namespace fs = std::filesystem;

namespace {

// Runs the tool's dump and batch commands with --json on good, damaged, empty and oddly named
// inputs and checks what they print. Each test first builds its inputs in the scratch folder, then
// hands the captured standard output to Validate. That helper parses each document, writes it to a
// scratch file and passes the files together to one run of a Python validator. The tests then
// parse one document again to check values that depend on their own inputs.
class JsonTest : public HostTest {
protected:
    // Validates the documents against docs/schemas/NAME.schema.json.
    void Validate(const std::string& sSchema, const std::vector<std::string>& documents)
    {
        std::vector<std::string> paths;
        for (size_t i = 0; i < documents.size(); ++i) {
            nlohmann::json doc;
            // A failed parse leaves only this helper: the validator is not run, but the calling
            // test goes on.
            ASSERT_TRUE(ParseJsonDocument(documents[i], &doc));
            EXPECT_EQ(doc["schema"], 1);
            paths.push_back(WriteScratch(sSchema + std::to_string(i) + ".json",
                                         std::vector<uint8_t>(documents[i].begin(), documents[i].end())));
        }
        ToolCall call;
        call.sProgram = "/usr/bin/python3";
        call.args = {std::string(GIFFILTER_SOURCE_DIR) + "/tests/tools/validate_json.py",
                     std::string(GIFFILTER_SOURCE_DIR) + "/docs/schemas/" + sSchema + ".schema.json"};
        call.args.insert(call.args.end(), paths.begin(), paths.end());
        ToolRun run = RunToolCall(m_sDir, call);
        // These two exit codes mean the validator could not run, so only the schema check is
        // dropped and the caller's later checks still count.
        if (run.nExit == 77 || run.nExit == 121) {
            fprintf(stderr, "skipped: %s\n", run.nExit == 77 ? "no python3 jsonschema" : "no /usr/bin/python3");
            return;
        }
        EXPECT_EQ(run.nExit, 0) << run.sOut << run.sErr;
    }
};

TEST_F(JsonTest, DumpOutputsMatchTheirSchema)
{
    std::string sGif = WriteScratch("a.gif", SimpleGif(3, 2, {0, 1, 2, 3, 2, 1}));
    ASSERT_EQ(RunTool(m_sDir, {"import", sGif, Path("a.rec")}).nExit, 0);
    ASSERT_EQ(RunTool(m_sDir, {"embed", "--append", sGif, Path("a.rec")}).nExit, 0);
    std::vector<uint8_t> broken = ReadFileBytes(Path("a.rec"));
    // Losing three bytes cuts into the picture appended last, so dump has to report an error and
    // still print a document that fits the schema.
    broken.resize(broken.size() - 3);
    std::string sBroken = WriteScratch("broken.rec", broken);
    ToolRun good = RunTool(m_sDir, {"dump", "--json", Path("a.rec")});
    ASSERT_EQ(good.nExit, 0) << good.sErr;
    ToolRun bad = RunTool(m_sDir, {"dump", "--json", sBroken});
    ASSERT_EQ(bad.nExit, 1);
    // The exit code is left open here; only the printed document is checked.
    ToolRun empty = RunTool(m_sDir, {"dump", "--json", WriteScratch("empty.rec", {})});
    Validate("dump", {good.sOut, bad.sOut, empty.sOut});
    nlohmann::json doc;
    ASSERT_TRUE(ParseJsonDocument(good.sOut, &doc));
    EXPECT_EQ(doc["pictures"], 2);
    EXPECT_TRUE(doc["error"].is_null());
}

TEST_F(JsonTest, BatchOutputsMatchTheirSchemaWhateverTheNames)
{
    fs::create_directories(Path("in"));
    std::string sGood = Path("in/good.gif");
    ASSERT_TRUE(WriteFileBytes(sGood, SimpleGif(3, 2, {0, 1, 2, 3, 2, 1})));
    // A name that is not UTF-8 ("caf\xE9" in Latin-1) and one with quotes
    // and a control character.
    std::string sLatin = Path("in/caf\xE9.gif");
    ASSERT_TRUE(WriteFileBytes(sLatin, SimpleGif(3, 2, {0, 1, 2, 3, 2, 1})));
    std::string sOdd = Path("in/\"odd\"\x01.gif");
    ASSERT_TRUE(WriteFileBytes(sOdd, {'n', 'o'}));
    // Four inputs: three files from the folder and one path that does not exist.
    ToolRun run = RunTool(m_sDir, {"batch", "--json", "-o", Path("out"), Path("in"), Path("missing.gif")});
    EXPECT_EQ(run.nExit, 1);
    ToolRun ok = RunTool(m_sDir, {"batch", "--json", "-o", Path("out2"), sGood});
    EXPECT_EQ(ok.nExit, 0);
    Validate("batch", {run.sOut, ok.sOut});

    nlohmann::json doc;
    ASSERT_TRUE(ParseJsonDocument(run.sOut, &doc));
    bool fFoundLatin = false;
    for (const nlohmann::json& file : doc["files"]) {
        std::string sInput = file["input"];
        if (!file.contains("input_hex"))
            continue;
        // The hex gives the name back exactly.
        std::string sHex = file["input_hex"];
        std::string sBytes;
        // Two digits make one byte: "e9" gives 233, stored as the char \xE9.
        for (size_t i = 0; i + 1 < sHex.size(); i += 2)
            sBytes += static_cast<char>(std::stoi(sHex.substr(i, 2), nullptr, 16));
        EXPECT_EQ(sBytes, sLatin);
        // The byte \xE9 shows up as U+FFFD, which is EF BF BD in UTF-8.
        EXPECT_EQ(sInput, Path("in/caf\xEF\xBF\xBD.gif"));
        EXPECT_EQ(file["result"], "imported");
        fFoundLatin = true;
    }
    // Without this, the loop would pass even if no entry had input_hex.
    EXPECT_TRUE(fFoundLatin);
    // The two failures are the file holding just "no" and missing.gif.
    EXPECT_EQ(doc["failed"], 2);
}

}  // namespace
