// Bitmap conversion: band records for indexed and direct colour, the
// checks made before anything is written, and the scripted results.
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "giffilter/host/host.h"
#include "giffilter/velmora/velmora_status.h"
#include "tests/support/byte_compare.h"
#include "tests/support/host_fixture.h"

namespace {

// Reads a little-endian word: the bytes B0 00 give 0x00B0. The offset is not checked, so at + 1
// must lie within the vector.
uint16_t U16(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
// The low word comes first. The high word is widened before the shift, so that a set top bit does
// not shift into the sign of an int.
uint32_t U32(const std::vector<uint8_t>& b, size_t at)
{
    return U16(b, at) | static_cast<uint32_t>(U16(b, at + 2)) << 16;
}

// The arguments that HostConvertBitmap reads and writes through pointers. hPalette and nColorCount
// are also inputs: a count of 0 asks for direct colour, any other needs a palette of that many
// colours. Handles left here after a run belong to the test, which frees them with Release.
struct Results {
    uint16_t nConversionValue = 0;
    MemHandle hPalette = 0;
    MemHandle hPattern = 0;
    uint16_t nColorCount = 0;
    uint16_t nPatternCount = 0;
};

// Run creates the pixel and output files anew, converts, and closes both, so that Output can then
// read the finished bytes from disk. The two flags are set by a test before it calls Run and stay
// set for later runs in that test.
class ConvertTest : public HostTest {
protected:
    // Writes the pixels to a file and the prefix to the output, then
    // converts with the filter's constant arguments.
    Status Run(uint16_t nWidth, uint16_t nHeight, const std::vector<uint8_t>& pixels, Results* pResults,
               const std::vector<uint8_t>& outputPrefix = {1, 0}, uint32_t dwPixelPos = 0)
    {
        FileHandle hPixels = 0, hOutput = 0;
        char szTemp[255] = "";
        if (m_fTempPixels) {
            EXPECT_EQ(HostTempFileCreate(0, "~gif", 0, szTemp, sizeof szTemp, &hPixels), 0);
            // Sized first, as an interlaced picture's is: it stays in memory.
            EXPECT_EQ(HostFileSetSize(hPixels, static_cast<uint32_t>(pixels.size())), 0);
        } else {
            EXPECT_EQ(HostFileCreate(Path("pixels").c_str(), 1, &hPixels), 0);
        }
        EXPECT_EQ(HostFileWrite(hPixels, pixels.data(), static_cast<uint32_t>(pixels.size())), 0);
        EXPECT_EQ(HostFileSeek(hPixels, dwPixelPos), 0);
        EXPECT_EQ(HostFileCreate(Path("out").c_str(), 1, &hOutput), 0);
        // The default prefix has two bytes, so the records start at an even offset, which the
        // conversion demands.
        EXPECT_EQ(HostFileWrite(hOutput, outputPrefix.data(), static_cast<uint32_t>(outputPrefix.size())), 0);
        Status nStatus = HostConvertBitmap(hPixels, hOutput, 0, nWidth, nHeight, 1, 8, 1, 2,
                                           &pResults->nConversionValue, &pResults->hPalette, &pResults->hPattern,
                                           &pResults->nColorCount, &pResults->nPatternCount, 1);
        // The pixel file is left where reading it through would leave it.
        uint8_t b = 0;
        if (m_fCheckPosition) {
            // After width x height bytes the next read either finds a surplus byte and returns 0,
            // or meets the end of the file. A 3 x 5 picture with 18 bytes gives 0.
            EXPECT_EQ(HostFileRead(hPixels, &b, 1),
                      pixels.size() > static_cast<size_t>(nWidth) * nHeight ? 0 : VM_ERR_END_OF_FILE);
        }
        EXPECT_EQ(HostFileClose(hPixels), 0);
        EXPECT_EQ(HostFileClose(hOutput), 0);
        if (m_fTempPixels) {
            EXPECT_EQ(HostFileDelete(szTemp), 0);
        }
        return nStatus;
    }
    bool m_fTempPixels = false;     // the pixel file a temporary file (in memory) rather than an ordinary one
    bool m_fCheckPosition = false;  // the pixel file's position afterwards is checked
    std::vector<uint8_t> Output() { return ReadFileBytes(Path("out")); }
    // Allocates three bytes per colour and leaves their content unset, as these tests never
    // compare output that depends on it.
    MemHandle Palette(uint32_t nColors)
    {
        MemHandle h = 0;
        EXPECT_EQ(HostAlloc(TAG_PALETTE, 3 * nColors, &h), 0);
        return h;
    }
    // Either handle may be 0, as hPattern is after an ordinary conversion. The fields are not
    // cleared, so this is called once for each result.
    void Release(Results* pResults)
    {
        HostFree(pResults->hPalette);
        HostFree(pResults->hPattern);
    }
};

// Walks the band records from offset 2 and reassembles the pixels (as
// indices for form 1, as words for form 2), checking the record rules on
// the way.
struct Bands {
    std::vector<uint8_t> data;
    uint32_t nBands = 0;
    uint16_t nForm = 0;
};
// A record has a 14-byte header: signature at 0, length at 2, form at 6, width at 8, first row at
// 10 and row count at 12. The pixels follow, then a pad byte if their number is odd. The length
// covers all of this, so adding it leads to the next record.
Bands WalkBands(const std::vector<uint8_t>& out, uint16_t nWidth, uint16_t nHeight)
{
    Bands bands;
    size_t at = 2;
    uint32_t nNextRow = 0;
    while (at < out.size()) {
        SCOPED_TRACE("band at " + std::to_string(at));
        EXPECT_EQ(at % 2, 0u);
        EXPECT_EQ(U16(out, at), 0x00B0);
        uint32_t nLength = U32(out, at + 2);
        uint16_t nForm = U16(out, at + 6);
        EXPECT_EQ(U16(out, at + 8), nWidth);
        EXPECT_EQ(U16(out, at + 10), nNextRow);
        uint16_t nRows = U16(out, at + 12);
        uint32_t nBytesPerRow = nForm == 1 ? nWidth : 2u * nWidth;
        uint32_t nData = nRows * nBytesPerRow;
        // A band takes as many whole rows as fit in 32768 bytes, but at least one. Width 300 in
        // form 1 gives 109 rows; width 20000 in form 2 needs 40000 bytes a row, so the quotient is
        // 0 and one row is used.
        uint32_t nWantRows = 32768 / nBytesPerRow ? 32768 / nBytesPerRow : 1;
        // The last band takes what is left: 250 rows in bands of 109 leave 32.
        if (nWantRows > nHeight - nNextRow)
            nWantRows = nHeight - nNextRow;
        EXPECT_EQ(nRows, nWantRows);
        EXPECT_EQ(nLength, 14 + nData + nData % 2);
        if (nData % 2) {
            EXPECT_EQ(out[at + 14 + nData], 0x3F);
        }
        // Only the pixels are kept. Header and pad byte are left out, so the joined data can be
        // compared directly with the source.
        bands.data.insert(bands.data.end(), out.begin() + static_cast<long>(at) + 14,
                          out.begin() + static_cast<long>(at + 14 + nData));
        bands.nForm = nForm;
        ++bands.nBands;
        nNextRow += nRows;
        at += nLength;
        // The EXPECT checks above do not stop the walk, so a zero length would otherwise repeat
        // the same record for ever.
        if (nLength == 0)
            break;
    }
    EXPECT_EQ(at, out.size());
    // A picture without width has no records at all, so no row is ever reached, whatever its
    // height.
    EXPECT_EQ(nNextRow, nWidth != 0 ? nHeight : 0u);
    return bands;
}

TEST_F(ConvertTest, IndexedBandRecordsHoldThePixelsAsTheyStand)
{
    // 3 x 5: one band of 15 data bytes, odd, so one pad byte.
    std::vector<uint8_t> pixels = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    Results r;
    r.hPalette = Palette(16);
    // The handle is kept to show that an ordinary conversion hands back the same palette block and
    // does not replace it.
    MemHandle hPassed = r.hPalette;
    r.nColorCount = 16;
    // The pixel file's position is not where the conversion reads from.
    ASSERT_EQ(Run(3, 5, pixels, &r, {1, 0}, 7), 0);
    std::vector<uint8_t> want = {1,    0,                     // the output's own bytes
                                 0xB0, 0, 30, 0, 0, 0,        // signature, Length 14 + 15 + 1
                                 1,    0, 3,  0, 0, 0, 5, 0,  // form 1, width 3, rows 0 to 4
                                 0,    1, 2,  3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0x3F};
    EXPECT_TRUE(BytesEqual(Output(), want));
    EXPECT_EQ(r.nConversionValue, 1);
    EXPECT_EQ(r.nColorCount, 16);
    EXPECT_EQ(r.hPalette, hPassed);
    EXPECT_EQ(r.hPattern, 0u);
    EXPECT_EQ(r.nPatternCount, 0);
    Release(&r);
}

TEST_F(ConvertTest, DirectColourGoesThroughTheGreyPalette)
{
    // Without a colour table each index i is grey (i, i, i): i >> 3 in each
    // 5-bit field.
    Results r;
    // 8 >> 3 is 1, giving 0x0421, stored as 21 04. 255 gives 31 in each field, 0x7FFF, and 16
    // gives 2 in each, 0x0842.
    ASSERT_EQ(Run(2, 2, {0, 8, 255, 16}, &r), 0);
    // The length is 14 + 8 = 22, from four pixels of two bytes each. The data is even, so there is
    // no pad byte.
    std::vector<uint8_t> want = {1, 0, 0xB0, 0, 22,   0,    0,    0,    2,    0,    2,    0,
                                 0, 0, 2,    0, 0x00, 0x00, 0x21, 0x04, 0xFF, 0x7F, 0x42, 0x08};
    EXPECT_TRUE(BytesEqual(Output(), want));
    EXPECT_EQ(r.nColorCount, 0);
    EXPECT_EQ(r.hPalette, 0u);
    EXPECT_EQ(r.nConversionValue, 1);
}

TEST_F(ConvertTest, BandsCoverEveryRowInOrder)
{
    struct Case {
        const char* pszName;
        uint16_t nWidth, nHeight, nColors;
        uint32_t nBands;
    };
    // The last number is the band count. At width 301 a band holds 108 rows, so 400 rows make
    // three full bands and one of 76. At 20000 wide in direct colour each of the 3 rows is its own
    // band.
    const Case aCases[] = {
        {"indexed, 109 rows a band", 300, 250, 256, 3},
        {"indexed, odd width and odd bands", 301, 400, 2, 4},
        {"direct, rows wider than a band", 20000, 3, 0, 3},
        {"indexed, one pixel", 1, 1, 2, 1},
        {"no width", 0, 5, 2, 0},
        {"no height", 5, 0, 0, 0},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pszName);
        std::vector<uint8_t> pixels(static_cast<size_t>(c.nWidth) * c.nHeight);
        // The i / 7 term keeps the pattern from repeating every 256 bytes, so rows swapped or
        // taken from the wrong place show up in the comparison.
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint8_t>(i * 31 + i / 7);
        pixels.push_back(0xAB);  // a longer pixel file is fine
        Results r;
        r.nColorCount = c.nColors;
        if (c.nColors)
            r.hPalette = Palette(c.nColors);
        ASSERT_EQ(Run(c.nWidth, c.nHeight, pixels, &r), 0);
        // The surplus byte must not appear in any band, so it is removed before the comparison.
        pixels.pop_back();
        Bands bands = WalkBands(Output(), c.nWidth, c.nHeight);
        EXPECT_EQ(bands.nBands, c.nBands);
        // Indexed data is compared byte for byte. Direct data has a word for each pixel and is
        // checked against the grey formula, unless there are no pixels to check.
        if (c.nColors != 0 || pixels.empty()) {
            EXPECT_TRUE(BytesEqual(bands.data, pixels));
        } else {
            ASSERT_EQ(bands.data.size(), 2 * pixels.size());
            for (size_t i = 0; i < pixels.size(); ++i) {
                uint32_t v = pixels[i] >> 3;
                ASSERT_EQ(U16(bands.data, 2 * i), (v << 10) | (v << 5) | v) << i;
            }
        }
        Release(&r);
    }
}

TEST_F(ConvertTest, PixelFileInMemoryConvertsAsOneOnDisk)
{
    // A temporary pixel file still in memory is read where it is, not
    // through the file services: the same records all the same.
    const std::string sTemp = Path("temp");
    ASSERT_TRUE(std::filesystem::create_directory(sTemp));
    // Temporary files of the host would go to this directory, which belongs to the test alone. The
    // variable holds for the whole process, so it is removed again at the end.
    setenv("TMPDIR", sTemp.c_str(), 1);
    const struct {
        uint16_t nWidth, nHeight, nColors;
    } aCases[] = {{3, 5, 16}, {2, 2, 0}, {301, 400, 2}, {300, 250, 0}, {1000, 1000, 256}};
    for (const auto& c : aCases) {
        SCOPED_TRACE(std::to_string(c.nWidth) + " x " + std::to_string(c.nHeight) + ", " + std::to_string(c.nColors) +
                     " colours");
        // The 3 surplus bytes let the position check in Run succeed with a read: it must find the
        // byte just after the picture.
        std::vector<uint8_t> pixels(static_cast<size_t>(c.nWidth) * c.nHeight + 3);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint8_t>(i * 7 + i / 301);
        std::vector<uint8_t> outputs[2];
        m_fCheckPosition = true;
        // The flag doubles as the index: outputs[0] comes from the ordinary file and outputs[1]
        // from the temporary one.
        for (bool fTemp : {false, true}) {
            m_fTempPixels = fTemp;
            Results r;
            if (c.nColors != 0) {
                r.hPalette = Palette(c.nColors);
                r.nColorCount = c.nColors;
            }
            ASSERT_EQ(Run(c.nWidth, c.nHeight, pixels, &r), 0);
            outputs[fTemp] = Output();
            Release(&r);
        }
        // Two empty outputs would also be equal, so this first makes sure that records were
        // written. For 3 x 5 it is 32 bytes against 18.
        EXPECT_GT(outputs[0].size(), pixels.size());
        EXPECT_TRUE(BytesEqual(outputs[1], outputs[0]));
    }
    EXPECT_TRUE(std::filesystem::is_empty(sTemp));  // in memory throughout
    unsetenv("TMPDIR");
}

TEST_F(ConvertTest, RefusesBeforeWritingAnything)
{
    Results r;
    // 4 x 4 needs 16 pixels and the file has 15. The output must still hold just its prefix, so
    // the shortage has to be found before the first record is written.
    EXPECT_EQ(Run(4, 4, std::vector<uint8_t>(15), &r), VM_ERR_SHORT_PIXELS);
    EXPECT_TRUE(BytesEqual(Output(), {1, 0}));
    EXPECT_EQ(r.nConversionValue, 0);
    EXPECT_EQ(Run(4, 4, std::vector<uint8_t>(16), &r, {1, 0, 0x3F}), VM_ERR_BAD_ARGUMENT);  // odd start
    EXPECT_TRUE(BytesEqual(Output(), {1, 0, 0x3F}));
    // hPalette is still 0 here, so a count of 4 has no block behind it. The 16 pixels and the even
    // prefix are otherwise acceptable.
    r.nColorCount = 4;  // no palette of 4 colours passed
    EXPECT_EQ(Run(4, 4, std::vector<uint8_t>(16), &r), VM_ERR_BAD_ARGUMENT);

    // Constant arguments other than the filter's, and missing outputs.
    r = Results();
    FileHandle hPixels = 0, hOutput = 0;
    ASSERT_EQ(HostFileCreate(Path("p").c_str(), 1, &hPixels), 0);
    ASSERT_EQ(HostFileCreate(Path("o").c_str(), 1, &hOutput), 0);
    // The only constant that differs from those in Run is the 3 in place of 2. With width and
    // height 0, a lack of pixels cannot be the reason for the refusal.
    EXPECT_EQ(HostConvertBitmap(hPixels, hOutput, 0, 0, 0, 1, 8, 1, 3, &r.nConversionValue, &r.hPalette, &r.hPattern,
                                &r.nColorCount, &r.nPatternCount, 1),
              VM_ERR_BAD_ARGUMENT);
    EXPECT_EQ(HostConvertBitmap(hPixels, hOutput, 0, 0, 0, 1, 8, 1, 2, nullptr, &r.hPalette, &r.hPattern,
                                &r.nColorCount, &r.nPatternCount, 1),
              VM_ERR_BAD_ARGUMENT);
    EXPECT_EQ(HostFileClose(hPixels), 0);
    EXPECT_EQ(HostFileClose(hOutput), 0);
}

TEST_F(ConvertTest, ReportsAWriteTheDiskCannotTake)
{
    if (!FileExists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    FileHandle hPixels = 0, hOutput = 0;
    ASSERT_EQ(HostFileCreate(Path("p").c_str(), 1, &hPixels), 0);
    ASSERT_EQ(HostFileWrite(hPixels, "abcd", 4), 0);
    // On Linux every write to this device fails for lack of space. Run cannot be used here,
    // because it expects its prefix to be written; without a prefix the output starts at offset 0,
    // which is even.
    ASSERT_EQ(HostFileOpen("/dev/full", &hOutput), 0);
    Results r;
    EXPECT_EQ(HostConvertBitmap(hPixels, hOutput, 0, 2, 2, 1, 8, 1, 2, &r.nConversionValue, &r.hPalette, &r.hPattern,
                                &r.nColorCount, &r.nPatternCount, 1),
              VM_ERR_DISK_FULL);
    EXPECT_EQ(HostFileClose(hPixels), 0);
    (void)HostFileClose(hOutput);  // a device: nothing buffered
}

TEST_F(ConvertTest, InternalFileWorkIsNotCounted)
{
    Results r;
    VmResetControl();
    VmCaptureMessages();
    FileHandle hPixels = 0, hOutput = 0;
    ASSERT_EQ(HostFileCreate(Path("p").c_str(), 1, &hPixels), 0);
    ASSERT_EQ(HostFileWrite(hPixels, "abcd", 4), 0);
    ASSERT_EQ(HostFileCreate(Path("o").c_str(), 1, &hOutput), 0);
    // Taken after the set-up calls, so that only the conversion itself can add to the count.
    uint32_t nBefore = VmFailableCallCount();
    // A failure armed for the next read must not hit the host's own reads.
    VmFailCall(VM_OP_HostFileRead, 1, VM_ERR_READ_FAILED);
    ASSERT_EQ(HostConvertBitmap(hPixels, hOutput, 0, 2, 2, 1, 8, 1, 2, &r.nConversionValue, &r.hPalette, &r.hPattern,
                                &r.nColorCount, &r.nPatternCount, 1),
              0);
    // The one extra call is HostConvertBitmap. Its own reads of the pixel file appear neither here
    // nor in the read count below.
    EXPECT_EQ(VmFailableCallCount(), nBefore + 1);
    EXPECT_EQ(VmCallCount(VM_OP_HostFileRead), 0u);
    EXPECT_EQ(HostFileClose(hPixels), 0);
    EXPECT_EQ(HostFileClose(hOutput), 0);
}

TEST_F(ConvertTest, ScriptsReachEveryResult)
{
    std::vector<uint8_t> pixels(4, 1);
    {
        SCOPED_TRACE("failure after converting, with odd colours, patterns and a new palette");
        // The script replaces parts of the next conversion's result. It must be set before Run and
        // stays apart from the failures armed with VmFailCall, since here the work is done and the
        // outputs are filled although the status reports an error.
        VmConversionScript script;
        script.nStatus = 0x1E55;
        script.fConvert = true;
        script.fSetColorCount = true;
        script.nColorCount = 5;
        script.nPatternCount = 2;
        script.fReplacePalette = true;
        VmScriptConversion(script);
        Results r;
        r.hPalette = Palette(4);
        r.nColorCount = 4;
        MemHandle hPassed = r.hPalette;
        ASSERT_EQ(Run(2, 2, pixels, &r), 0x1E55);
        // Prefix, header and one byte for each of the four pixels. The form follows the count of 4
        // passed in, not the 5 the script reports afterwards.
        EXPECT_EQ(Output().size(), 2u + 14 + 4);  // the records were written
        EXPECT_EQ(r.nColorCount, 5);
        EXPECT_EQ(r.nPatternCount, 2);
        EXPECT_EQ(r.nConversionValue, 1);
        // The block passed in was freed (it is no longer live); the new
        // ones hold the documented fill: byte j = j * 7 + seed.
        std::vector<VmBlock> live = VmLiveBlocks();
        for (const VmBlock& b : live)
            EXPECT_NE(b.hMem, hPassed);
        ASSERT_NE(r.hPalette, 0u);
        ASSERT_NE(r.hPattern, 0u);
        const uint8_t* pPalette = static_cast<const uint8_t*>(HostLock(r.hPalette));
        const uint8_t* pPattern = static_cast<const uint8_t*>(HostLock(r.hPattern));
        // Five colours of three bytes make 15. Byte 1, for example, is 7 + 0x11 = 0x18.
        for (uint32_t j = 0; j < 15; ++j)
            ASSERT_EQ(pPalette[j], static_cast<uint8_t>(j * 7 + 0x11));
        // Two patterns take 48 bytes. The cast wraps the sum at 256: byte 19 is 133 + 128 = 261,
        // which is stored as 5.
        for (uint32_t j = 0; j < 48; ++j)
            ASSERT_EQ(pPattern[j], static_cast<uint8_t>(j * 7 + 0x80));
        HostUnlock(r.hPalette);
        HostUnlock(r.hPattern);
        uint32_t nSizes = 0;
        // The sum shows that nothing else is held. If the 12-byte palette passed in were still
        // live, it would be 75 and not 63.
        for (const VmBlock& b : VmLiveBlocks())
            nSizes += b.dwSize;
        EXPECT_EQ(nSizes, 15u + 48u);
        // The new palette and pattern belong to the caller even though the conversion returned an
        // error, so they are freed here as after a success.
        Release(&r);
    }
    {
        SCOPED_TRACE("success without converting, colour count cleared, value set");
        VmConversionScript script;
        // Status 0 alone does not prove that records exist: here the output keeps only its prefix.
        script.fConvert = false;
        script.fSetColorCount = true;
        script.nColorCount = 0;
        script.nConversionValue = 7;
        VmScriptConversion(script);
        Results r;
        r.hPalette = Palette(4);
        r.nColorCount = 4;
        ASSERT_EQ(Run(2, 2, pixels, &r), 0);
        EXPECT_TRUE(BytesEqual(Output(), {1, 0}));
        EXPECT_EQ(r.nColorCount, 0);
        // An ordinary conversion gives 1, so the 7 can only come from the script.
        EXPECT_EQ(r.nConversionValue, 7);
        EXPECT_EQ(r.hPattern, 0u);
        Release(&r);
    }
    VmResetControl();
    VmCaptureMessages();
    Results r;
    ASSERT_EQ(Run(2, 2, pixels, &r), 0);  // no script after the reset
    // No palette is passed, so the four pixels are written as direct colour in 8 bytes.
    EXPECT_EQ(Output().size(), 2u + 14 + 8);
}

}  // namespace
