// The one place where the host calls of whole imports are pinned, in their
// order and with their arguments: the files, the typed-write codes, the
// positions, the temporary file's prefix and name size, the string loads
// with their module, number and buffer size, the hook number, the fallback
// format, the blocks and the clean-up order. The other tests check what an
// import leaves (bytes, statuses, messages, what is held), not the order.
// In a bitmap import the decoder's own calls (its blocks, the reads of the
// image data and the writes of the pixel rows) are left out: only the calls
// of the frame and the record output are compared. The reads of the input
// are pinned apart, by their sizes, over GIFs built to show each rule.
#include <stdio.h>

#include <iterator>
#include <map>
#include <regex>

#include "giffilter/giffilter.h"
#include "giffilter/velmora/velmora.h"
#include "testing/gif_writer/gif_writer.h"
#include "tests/records/record_bytes.h"
#include "tests/support/byte_compare.h"
#include "tests/support/host_fixture.h"

namespace {

class HostCallsTest : public HostTest {
protected:
    // A 2 x 1 image with a 4-colour global table and colour 1 transparent.
    static std::vector<uint8_t> TransparentGif()
    {
        return GifWriter()
            .Header()
            .Screen(2, 1, 0x81)
            .ColorTable(4)
            .GraphicControl(0x01, 1)
            .Image(0, 0, 2, 1, 0x00)
            .ImageData({0, 1}, 2)
            .Trailer()
            .Bytes();
    }

    // The trace of the calls compared here, one line each, with the files
    // named in, out and pixels (by name and by handle). With fMemory the
    // memory calls are compared too, the picture information block named
    // info, an allocated block buffer and the blocks the host lists in the
    // information block block; else they and the input's reads are left out.
    std::vector<std::string> Conversation(const std::string& sIn, const std::string& sOut, bool fMemory = false) const
    {
        static const std::regex reBlock(R"(mem=0x[0-9a-f]+)");
        static const std::regex reOpened(R"( -> ("[^"]*" )?(0x[0-9a-f]+)$)");
        static const std::regex reToken(R"("[^"]*"|0x[0-9a-f]+)");
        static const std::regex rePalette(R"( palette=0x[0-9a-f]+)");
        std::map<std::string, std::string> roles = {{'"' + sIn + '"', "in"}, {'"' + sOut + '"', "out"}};
        std::vector<std::string> lines;
        for (const VmCall& call : VmTrace()) {
            std::string sArgs = call.sArgs;
            std::smatch match;
            switch (call.nOp) {
                case VM_OP_HostFileOpenRead:
                case VM_OP_HostFileCreate:
                case VM_OP_HostFileOpen:
                case VM_OP_HostTempFileCreate:
                    // The file's handle after "->": named like the file.
                    if (std::regex_search(sArgs, match, reOpened)) {
                        if (call.nOp == VM_OP_HostTempFileCreate) {
                            const std::string sName = match[1];
                            roles[sName.substr(0, sName.size() - 1)] = "pixels";
                            roles[match[2]] = "pixels";
                        } else {
                            std::smatch name;
                            const std::string sBefore = match.prefix();
                            if (std::regex_search(sBefore, name, reToken))
                                roles[match[2]] = roles[name[0]];
                        }
                        sArgs = match.prefix();
                    }
                    break;
                case VM_OP_HostReadImageInfo:
                case VM_OP_HostAlloc:
                    if (call.nOp == VM_OP_HostAlloc && !fMemory)
                        continue;
                    if (std::regex_search(sArgs, match, reOpened)) {
                        roles[match[2]] = call.nOp == VM_OP_HostAlloc ? "buffer" : "info";
                        sArgs = match.prefix();
                    }
                    break;
                case VM_OP_HostLock:
                case VM_OP_HostUnlock:
                case VM_OP_HostFree:
                    if (!fMemory)
                        continue;
                    break;
                case VM_OP_HostFileRead:
                case VM_OP_HostFileWrite:
                case VM_OP_HostFileSeek:
                case VM_OP_HostFileSetSize:
                case VM_OP_HostFileSize:
                case VM_OP_HostFileClose:
                case VM_OP_HostFileDelete:
                case VM_OP_HostWriteTyped:
                case VM_OP_HostConvertBitmap:
                case VM_OP_HostLoadString:
                case VM_OP_HostGetHook:
                case VM_OP_HostFormat:
                    break;
                default:
                    continue;  // the byte-block calls
            }
            sArgs = std::regex_replace(sArgs, rePalette, "");
            std::string sNamed;
            for (std::sregex_iterator it(sArgs.begin(), sArgs.end(), reToken), itEnd; it != itEnd; ++it) {
                sNamed += it->prefix();
                auto role = roles.find(it->str());
                sNamed += role != roles.end() ? role->second : it->str();
                if (std::next(it) == itEnd)
                    sNamed += it->suffix();
            }
            if (sNamed.empty())
                sNamed = sArgs;
            sNamed = std::regex_replace(sNamed, reBlock, "mem=block");
            // The decoder's reads and the pixel rows are not compared; the
            // output's raw writes and seeks are the records'.
            const bool fData = call.nOp == VM_OP_HostFileRead || call.nOp == VM_OP_HostFileWrite ||
                               call.nOp == VM_OP_HostFileSeek || call.nOp == VM_OP_HostFileSetSize;
            if (fData && !fMemory && sNamed.rfind("file=out", 0) != 0)
                continue;
            lines.push_back(std::string(VmOpName(call.nOp)) + " " + sNamed);
        }
        return lines;
    }

    // A bitmap import of gif into a new out.rtf, no display size requested.
    Status ImportNew(const std::vector<uint8_t>& gif) const
    {
        int32_t nW = 0, nH = 0;
        const std::string sIn = WriteScratch("in.gif", gif);
        return ImportGIFExt(Path("out.rtf").c_str(), IMPORT_NEW_FILE, VmHostModule(), 0, sIn.c_str(), &nW, &nH);
    }

    // The reads of the input in a traced import, in their order: each read's
    // byte count, "!" after one that failed; with fRows an "r" for each row
    // written to the pixel file between them, so that what is read before
    // each row shows.
    static std::string InputReads(bool fRows = false)
    {
        static const std::regex reHandle(R"( -> (?:"[^"]*" )?(0x[0-9a-f]+)$)");
        static const std::regex reCall(R"(^file=(0x[0-9a-f]+) count=([0-9]+)$)");
        std::string sIn, sPixels, sReads;
        for (const VmCall& call : VmTrace()) {
            std::smatch match;
            if (call.nOp == VM_OP_HostFileOpenRead || call.nOp == VM_OP_HostTempFileCreate) {
                if (std::regex_search(call.sArgs, match, reHandle))
                    (call.nOp == VM_OP_HostFileOpenRead ? sIn : sPixels) = match[1];
                continue;
            }
            if (!std::regex_match(call.sArgs, match, reCall))
                continue;
            std::string sToken;
            if (call.nOp == VM_OP_HostFileRead && match[1] == sIn)
                sToken = match[2].str() + (call.nResult != 0 ? "!" : "");
            else if (fRows && call.nOp == VM_OP_HostFileWrite && match[1] == sPixels)
                sToken = "r";
            if (!sToken.empty())
                sReads += (sReads.empty() ? "" : " ") + sToken;
        }
        return sReads;
    }

    static void ExpectLines(const std::vector<std::string>& have, const std::vector<std::string>& want)
    {
        for (size_t i = 0; i < have.size() || i < want.size(); ++i) {
            EXPECT_EQ(i < have.size() ? have[i] : "(none)", i < want.size() ? want[i] : "(none)") << "call " << i;
            if (i >= have.size() || i >= want.size() || have[i] != want[i])
                return;  // the first difference is the one that matters
        }
    }
};

TEST_F(HostCallsTest, FailedConversionIntoNewFile)
{
    const std::string sIn = WriteScratch("in.gif", TransparentGif());
    const std::string sOut = Path("out.rec");
    VmFailCall(VM_OP_HostConvertBitmap, 1, 0x1D05);
    VmSetTrace(true);
    int32_t nW = 0, nH = 0;
    EXPECT_EQ(ImportGIFExt(sOut.c_str(), IMPORT_NEW_FILE, VmHostModule(), 0, sIn.c_str(), &nW, &nH), 0x9D05);

    char szModule[16];
    snprintf(szModule, sizeof szModule, "0x%x", VmHostModule());
    ExpectLines(Conversation(sIn, sOut),
                {
                    "HostFileOpenRead name=in",
                    "HostFileCreate name=out mode=1",
                    "HostFileWrite file=out count=2",  // the leading word
                    "HostFileSize file=out -> 2",
                    "HostWriteTyped file=out code=166 count=1",
                    "HostFileSize file=out -> 30",
                    "HostWriteTyped file=out code=162 count=1",
                    "HostTempFileCreate drive=0 prefix=\"~gif\" unique=0 size=255",
                    "HostWriteTyped file=out code=541 count=1",
                    "HostFileWrite file=out count=4",
                    "HostConvertBitmap pixels=pixels output=out width=2 height=1 colors=4",
                    "HostLoadString module=0x0 message=7427 size=127 -> 22",
                    "HostGetHook hook=3 -> routine",
                    "HostFileClose file=in",
                    "HostFileClose file=out",
                    "HostFileClose file=pixels",
                    "HostFileDelete name=pixels",
                    std::string("HostLoadString module=") + szModule + " message=7429 size=255 -> 0",
                    "HostFormat format=\"#%d:%d\" -> \"#29:5\"",
                    "HostGetHook hook=3 -> routine",
                });
    std::vector<VmMessage> messages = VmMessages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].sText, "Error loading GIF file");
    EXPECT_EQ(messages[0].nStyle, 6);
    EXPECT_EQ(messages[1].sText, "#29:5");
    EXPECT_EQ(messages[1].nStyle, 0);
}

TEST_F(HostCallsTest, SuccessfulConversionAppendedToOddFile)
{
    const std::string sIn = WriteScratch("in.gif", TransparentGif());
    const std::string sOut = WriteScratch("out.rec", {1, 2, 3, 4, 5});
    // The conversion keeps 3 colours and adds 2 patterns: an odd colour
    // table record, so a pad byte stands before the pattern table record.
    VmConversionScript script;
    script.fSetColorCount = true;
    script.nColorCount = 3;
    script.nPatternCount = 2;
    VmScriptConversion(script);
    VmSetTrace(true);
    int32_t nW = 0, nH = 7;
    EXPECT_EQ(ImportGIFExt(sOut.c_str(), 0, VmHostModule(), 0, sIn.c_str(), &nW, &nH), 0);
    EXPECT_EQ(nW, 2);  // a requested width of 0 becomes the picture's
    EXPECT_EQ(nH, 7);

    // The host's conversion writes one band record of 14 + 2 bytes at 86
    // (behind the header at 34 and the transparency record at 72).
    ExpectLines(Conversation(sIn, sOut), {
                                             "HostFileOpenRead name=in",
                                             "HostFileOpen name=out",
                                             "HostFileSize file=out -> 5",
                                             "HostFileSeek file=out pos=5",
                                             "HostFileWrite file=out count=1",  // pad
                                             "HostFileSize file=out -> 6",
                                             "HostWriteTyped file=out code=166 count=1",
                                             "HostFileSize file=out -> 34",
                                             "HostWriteTyped file=out code=162 count=1",
                                             "HostTempFileCreate drive=0 prefix=\"~gif\" unique=0 size=255",
                                             "HostWriteTyped file=out code=541 count=1",
                                             "HostFileWrite file=out count=4",
                                             // traced on return: the colours it kept
                                             "HostConvertBitmap pixels=pixels output=out width=2 height=1 colors=3",
                                             "HostFileSeek file=out pos=34",
                                             "HostWriteTyped file=out code=162 count=1",
                                             "HostFileSeek file=out pos=6",
                                             "HostWriteTyped file=out code=166 count=1",
                                             "HostFileSize file=out -> 102",
                                             "HostFileSeek file=out pos=102",
                                             "HostWriteTyped file=out code=164 count=1",
                                             "HostFileWrite file=out count=9",
                                             "HostFileWrite file=out count=1",  // pad after 15 bytes
                                             "HostWriteTyped file=out code=165 count=1",
                                             "HostFileWrite file=out count=48",
                                             "HostFileClose file=in",
                                             "HostFileClose file=out",
                                             "HostFileClose file=pixels",
                                             "HostFileDelete name=pixels",
                                         });
    std::vector<uint8_t> out = ReadFileBytes(sOut);
    ASSERT_EQ(out.size(), 102u + 15 + 1 + 54);
    EXPECT_EQ(out[117], 0x3F);
}

// Every host call of the records around the conversion, in its order and
// with its arguments. The placeholder: the position, the zeroed header, its
// write. After the decoding (its last call frees the driver's row buffer):
// the transparency record, the conversion, then either the completion
// (header and graphic record rewritten, the end found once, the colour
// table of 3 colours, a pad from the computed position, the pattern table)
// or the conversion's message (string 7427 of module 0 in 127 bytes, hook
// 3); then the clean-up.
TEST_F(HostCallsTest, RecordsAroundTheConversionWithTheirBlocks)
{
    const std::vector<uint8_t> gif = GifWriter()
                                         .Header()
                                         .Screen(4, 2, 0x81)
                                         .ColorTable(4)
                                         .GraphicControl(0x01, 1)
                                         .Image(0, 0, 4, 2, 0x00)
                                         .ImageData({0, 1, 2, 3, 3, 2, 1, 0}, 2)
                                         .Trailer()
                                         .Bytes();
    const std::vector<std::string> before = {
        "HostFill count=10 value=0",
        "HostLock mem=H1",
        "HostCopy count=3",
        "HostWriteTyped file=H2 code=541 count=1",
        "HostFileWrite file=H2 count=4",
        "HostUnlock mem=H1",
        "HostConvertBitmap pixels=H3 output=H2 width=4 height=2 colors=3 palette=H1",
    };
    const std::vector<std::string> completion = {
        "HostFileSeek file=H2 pos=30",
        "HostWriteTyped file=H2 code=162 count=1",
        "HostFileSeek file=H2 pos=2",
        "HostWriteTyped file=H2 code=166 count=1",
        "HostFileSize file=H2 -> 82",
        "HostFileSeek file=H2 pos=82",
        "HostWriteTyped file=H2 code=164 count=1",
        "HostLock mem=H1",
        "HostFileWrite file=H2 count=9",
        "HostUnlock mem=H1",
        "HostFileWrite file=H2 count=1",
        "HostWriteTyped file=H2 code=165 count=1",
        "HostLock mem=H4",
        "HostFileWrite file=H2 count=24",
        "HostUnlock mem=H4",
    };
    const std::vector<std::string> message = {
        "HostLoadString module=0x0 message=7427 size=127 -> 22",
        "HostGetHook hook=3 -> routine",
    };
    const std::vector<std::string> cleanUp = {
        "HostFree mem=H1", "HostFree mem=H4", "HostFileClose file=H5", "HostFileClose file=H2", "HostFileClose file=H3",
    };
    for (bool fFails : {false, true}) {
        SCOPED_TRACE(fFails ? "failed conversion" : "successful conversion");
        ResetHost();
        VmConversionScript script;
        script.fSetColorCount = true;
        script.nColorCount = 3;
        script.nPatternCount = 1;
        script.nStatus = fFails ? 0x2201 : 0;  // a package without status text
        script.fConvert = false;               // the conversion writes nothing
        VmScriptConversion(script);
        VmSetTrace(true);
        ASSERT_EQ(ImportNew(gif), fFails ? 0x2201 : 0);
        const std::vector<VmCall> trace = VmTrace();

        size_t iGraphic = 0;
        while (iGraphic < trace.size() && !(trace[iGraphic].nOp == VM_OP_HostWriteTyped &&
                                            trace[iGraphic].sArgs.find("code=166") != std::string::npos))
            ++iGraphic;
        ASSERT_LT(iGraphic + 4, trace.size());
        const std::vector<VmCall> placeholder(trace.begin() + static_cast<ptrdiff_t>(iGraphic),
                                              trace.begin() + static_cast<ptrdiff_t>(iGraphic + 4));
        EXPECT_TRUE(SameCalls(CallLines(placeholder, m_sDir),
                              {"HostWriteTyped file=H1 code=166 count=1", "HostFileSize file=H1 -> 30",
                               "HostFill count=38 value=0", "HostWriteTyped file=H1 code=162 count=1"}));

        size_t iConvert = 0;
        while (iConvert < trace.size() && trace[iConvert].nOp != VM_OP_HostConvertBitmap)
            ++iConvert;
        size_t iFrom = iConvert;
        while (iFrom > 0 && trace[iFrom - 1].nOp != VM_OP_HostFree)
            --iFrom;
        ASSERT_GT(iFrom, 0u);
        std::vector<VmCall> tail(trace.begin() + static_cast<ptrdiff_t>(iFrom), trace.end());
        ASSERT_FALSE(tail.empty());
        EXPECT_EQ(tail.back().nOp, VM_OP_HostFileDelete);
        tail.pop_back();  // the pixel file's name lies outside the test's folder

        std::vector<std::string> want = before;
        const std::vector<std::string>& middle = fFails ? message : completion;
        want.insert(want.end(), middle.begin(), middle.end());
        want.insert(want.end(), cleanUp.begin(), cleanUp.end());
        EXPECT_TRUE(SameCalls(CallLines(tail, m_sDir), want));
    }
}

// Every host call of an embedding import, in its order and with its
// arguments: the picture information first, the output, the graphic record,
// the end position, the input, the image header, the copy buffer, two
// segments (the second of one byte, so a pad follows it), then the
// clean-up. The block's fields are read in place, with no call of the host.
TEST_F(HostCallsTest, Embedding)
{
    VmImageInfoScript script;
    script.nWidth = 7;
    script.nHeight = 5;
    script.nEntries = 2;
    VmScriptImageInfo(script);
    std::string sIn = WriteScratch("in.gif", std::vector<uint8_t>(10241, 0x47));
    VmSetTrace(true);
    ASSERT_EQ(ImportGIF(Path("out.rtf").c_str(), IMPORT_NEW_FILE | IMPORT_EMBED_GIF, VmHostModule(), 0, sIn.c_str()),
              0);
    const std::vector<std::string> want = {
        "HostReadImageInfo name=\"in.gif\" arg=0 -> H1",
        "HostLock mem=H1",
        "HostFileCreate name=\"out.rtf\" mode=1 -> H2",
        "HostFileWrite file=H2 count=2",
        "HostFill count=28 value=0",
        "HostWriteTyped file=H2 code=166 count=1",
        "HostFileSize file=H2 -> 30",
        "HostFileOpenRead name=\"in.gif\" -> H3",
        "HostFill count=28 value=0",
        "HostFileSize file=H3 -> 10241",
        "HostWriteTyped file=H2 code=705 count=1",
        "HostFill count=10 value=0",
        "HostAlloc tag=0x1d00 size=10240 -> H4",
        "HostLock mem=H4",
        "HostWriteTyped file=H2 code=706 count=1",
        "HostFileRead file=H3 count=10240",
        "HostFileWrite file=H2 count=10240",
        "HostWriteTyped file=H2 code=706 count=1",
        "HostFileRead file=H3 count=1",
        "HostFileWrite file=H2 count=1",
        "HostFileWrite file=H2 count=1",
        "HostFileClose file=H2",
        "HostFileClose file=H3",
        // The handle at 12, then each entry's two handles.
        "HostFree mem=H5",
        "HostFree mem=H6",
        "HostFree mem=H7",
        "HostFree mem=H8",
        "HostFree mem=H9",
        "HostUnlock mem=H1",
        "HostFree mem=H1",
        "HostUnlock mem=H4",
        "HostFree mem=H4",
    };
    EXPECT_TRUE(SameCalls(CallLines(VmTrace(), m_sDir), want));
}

// The reads of a bitmap import up to the image data: the header in one read
// of 6 bytes, the screen descriptor in one of 7, a colour table in one of
// its full size; each introducer, label and sub-block length in one read of
// a byte, each sub-block's data in one read (255 bytes at most, none for
// the empty one). Nothing is read after a read that failed, after a
// signature that is not GIF's, or after a byte that no block starts with.
TEST_F(HostCallsTest, ReadsOfTheHeaderAndTheBlocks)
{
    struct Row {
        const char* name;
        std::vector<uint8_t> gif;
        Status nWant;
        const char* pszReads;
    };
    const Status END_OF_FILE = VM_ERR_END_OF_FILE | STATUS_REPORTED;
    auto start = [](uint8_t bPacked = 0x00) { return GifWriter().Header().Screen(1, 1, bPacked); };
    std::vector<uint8_t> cut = start().Comment(std::string(255, 'c')).Bytes();
    cut.resize(cut.size() - 2);  // the sub-block loses its last byte and the terminator
    const std::vector<Row> rows = {
        {"no global table", start().Trailer().Bytes(), 0, "6 7 1"},
        {"2 global colours", start(0x80).ColorTable(2).Trailer().Bytes(), 0, "6 7 6 1"},
        {"256 global colours", start(0xF7).ColorTable(256).Trailer().Bytes(), 0, "6 7 768 1"},
        {"version 88a", GifWriter().Header("GIF88a").Screen(1, 1, 0x00).Trailer().Bytes(), ERR_GIF_NOT_GIF, "6"},
        {"empty file", {}, END_OF_FILE, "6!"},
        {"the file ends after the header", GifWriter().Header().Bytes(), END_OF_FILE, "6 7!"},
        {"sub-blocks of 3, 255 and 1 bytes",
         start().Extension(0xFE, {{1, 2, 3}, std::vector<uint8_t>(255, 0x2C), {0x3B}}).Trailer().Bytes(), 0,
         "6 7 1 1 1 3 1 255 1 1 1 1"},
        {"no sub-block at all", start().Extension(0xFF, {}).Trailer().Bytes(), 0, "6 7 1 1 1 1"},
        {"a refused label", start().Extension(0x02, {{1, 2, 3}}).Trailer().Bytes(), ERR_GIF_BAD_DATA, "6 7 1 1"},
        {"a byte no block starts with", start().Byte(0x00).Trailer().Bytes(), ERR_GIF_BAD_DATA, "6 7 1"},
        {"the same after a comment", start().Comment("x").Byte(0x00).Trailer().Bytes(), ERR_GIF_BAD_DATA,
         "6 7 1 1 1 1 1 1"},
        {"the file ends where a length is due", start().Extension(0xFE, {{1}}, false).Bytes(), END_OF_FILE,
         "6 7 1 1 1 1 1!"},
        {"a sub-block cut short", cut, END_OF_FILE, "6 7 1 1 1 255!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResetHost();
        VmSetTrace(true);
        EXPECT_EQ(ImportNew(row.gif), row.nWant);
        EXPECT_EQ(InputReads(), row.pszReads);
    }
}

// The reads of the image: the introducer, the descriptor in one read of 9
// bytes, a local table, the minimum code size; then each sub-block of the
// data as its length and its bytes, fetched only when a row needs a code
// from it, so the rows written ("r") stand between the reads. Nothing is
// read once the last row is full (not the end code's sub-block if the rows
// did not need it, not the terminator, nor what follows the image), after
// a read that failed, or after the decoder could not get its blocks.
TEST_F(HostCallsTest, ReadsOfTheImage)
{
    // 250 x 2 literal 9-bit codes behind a clear code, one more clear code
    // after 254 of them, the end code: 566 bytes of data. Row 0 takes its
    // last codes from the second sub-block of 255, row 1 from the third;
    // row 1 is full at byte 565, so sub-blocks of 255, 255 and 55 leave the
    // end code's last bit alone in a fourth, which is not read.
    std::vector<uint8_t> raster(500);
    for (size_t i = 0; i < raster.size(); ++i)
        raster[i] = static_cast<uint8_t>(i * 7);
    LzwOptions literal;
    literal.fLiteral = true;
    auto image = [&](const std::vector<int>& sizes, bool fLocal = false) {
        GifWriter w;
        w.Header().Screen(250, 2, 0x81).ColorTable(4);
        w.Image(0, 0, 250, 2, fLocal ? 0x87 : 0x00);
        if (fLocal)
            w.ColorTable(256);
        ImageDataOptions data;
        data.subBlockSizes = sizes;
        w.ImageData(raster, 8, literal, data);
        return w;
    };
    std::vector<uint8_t> cut = image({255}).Bytes();
    cut.resize(cut.size() - 40);
    struct Case {
        const char* name;
        std::vector<uint8_t> gif;
        Status nWant;
        const char* pszReads;
    };
    const std::vector<Case> cases = {
        {"sub-blocks of 255 bytes", image({255}).Trailer().Bytes(), 0, "6 7 12 1 9 1 1 255 1 255 r 1 56 r"},
        {"a local table", image({255}, true).Trailer().Bytes(), 0, "6 7 12 1 9 768 1 1 255 1 255 r 1 56 r"},
        {"small sub-blocks", image({100}).Trailer().Bytes(), 0, "6 7 12 1 9 1 1 100 1 100 1 100 r 1 100 1 100 1 66 r"},
        {"the end code's last bit in a sub-block of its own", image({255, 255, 55}).Trailer().Bytes(), 0,
         "6 7 12 1 9 1 1 255 1 255 r 1 55 r"},
        {"the file ends after the data", image({255}).Bytes(), 0, "6 7 12 1 9 1 1 255 1 255 r 1 56 r"},
        {"a second image after the first",
         image({255}).Image(0, 0, 1, 1, 0x00).ImageCodes(2, {{4, 3}, {7, 3}}).Trailer().Bytes(), 0,
         "6 7 12 1 9 1 1 255 1 255 r 1 56 r"},
        {"the data cut short", cut, ERR_GIF_BAD_DATA, "6 7 12 1 9 1 1 255 1 255 r 1 56!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetHost();
        VmSetTrace(true);
        EXPECT_EQ(ImportNew(c.gif), c.nWant);
        EXPECT_EQ(InputReads(true), c.pszReads);
    }
    // The decoder's first block refused (after the palette and the row
    // buffer): the minimum code size is the last byte read.
    ResetHost();
    VmSetTrace(true);
    VmFailCall(VM_OP_HostAlloc, 3, 0x1D07);
    EXPECT_EQ(ImportNew(image({255}).Trailer().Bytes()), 8);
    EXPECT_EQ(InputReads(true), "6 7 12 1 9 1");
}

}  // namespace
