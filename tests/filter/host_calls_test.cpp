// The host calls of whole imports, in their order and with their
// arguments: the files, the typed-write codes, the positions, the
// temporary file's prefix and name size, the string loads with their
// module, number and buffer size, the hook number, the fallback format and,
// for the embedding import, the blocks and the clean-up order. In a bitmap
// import the decoder's own calls (its blocks, the reads of the image data
// and the writes of the pixel rows) are left out: only the calls of the
// frame and the record output are compared.
#include <stdio.h>

#include <iterator>
#include <map>
#include <regex>

#include "filter/giffilter.h"
#include "testing/gif_writer/gif_writer.h"
#include "tests/support/byte_compare.h"
#include "tests/support/host_fixture.h"
#include "velmora/velmora.h"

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
    EXPECT_EQ(nW, 2);  // case 3: the width taken from the picture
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

// The embedding import: the picture information first, the output, the
// graphic record, the input, the image header, the copy buffer and one
// segment of odd size; then the clean-up, output and input closed before
// the information block's listed blocks, the block itself and the buffer
// are released.
TEST_F(HostCallsTest, EmbeddingOfAnOddSizedFile)
{
    const std::string sIn = WriteScratch("in.gif", {'G', 'I', 'F'});
    const std::string sOut = Path("out.rec");
    VmImageInfoScript info;
    info.nWidth = 30;
    info.nHeight = 20;
    info.nEntries = 1;
    VmScriptImageInfo(info);
    VmSetTrace(true);
    EXPECT_EQ(ImportGIF(sOut.c_str(), IMPORT_NEW_FILE | IMPORT_EMBED_GIF, VmHostModule(), 0, sIn.c_str()), 0);
    ExpectLines(Conversation(sIn, sOut, true), {
                                                   "HostReadImageInfo name=in arg=0",
                                                   "HostLock mem=info",
                                                   "HostFileCreate name=out mode=1",
                                                   "HostFileWrite file=out count=2",
                                                   "HostWriteTyped file=out code=166 count=1",
                                                   "HostFileSize file=out -> 30",
                                                   "HostFileOpenRead name=in",
                                                   "HostFileSize file=in -> 3",
                                                   "HostWriteTyped file=out code=705 count=1",
                                                   "HostAlloc tag=0x1d00 size=10240",
                                                   "HostLock mem=buffer",
                                                   "HostWriteTyped file=out code=706 count=1",
                                                   "HostFileRead file=in count=3",
                                                   "HostFileWrite file=out count=3",
                                                   "HostFileWrite file=out count=1",  // pad
                                                   "HostFileClose file=out",
                                                   "HostFileClose file=in",
                                                   "HostFree mem=block",  // at offset 12
                                                   "HostFree mem=block",  // entry 0, at 36
                                                   "HostFree mem=block",  // entry 0, at 40
                                                   "HostUnlock mem=info",
                                                   "HostFree mem=info",
                                                   "HostUnlock mem=buffer",
                                                   "HostFree mem=buffer",
                                               });
}

}  // namespace
