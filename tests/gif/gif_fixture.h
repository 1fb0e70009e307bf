// What the GIF parsing tests share: a fixture that runs a bitmap import on
// given bytes, and an input file opened through the host for calling the
// parsing routines directly.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "gif/gif_input.h"
#include "giffilter/giffilter.h"
#include "giffilter/host/host.h"
#include "giffilter/velmora/velmora_status.h"
#include "testing/gif_writer/gif_writer.h"
#include "tests/support/byte_compare.h"
#include "tests/support/host_fixture.h"

// A host read past the end of the input, as the import returns it: the
// status is in the file package, so its text was offered to the user.
constexpr Status END_OF_FILE_RETURNED = VM_ERR_END_OF_FILE | STATUS_REPORTED;

// An input file opened for reading through the host, and the GIF routines'
// input over it; closed at scope end.
class HostInput {
public:
    explicit HostInput(const std::string& sPath) { m_st = HostFileOpenRead(sPath.c_str(), &m_h); }
    ~HostInput()
    {
        if (m_h != 0)
            (void)HostFileClose(m_h);  // a test input; nothing to report
    }
    HostInput(const HostInput&) = delete;
    HostInput& operator=(const HostInput&) = delete;

    FileHandle Handle() const { return m_h; }
    Status OpenStatus() const { return m_st; }
    GifInput* Gif() { return &m_gif; }

private:
    FileHandle m_h = 0;
    Status m_st = 0;
    GifInput m_gif = HostGifInput(&m_h);
};

class GifTest : public HostTest {
protected:
    // Back to a fresh host state between the runs of one test.
    static void ResetHost()
    {
        VmResetControl();
        VmCaptureMessages();
    }

    std::string Input(const std::vector<uint8_t>& bytes) const { return WriteScratch("in.gif", bytes); }

    // ImportGIFExt of bytes into a new output file. The display size
    // passed in is 77 x 88; *pnWidth, *pnHeight receive what is left there.
    Status Import(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* pOutput = nullptr,
                  int32_t* pnWidth = nullptr, int32_t* pnHeight = nullptr) const
    {
        const std::string sIn = Input(bytes);
        const std::string sOut = Path("out.rec");
        int32_t nWidth = 77;
        int32_t nHeight = 88;
        Status st = ImportGIFExt(sOut.c_str(), IMPORT_NEW_FILE, 0, 0, sIn.c_str(), &nWidth, &nHeight);
        if (pOutput != nullptr)
            *pOutput = ReadFileBytes(sOut);
        if (pnWidth != nullptr)
            *pnWidth = nWidth;
        if (pnHeight != nullptr)
            *pnHeight = nHeight;
        return st;
    }
};
