// Fuzz harness: each input is written to a scratch file and imported twice
// through the stand-in host, first as a bitmap (ImportGIFExt into a new
// output file), then embedded (ImportGIF with IMPORT_EMBED_GIF, appended to
// that output). After each import the host must hold nothing (blocks,
// locks, open files, temporary files), have seen no misuse, and the status
// must be 0 or one that has a name; anything else aborts, so libFuzzer
// keeps the input as a crash.
//
// Built with -fsanitize=fuzzer it is a libFuzzer target; without, it links
// replay_main.cpp and runs the files and folders named on its command line.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "filter/giffilter.h"
#include "velmora/velmora.h"
#include "velmora/velmora_control.h"

namespace {

// A folder of this process's own under the system's temporary folder,
// removed at exit.
class Scratch {
public:
    Scratch()
    {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec)
            base = ".";
        m_dir = base / ("giffilter-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir, ec);
        if (ec) {
            fprintf(stderr, "fuzz: cannot create %s: %s\n", m_dir.c_str(), ec.message().c_str());
            abort();
        }
        m_sInput = (m_dir / "input.gif").string();
        m_sOutput = (m_dir / "output.rec").string();
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    const std::string& Input() const { return m_sInput; }
    const std::string& Output() const { return m_sOutput; }

private:
    std::filesystem::path m_dir;
    std::string m_sInput;
    std::string m_sOutput;
};

void WriteFileOrDie(const std::string& sPath, const uint8_t* pData, size_t nSize)
{
    FILE* pFile = fopen(sPath.c_str(), "wb");
    if (pFile == nullptr || (nSize > 0 && fwrite(pData, 1, nSize, pFile) != nSize) || fclose(pFile) != 0) {
        fprintf(stderr, "fuzz: cannot write %s\n", sPath.c_str());
        abort();
    }
}

void CheckAfter(const char* pszWhat, Status nStatus)
{
    bool fFault = false;
    if (!VmGetHeld().Empty()) {
        fprintf(stderr, "fuzz: %s (status 0x%04X) left held: %s\n", pszWhat, nStatus, VmDescribeHeld().c_str());
        fFault = true;
    }
    if (VmMisuseCount() != 0) {
        fprintf(stderr, "fuzz: %s misused the host %u time(s), last: %s\n", pszWhat, VmMisuseCount(),
                VmLastMisuse().c_str());
        fFault = true;
    }
    if (nStatus != 0 && VmStatusName(nStatus) == nullptr) {
        fprintf(stderr, "fuzz: %s returned status 0x%04X, which no one defines\n", pszWhat, nStatus);
        fFault = true;
    }
    if (fFault)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    static Scratch scratch;
    WriteFileOrDie(scratch.Input(), pData, nSize);

    VmResetControl();
    VmSetAbortOnMisuse(true);
    VmCaptureMessages();
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    Status nStatus =
        ImportGIFExt(scratch.Output().c_str(), IMPORT_NEW_FILE, 0, 0, scratch.Input().c_str(), &nWidth, &nHeight);
    CheckAfter("ImportGIFExt", nStatus);

    VmResetControl();
    VmSetAbortOnMisuse(true);
    VmCaptureMessages();
    nStatus = ImportGIF(scratch.Output().c_str(), IMPORT_EMBED_GIF, 0, 0, scratch.Input().c_str());
    CheckAfter("ImportGIF (embed, append)", nStatus);

    (void)remove(scratch.Output().c_str());  // absent when the first import failed early
    return 0;
}
