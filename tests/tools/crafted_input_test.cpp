// Every gifimport command on crafted records files and GIFs (truncated
// records, lengths past the end, huge declared sizes, files of the wrong
// kind): each ends with exit 0 or 1, a failure says so in lines starting
// "gifimport: ", JSON stays JSON, nothing crashes, hangs or trips the
// sanitizers (the dev preset builds the program with them), and memory
// stays bounded whatever a file declares.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "testing/gif_writer/gif_writer.h"
#include "tests/support/host_fixture.h"
#include "tests/tools/tool_support.h"

namespace {

class CraftedInputTest : public HostTest {
protected:
    // Runs every command on sFile and checks how each ends.
    void RunEveryCommand(const std::string& sFile, long long nAddressLimit = -1)
    {
        const std::vector<std::vector<std::string>> commands = {
            {"import", sFile, Path("o.rec")},
            {"embed", sFile, Path("o.rec")},
            {"dump", sFile},
            {"dump", "--json", sFile},
            {"extract", sFile, Path("o.gif")},
            {"render", sFile, Path("o.png")},
            {"info", sFile},
            {"info", "--json", sFile},
            {"batch", "--json", "-q", "-o", Path("out"), sFile},
        };
        for (const std::vector<std::string>& args : commands) {
            std::string sWhat;
            for (const std::string& s : args)
                sWhat += s + " ";
            SCOPED_TRACE(sWhat);
            ToolCall call;
            call.args = args;
            call.env = {"ASAN_OPTIONS=exitcode=86", "UBSAN_OPTIONS=exitcode=87:print_stacktrace=1"};
            call.nCpuSeconds = 60;
            call.nAddressLimit = nAddressLimit;
            ToolRun run = RunToolCall(m_sDir, call);
            EXPECT_TRUE(run.nExit == 0 || run.nExit == 1) << "exit " << run.nExit << "\n" << run.sErr;
            EXPECT_FALSE(Contains(run.sErr, "Sanitizer") || Contains(run.sErr, "runtime error")) << run.sErr;
            // (info's exit 1 is its verdict, "the import fails", in its report;
            // batch lists its failures in its summary.)
            if (run.nExit == 1 && args[0] != "batch" && args[0] != "info") {
                EXPECT_FALSE(run.sErr.empty());
                std::istringstream lines(run.sErr);
                for (std::string sLine; std::getline(lines, sLine);)
                    EXPECT_EQ(sLine.rfind("gifimport: ", 0), 0u) << sLine;
            }
            // JSON on standard output even for a broken records file, but not
            // for a picture, which dump refuses with a line; info reports an
            // input it cannot read on stderr.
            bool fPicture = Contains(run.sErr, "picture, not a records file");
            if ((args[1] == "--json" && ((args[0] == "dump" && !fPicture) || run.nExit == 0)) || args[0] == "batch") {
                nlohmann::json doc;
                EXPECT_TRUE(ParseJsonDocument(run.sOut, &doc));
            }
        }
    }
};

TEST_F(CraftedInputTest, EveryCommandOnEveryCraftedFileEndsCleanly)
{
    std::vector<uint8_t> gif = SimpleGif(4, 3, {0, 1, 2, 3, 3, 2, 1, 0, 0, 0, 1, 1});
    std::vector<uint8_t> hugeScreen = gif;
    hugeScreen[6] = hugeScreen[7] = hugeScreen[8] = hugeScreen[9] = 0xFF;
    std::vector<uint8_t> garbledData = gif;
    for (size_t i = gif.size() - 12; i + 1 < gif.size(); ++i)
        garbledData[i] = static_cast<uint8_t>(i * 37);
    std::vector<uint8_t> bitmap = RecordBuilder()
                                      .LeadingWord()
                                      .Graphic()
                                      .BitmapHeader(2, 2, 2)
                                      .Band(1, 2, 0, 2, {0, 1, 1, 0})
                                      .ColorTable({0, 0, 0, 255, 255, 255})
                                      .Bytes();
    std::vector<uint8_t> wideRow(65535, 1);
    struct Row {
        const char* pszName;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {"empty file", {}},
        {"one byte", {0x01}},
        {"leading word only", {0x01, 0x00}},
        {"record header cut short", {0x01, 0x00, 0x99, 0x00, 0x1C}},
        {"Length past the end", RecordBuilder().LeadingWord().U16(153).U32(0x7FFFFFF0u).Zeros(22).Bytes()},
        {"Length 0", RecordBuilder().LeadingWord().U16(153).U32(0).Bytes()},
        {"bitmap cut in its band", std::vector<uint8_t>(bitmap.begin(), bitmap.begin() + 80)},
        {"65535 x 65535 with one band of one row",
         RecordBuilder().LeadingWord().Graphic().BitmapHeader(65535, 65535, 2).Band(1, 65535, 0, 1, wideRow).Bytes()},
        {"65535 x 65535 direct colour, one band",
         RecordBuilder().LeadingWord().Graphic().BitmapHeader(65535, 65535, 0).Band(2, 1, 0, 1, {0, 0}).Bytes()},
        {"band before the header",
         RecordBuilder().LeadingWord().Graphic().Band(1, 1, 0, 1, {0}).BitmapHeader(1, 1, 0).Bytes()},
        {"band of no rows", RecordBuilder().LeadingWord().Graphic().BitmapHeader(1, 1, 0).Band(1, 1, 0, 0, {}).Bytes()},
        {"65535 colours", RecordBuilder()
                              .LeadingWord()
                              .Graphic()
                              .BitmapHeader(1, 1, 65535)
                              .Band(1, 1, 0, 1, {0})
                              .ColorTable(std::vector<uint8_t>(65535 * 3, 7))
                              .Bytes()},
        {"embedded file announcing 4 GiB",
         RecordBuilder().LeadingWord().Graphic().ImageHeader(1, 1, 0xFFFFFFFFu, 0xFFFFFFFFu).Segment({1, 2}).Bytes()},
        {"segment before its header", RecordBuilder().LeadingWord().Graphic().Segment({1, 2, 3}).Bytes()},
        {"a GIF", gif},
        {"a GIF cut short", std::vector<uint8_t>(gif.begin(), gif.end() - 5)},
        {"a GIF header only", std::vector<uint8_t>(gif.begin(), gif.begin() + 6)},
        {"a GIF declaring a 65535 x 65535 screen", hugeScreen},
        {"a GIF with garbled image data", garbledData},
        {"text", {'h', 'e', 'l', 'l', 'o', '\n'}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        RunEveryCommand(WriteScratch("crafted.bin", row.bytes));
    }
    // The bands not covering a declared picture are refused before the
    // picture's memory is taken.
    ToolRun run = RunTool(m_sDir, {"render", WriteScratch("huge.rec", rows[7].bytes), Path("o.png")});
    EXPECT_EQ(run.nExit, 1);
    EXPECT_TRUE(Contains(run.sErr, "the bands cover 1 of 65535 rows")) << run.sErr;
    EXPECT_FALSE(FileExists(Path("o.png")));
}

// Files far larger than memory may be: a records file of 3 GiB and one of
// 5 GiB (sparse, all zeros after a sound start), and a picture of 512 MiB,
// all under an address-space limit of 256 MiB.
TEST_F(CraftedInputTest, HugeFilesAndPicturesStayWithinBoundedMemory)
{
#if defined(TOOLS_SANITIZED)
    GTEST_SKIP() << "skipped: the sanitizers reserve more address space than the limit";
#else
    const long long nLimit = 256LL << 20;
    std::vector<uint8_t> start = RecordBuilder().LeadingWord().Graphic().BitmapHeader(2, 2, 0).Bytes();
    for (long long nSize : {3LL << 30, 5LL << 30}) {
        SCOPED_TRACE(nSize);
        std::string sBig = WriteScratch("big.rec", start);
        ASSERT_EQ(truncate(sBig.c_str(), nSize), 0);
        RunEveryCommand(sBig, nLimit);
        ToolRun dump = RunTool(m_sDir, {"dump", sBig});
        EXPECT_EQ(dump.nExit, 1);
        EXPECT_TRUE(Contains(dump.sErr, nSize > (4LL << 30) ? "larger than a records file can be"
                                                            : "broken at offset 68: record of signature 0x0000"))
            << dump.sErr;
        unlink(sBig.c_str());
    }
    // A sound picture of 65535 x 8192 (512 MiB of pixels): rendered a row
    // at a time.
    RecordBuilder big;
    big.LeadingWord().Graphic().BitmapHeader(65535, 8192, 2);
    std::string sHuge = WriteScratch("huge.rec", big.Bytes());
    {
        FILE* pFile = fopen(sHuge.c_str(), "r+b");
        ASSERT_NE(pFile, nullptr);
        ASSERT_EQ(fseek(pFile, 0, SEEK_END), 0);
        for (uint32_t y = 0; y < 8192; y += 4095) {
            // Bands of 4095 rows (the last shorter), zeros as pixels.
            uint16_t nRows = static_cast<uint16_t>(std::min<uint32_t>(4095, 8192 - y));
            uint64_t qwData = 65535ull * nRows;
            RecordBuilder head;
            head.U16(0xB0).U32(static_cast<uint32_t>(14 + qwData + (qwData & 1))).U16(1).U16(65535);
            head.U16(static_cast<uint16_t>(y)).U16(nRows);
            ASSERT_EQ(fwrite(head.Bytes().data(), 1, head.Size(), pFile), head.Size());
            ASSERT_EQ(fflush(pFile), 0);
            long nAt = ftell(pFile);
            ASSERT_EQ(ftruncate(fileno(pFile), nAt + static_cast<long>(qwData + (qwData & 1))), 0);
            ASSERT_EQ(fseek(pFile, 0, SEEK_END), 0);
            if (qwData & 1) {
                ASSERT_EQ(fseek(pFile, -1, SEEK_END), 0);
                ASSERT_EQ(fputc(0x3F, pFile), 0x3F);
            }
        }
        RecordBuilder colors;
        std::vector<uint8_t> table = {0, 0, 0, 255, 255, 255};
        colors.U16(151).U32(12).Raw(table);
        ASSERT_EQ(fwrite(colors.Bytes().data(), 1, colors.Size(), pFile), colors.Size());
        ASSERT_EQ(fclose(pFile), 0);
    }
    ToolRun dump = RunTool(m_sDir, {"dump", sHuge});
    ASSERT_EQ(dump.nExit, 0) << dump.sErr;
    ToolCall render;
    render.args = {"render", sHuge, "/dev/null"};
    render.nAddressLimit = nLimit;
    ToolRun run = RunToolCall(m_sDir, render);
    EXPECT_EQ(run.nExit, 0) << run.sErr;
    unlink(sHuge.c_str());
#endif
}

}  // namespace
