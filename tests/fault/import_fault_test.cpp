// Whole imports with every failable host call failing in turn. A clean run
// with the host's trace on gives the calls and the output; then for each N
// the Nth failable call fails with a distinctive status, and the sweep
// checks the status returned, the output left behind, the messages shown,
// and that nothing is held and no temporary file is left.
//
// What the output must hold after a failure follows from the clean run's
// trace: the writes made before the failing call, with a record that is
// rewritten later still in its placeholder form. That holds for every
// write that reaches the file's layout (the leading word, the pad bytes,
// the transparency record's structure and colour, the rewrites and table
// records after the conversion) and for the pixel file's seeks. Only
// failing closes of the input and the pixel file and a failing delete in
// the clean-up leave the import a success. A failing close of the output
// ends a successful import with its status, the file as the clean run left
// it. Whatever the classification says, a run that returns 0 must have
// left the clean run's output.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <map>
#include <random>

#include "giffilter/giffilter.h"
#include "giffilter/host/host.h"
#include "giffilter/velmora/velmora.h"
#include "lzw/gif_lzw_decoder.h"
#include "records/record_kinds.h"
#include "testing/gif_writer/gif_writer.h"
#include "tests/records/record_bytes.h"
#include "tests/support/byte_compare.h"
#include "tests/support/host_fixture.h"

namespace {

// What the import returns when one of the decoder's blocks is refused.
constexpr Status kLzwNoMemory = static_cast<Status>(LzwResult::LZW_NO_MEMORY);

// The value of "key=" in a trace entry's arguments (hex with 0x, else
// decimal), or of the result after "->" when key is "->".
uint32_t TraceValue(const std::string& sArgs, const std::string& sKey)
{
    size_t n = sArgs.find(sKey == "->" ? "-> " : sKey + "=");
    if (n == std::string::npos)
        return 0;
    n += sKey == "->" ? 3 : sKey.size() + 1;
    return static_cast<uint32_t>(strtoul(sArgs.c_str() + n, nullptr, 0));
}

std::string TraceName(const std::string& sArgs)
{
    size_t n = sArgs.find("name=\"");
    if (n == std::string::npos)
        return {};
    n += 6;
    return sArgs.substr(n, sArgs.find('"', n) - n);
}

// The bytes one typed write of a record puts in the file: the record's
// structure as the filter hands it to the host.
uint32_t TypedSize(uint32_t nCode)
{
    static const std::map<uint32_t, uint32_t> sizes = {
        {TYPE_GRAPHIC, sizeof(GraphicRecord)},
        {TYPE_BITMAP_HEADER, sizeof(BitmapHeaderRecord)},
        {TYPE_TRANSPARENCY, sizeof(TransparencyRecord)},
        {TYPE_COLOR_TABLE, sizeof(TableRecord)},
        {TYPE_PATTERN_TABLE, sizeof(TableRecord)},
        {TYPE_IMAGE_HEADER, sizeof(ImageHeaderRecord)},
        {TYPE_IMAGE_SEGMENT, sizeof(ImageSegmentRecord)},
    };
    auto it = sizes.find(nCode);
    return it == sizes.end() ? 0 : it->second;
}

// The first form of a record that is rewritten after the conversion: its
// signature and length, the graphic record's fixed byte, zeros elsewhere.
std::vector<uint8_t> Placeholder(uint32_t nCode)
{
    std::vector<uint8_t> bytes(TypedSize(nCode), 0);
    if (nCode == TYPE_GRAPHIC) {
        GraphicRecord record = {};
        record.Signature = SIG_GRAPHIC;
        record.Length = sizeof record;
        record.FixedByte = 2;
        memcpy(bytes.data(), &record, sizeof record);
    } else if (nCode == TYPE_BITMAP_HEADER) {
        BitmapHeaderRecord record = {};
        record.Signature = SIG_BITMAP_HEADER;
        record.Length = sizeof record;
        memcpy(bytes.data(), &record, sizeof record);
    }
    return bytes;
}

// One write to the output in the clean run.
struct OutputWrite {
    size_t iTrace;
    uint32_t dwPos, nCount, nCode;  // nCode 0: a raw write
    bool fRewrittenLater;           // its bytes are overwritten later
};

// What the clean run did, read from its trace.
struct CleanRun {
    std::vector<VmCall> trace;
    std::vector<uint8_t> out;
    std::vector<OutputWrite> writes;
    size_t iOpen = SIZE_MAX;     // trace index of the output's create or open
    size_t iConvert = SIZE_MAX;  // of the conversion
    uint32_t dwConvertFrom = 0, dwConvertTo = 0;
    size_t iFirstRowBuffer = SIZE_MAX;  // the decode driver's row buffer
    uint32_t hOut = 0, hIn = 0;
};

struct Scenario {
    const char* pszName;
    bool fEmbed;
    std::vector<uint8_t> old;  // existing output; empty with fNew
    bool fNew;
    std::vector<uint8_t> input;
    VmImageInfoScript info;  // embedding only
    bool fScriptConversion;
    VmConversionScript conversion;
};

class ImportFaultSweep : public HostTest {
protected:
    void Prepare(const Scenario& sc)
    {
        ResetHost();
        if (sc.fEmbed)
            VmScriptImageInfo(sc.info);
        if (sc.fScriptConversion)
            VmScriptConversion(sc.conversion);
        if (sc.fNew)
            std::remove(m_sOut.c_str());
        else
            WriteFileBytes(m_sOut, sc.old);
    }

    Status Run(const Scenario& sc, int32_t* pnW, int32_t* pnH)
    {
        *pnW = 0;
        *pnH = 0;
        const uint32_t dwFlags = sc.fNew ? IMPORT_NEW_FILE : 0;
        if (sc.fEmbed)
            return ImportGIF(m_sOut.c_str(), dwFlags | IMPORT_EMBED_GIF, VmHostModule(), 0, m_sIn.c_str());
        return ImportGIFExt(m_sOut.c_str(), dwFlags, VmHostModule(), 0, m_sIn.c_str(), pnW, pnH);
    }

    CleanRun RunClean(const Scenario& sc)
    {
        CleanRun clean;
        Prepare(sc);
        VmSetTrace(true);
        int32_t nW, nH;
        EXPECT_EQ(Run(sc, &nW, &nH), 0);
        clean.trace = VmTrace();
        clean.out = ReadFileBytes(m_sOut);

        uint32_t dwPos = 0, dwSize = static_cast<uint32_t>(sc.old.size());
        for (size_t i = 0; i < clean.trace.size(); ++i) {
            const VmCall& c = clean.trace[i];
            const uint32_t hFile = TraceValue(c.sArgs, "file");
            if ((c.nOp == VM_OP_HostFileCreate || c.nOp == VM_OP_HostFileOpen) && TraceName(c.sArgs) == m_sOut) {
                clean.iOpen = i;
                clean.hOut = TraceValue(c.sArgs, "->");
            } else if (c.nOp == VM_OP_HostFileOpenRead && TraceName(c.sArgs) == m_sIn) {
                clean.hIn = TraceValue(c.sArgs, "->");
            } else if (c.nOp == VM_OP_HostAlloc && TraceValue(c.sArgs, "tag") == TAG_ROW_BUFFER &&
                       clean.iFirstRowBuffer == SIZE_MAX) {
                clean.iFirstRowBuffer = i;
            } else if (c.nOp == VM_OP_HostConvertBitmap) {
                clean.iConvert = i;
                clean.dwConvertFrom = dwSize;
            } else if (c.nOp == VM_OP_HostFileSize && hFile == clean.hOut && clean.iConvert != SIZE_MAX &&
                       clean.dwConvertTo == 0) {
                clean.dwConvertTo = TraceValue(c.sArgs, "->");
                dwSize = clean.dwConvertTo;
            } else if (c.nOp == VM_OP_HostFileSeek && hFile == clean.hOut) {
                dwPos = TraceValue(c.sArgs, "pos");
            } else if ((c.nOp == VM_OP_HostFileWrite || c.nOp == VM_OP_HostWriteTyped) && hFile == clean.hOut) {
                const uint32_t nCode = c.nOp == VM_OP_HostWriteTyped ? TraceValue(c.sArgs, "code") : 0;
                const uint32_t nCount = nCode ? TypedSize(nCode) : TraceValue(c.sArgs, "count");
                for (OutputWrite& w : clean.writes)
                    if (w.dwPos == dwPos && w.nCode == nCode && nCode != 0)
                        w.fRewrittenLater = true;
                clean.writes.push_back({i, dwPos, nCount, nCode, false});
                dwPos += nCount;
                dwSize = std::max(dwSize, dwPos);
            }
        }
        EXPECT_EQ(dwSize, clean.out.size()) << "the trace accounts for every output byte";
        return clean;
    }

    // The output as it stood just before the clean run's trace entry iStop:
    // the writes and the conversion's records made before it, in order.
    std::vector<uint8_t> OutputBefore(const Scenario& sc, const CleanRun& clean, size_t iStop)
    {
        std::vector<uint8_t> bytes = sc.old;
        auto Put = [&bytes](uint32_t dwPos, const std::vector<uint8_t>& data) {
            if (bytes.size() < dwPos + data.size())
                bytes.resize(dwPos + data.size());
            std::copy(data.begin(), data.end(), bytes.begin() + dwPos);
        };
        bool fConverted = false;
        for (const OutputWrite& w : clean.writes) {
            if (w.iTrace >= iStop)
                break;
            if (!fConverted && clean.iConvert < w.iTrace) {
                Put(clean.dwConvertFrom, ConversionRecords(clean));
                fConverted = true;
            }
            Put(w.dwPos, w.fRewrittenLater ? Placeholder(w.nCode) : Slice(clean.out, w.dwPos, w.nCount));
        }
        if (!fConverted && clean.iConvert < iStop)
            Put(clean.dwConvertFrom, ConversionRecords(clean));
        return bytes;
    }

    static std::vector<uint8_t> ConversionRecords(const CleanRun& clean)
    {
        return Slice(clean.out, clean.dwConvertFrom, clean.dwConvertTo - clean.dwConvertFrom);
    }

    void Sweep(const Scenario& sc, Status nInjected)
    {
        SCOPED_TRACE(std::string(sc.pszName) + ", injected status " + std::to_string(nInjected));
        const CleanRun clean = RunClean(sc);
        ASSERT_TRUE(NothingHeld());
        Prepare(sc);
        int32_t nW0, nH0;
        ASSERT_EQ(Run(sc, &nW0, &nH0), 0);
        const uint32_t nCalls = VmFailableCallCount();
        ASSERT_GT(nCalls, 10u);
        const int32_t nCleanW = nW0, nCleanH = nH0;

        for (uint32_t n = 1; n <= nCalls; ++n) {
            Prepare(sc);
            VmSetTrace(true);
            VmFailAnyCall(n, nInjected);
            int32_t nW, nH;
            const Status st = Run(sc, &nW, &nH);
            const std::vector<VmCall> trace = VmTrace();
            size_t iFail = 0;
            while (iFail < trace.size() && !trace[iFail].fInjected)
                ++iFail;
            ASSERT_LT(iFail, trace.size()) << "call " << n << " was made";
            ASSERT_LT(iFail, clean.trace.size());
            const VmCall& c = clean.trace[iFail];
            ASSERT_EQ(c.nOp, trace[iFail].nOp) << "runs agree up to the failing call";
            SCOPED_TRACE("call " + std::to_string(n) + ": " + VmOpName(c.nOp) + " " + c.sArgs);

            // Classify the failing call. The output's close is the last
            // call on the output: a failure there ends the otherwise clean
            // import with its status. The other closes and the delete come
            // after everything is written.
            const uint32_t hFile = TraceValue(c.sArgs, "file");
            const bool fOutputClose = c.nOp == VM_OP_HostFileClose && hFile == clean.hOut;
            const bool fIgnored = (c.nOp == VM_OP_HostFileClose && !fOutputClose) || c.nOp == VM_OP_HostFileDelete;

            Status nWant = nInjected;
            if (c.nOp == VM_OP_HostAlloc && iFail > clean.iFirstRowBuffer)
                nWant = kLzwNoMemory;  // one of the decoder's blocks
            else if (c.nOp == VM_OP_HostFileRead && hFile == clean.hIn && iFail > clean.iFirstRowBuffer)
                nWant = ERR_GIF_BAD_DATA;  // the image data cannot be read
            const Status nPackage = nWant & 0x3F00;
            const bool fReported = nPackage == 0x1D00 || nPackage == 0x1E00;
            if (fIgnored)
                nWant = 0;
            else if (fReported)
                nWant = static_cast<Status>(nWant | STATUS_REPORTED);
            EXPECT_EQ(st, nWant);

            // The output left behind.
            const bool fNoOutput = iFail <= clean.iOpen;
            std::vector<uint8_t> want;
            if (fIgnored || fOutputClose)
                want = clean.out;
            else
                want = fNoOutput ? sc.old : OutputBefore(sc, clean, iFail);
            if (fNoOutput && sc.fNew) {
                EXPECT_FALSE(FileExists(m_sOut)) << "no output created";
            } else {
                const std::vector<uint8_t> out = ReadFileBytes(m_sOut);
                EXPECT_TRUE(BytesEqual(out, want));
                if (st == 0) {
                    EXPECT_TRUE(BytesEqual(out, clean.out)) << "a success leaves the fault-free output";
                }
            }

            // Messages: the conversion's, then the status text.
            const std::vector<VmMessage> messages = VmMessages();
            size_t nWantMessages = (st & STATUS_REPORTED) ? 1 : 0;
            if (c.nOp == VM_OP_HostConvertBitmap)
                ++nWantMessages;
            EXPECT_EQ(messages.size(), nWantMessages);

            // The caller's display size: set by a successful bitmap import
            // only.
            if (!sc.fEmbed) {
                EXPECT_EQ(nW, st == 0 ? nCleanW : 0);
                EXPECT_EQ(nH, st == 0 ? nCleanH : 0);
            }

            // A failed delete leaves the pixel file behind: the filter does
            // not retry, so the sweep removes it.
            if (c.nOp == VM_OP_HostFileDelete) {
                for (const std::string& sTemp : VmLiveTempFiles())
                    (void)HostFileDelete(sTemp.c_str());
            }
            EXPECT_TRUE(NothingHeld());
            EXPECT_TRUE(VmLiveTempFiles().empty());
            if (::testing::Test::HasFailure())
                return;  // the first failing call says enough
        }
    }

    void SetUp() override
    {
        HostTest::SetUp();
        m_sOut = Path("out.rtf");
        m_sIn = Path("in.gif");
    }

    std::string m_sOut, m_sIn;
};

std::vector<uint8_t> SweepGif(bool fInterlaced = false)
{
    // 4 colours, a comment, colour 1 transparent, a 9 x 5 image.
    std::vector<uint8_t> indices(45);
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<uint8_t>((i * 3 + i / 9) % 4);
    return GifWriter()
        .Header()
        .Screen(12, 7, 0x81)
        .ColorTable(4)
        .Comment("sweep")
        .GraphicControl(0x01, 1)
        .Image(1, 1, 9, 5, fInterlaced ? 0x40 : 0x00)
        .ImageData(fInterlaced ? InterlaceRaster(indices, 9, 5) : indices, 2, LzwOptions(),
                   ImageDataOptions{-1, {7}, true})
        .Trailer()
        .Bytes();
}

std::vector<uint8_t> OldOutput(size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(0xA0 + i % 16);
    return bytes;
}

const Status kInjected[] = {0x1E7A, 0x2B07};

TEST_F(ImportFaultSweep, BitmapImport)
{
    for (bool fInterlaced : {false, true}) {
        Scenario sc = {fInterlaced ? "bitmap, new output, interlaced" : "bitmap, new output, the host's conversion",
                       false,
                       {},
                       true,
                       SweepGif(fInterlaced),
                       {},
                       false,
                       {}};
        WriteFileBytes(m_sIn, sc.input);
        for (Status nInjected : kInjected)
            Sweep(sc, nInjected);
    }
}

TEST_F(ImportFaultSweep, BitmapImportAppendedWithTables)
{
    // An odd old end, and a conversion whose records end odd and that
    // leaves 3 colours and 2 patterns: pads before the graphic record,
    // before the colour table and between the tables.
    VmConversionScript conversion;
    conversion.fSetColorCount = true;
    conversion.nColorCount = 3;
    conversion.nPatternCount = 2;
    conversion.nTrailingBytes = 1;
    Scenario sc = {"bitmap, appended output, colour and pattern tables",
                   false,
                   OldOutput(77),
                   false,
                   SweepGif(),
                   {},
                   true,
                   conversion};
    WriteFileBytes(m_sIn, sc.input);
    for (Status nInjected : kInjected)
        Sweep(sc, nInjected);
}

TEST_F(ImportFaultSweep, EmbeddingImport)
{
    // Two segments, the second odd (333 bytes), so a pad follows it; the
    // picture information lists several handles.
    VmImageInfoScript info;
    info.nWidth = 40;
    info.nHeight = 30;
    info.nEntries = 3;
    info.fEntryHandles[1] = false;
    std::vector<uint8_t> input(10240 + 333);
    std::mt19937 rng(5);
    for (auto& b : input)
        b = static_cast<uint8_t>(rng());
    WriteFileBytes(m_sIn, input);
    const Scenario scenarios[] = {
        {"embedding, new output", true, {}, true, input, info, false, {}},
        {"embedding, appended output of odd size", true, OldOutput(101), false, input, info, false, {}},
    };
    for (const Scenario& sc : scenarios)
        for (Status nInjected : kInjected)
            Sweep(sc, nInjected);
}

}  // namespace
