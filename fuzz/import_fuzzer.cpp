// Fuzz harness: each input is written to a scratch file and imported twice
// through the stand-in host, first as a bitmap (ImportGIFExt into a new
// output file), then embedded (ImportGIF with IMPORT_EMBED_GIF, appended to
// that output). After each import the host must hold nothing (blocks,
// locks, open files, temporary files), have seen no misuse, and the status
// must be 0 or one that has a name; anything else aborts, so libFuzzer
// keeps the input as a crash.
//
// When both imports succeed without faults, the output must also parse as
// a records file (the program's record reader, tools/gifimport) holding the
// two pictures, the second embedding exactly the input's bytes.
//
// Built with GIFFILTER_FUZZ_FAULTS defined (fuzz_import_faults), the first
// three bytes of an input choose a host call to fail during each import
// and the rest is the GIF: bytes 0 and 1 the call's number N among the
// failable calls (little-endian; 0 fails none), byte 2 the status (bits 0
// to 3 index kFaultStatuses) and whether every later call fails too
// (bit 7); its bits 4 and 5 choose the display size ImportGIFExt is asked
// for (kRequests).
//
// Built with -fsanitize=fuzzer it is a libFuzzer target; without, it links
// replay_main.cpp and runs the files and folders named on its command line.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "giffilter/giffilter.h"
#include "giffilter/velmora/velmora.h"
#include "giffilter/velmora/velmora_control.h"
#include "giffilter/velmora/velmora_status.h"
#include "tools/record_file/record_file.h"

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

// True when an injected failure hit HostFileDelete: the temporary file
// then stays, and rightly so (a delete is not retried).
bool DeleteWasFailed()
{
    for (const VmCall& call : VmTrace())
        if (call.fInjected && call.nOp == VM_OP_HostFileDelete)
            return true;
    return false;
}

void CheckAfter(const char* pszWhat, Status nStatus, bool fFaults)
{
    bool fFault = false;
    VmHeld held = VmGetHeld();
    if (fFaults && held.nTempFiles != 0 && DeleteWasFailed()) {
        (void)VmDeleteLiveTempFiles();  // the count is held.nTempFiles
        held.nTempFiles = 0;
    }
    if (!held.Empty()) {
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

// The output of a bitmap import followed by an appended embedding import,
// both successful: sound records, two pictures, the second holding the
// input unchanged.
void CheckOutput(const std::string& sOutput, const uint8_t* pData, size_t nSize)
{
    gifimport::RecordFile file;
    std::string sError;
    if (!gifimport::LoadRecordFile(sOutput, &file, &sError)) {
        fprintf(stderr, "fuzz: both imports succeeded but the output is unsound: %s\n", sError.c_str());
        abort();
    }
    size_t nFirst = 0;
    size_t nEnd = 0;
    std::vector<uint8_t> embedded;
    if (!file.fLeadingWord || file.pictures.size() != 2 ||
        !gifimport::SelectPicture(file, 1, &nFirst, &nEnd, &sError) ||
        !gifimport::JoinEmbeddedFile(file, nFirst, nEnd, &embedded, &sError)) {
        fprintf(stderr, "fuzz: both imports succeeded but the output has %zu picture(s)%s: %s\n", file.pictures.size(),
                file.fLeadingWord ? "" : " and no leading word", sError.c_str());
        abort();
    }
    if (embedded.size() != nSize || (nSize != 0 && memcmp(embedded.data(), pData, nSize) != 0)) {
        fprintf(stderr, "fuzz: the embedded copy (%zu bytes) differs from the input (%zu bytes)\n", embedded.size(),
                nSize);
        abort();
    }
}

// The host call to fail, if any, and the display size to ask for.
struct Fault {
    uint32_t nNth = 0;  // 0: none
    Status nStatus = 0;
    bool fFromThenOn = false;
    int32_t nRequestWidth = 0;
    int32_t nRequestHeight = 0;
};

#if defined(GIFFILTER_FUZZ_FAULTS)
constexpr Status kFaultStatuses[] = {
    VM_ERR_NO_MEMORY, VM_ERR_BLOCK_TOO_LARGE, VM_ERR_END_OF_FILE,   VM_ERR_READ_FAILED,    VM_ERR_WRITE_FAILED,
    VM_ERR_DISK_FULL, VM_ERR_TOO_MANY_FILES,  VM_ERR_ACCESS_DENIED, VM_ERR_FILE_NOT_FOUND, VM_ERR_BAD_IMAGE,
    VM_ERR_IO,
};
constexpr size_t kFaultPrefix = 3;
// Display size requests: none, a small size, out of the 16-bit range
// either way, one side only.
constexpr int32_t kRequests[4][2] = {{0, 0}, {3, 2}, {-1, 70000}, {0, 65535}};

Fault TakeFault(const uint8_t** ppData, size_t* pnSize)
{
    Fault fault;
    if (*pnSize < kFaultPrefix)
        return fault;
    const uint8_t* p = *ppData;
    fault.nNth = static_cast<uint32_t>(p[0] | (p[1] << 8));
    fault.nStatus = kFaultStatuses[(p[2] & 0x0F) % (sizeof kFaultStatuses / sizeof kFaultStatuses[0])];
    fault.fFromThenOn = (p[2] & 0x80) != 0;
    fault.nRequestWidth = kRequests[(p[2] >> 4) & 3][0];
    fault.nRequestHeight = kRequests[(p[2] >> 4) & 3][1];
    *ppData += kFaultPrefix;
    *pnSize -= kFaultPrefix;
    return fault;
}
#else
Fault TakeFault(const uint8_t**, size_t*)
{
    return Fault();
}
#endif

// A clean host for the next import: no faults but the chosen one, counts
// from zero, messages captured, misuse fatal.
void PrepareHost(const Fault& fault)
{
    VmResetControl();
    VmSetAbortOnMisuse(true);
    VmCaptureMessages();
    if (fault.nNth != 0) {
        VmSetTrace(true);
        VmFailAnyCall(fault.nNth, fault.nStatus, fault.fFromThenOn);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    static Scratch scratch;
    const Fault fault = TakeFault(&pData, &nSize);
    WriteFileOrDie(scratch.Input(), pData, nSize);

    PrepareHost(fault);
    int32_t nWidth = fault.nRequestWidth;
    int32_t nHeight = fault.nRequestHeight;
    const Status nBitmapStatus =
        ImportGIFExt(scratch.Output().c_str(), IMPORT_NEW_FILE, 0, 0, scratch.Input().c_str(), &nWidth, &nHeight);
    CheckAfter("ImportGIFExt", nBitmapStatus, fault.nNth != 0);

    PrepareHost(fault);
    const Status nEmbedStatus = ImportGIF(scratch.Output().c_str(), IMPORT_EMBED_GIF, 0, 0, scratch.Input().c_str());
    CheckAfter("ImportGIF (embed, append)", nEmbedStatus, fault.nNth != 0);
    VmResetControl();  // the clean-up below runs without faults
    // With a fault injected even a successful import may leave a broken
    // file (some writes are not examined), so the output is checked only
    // without.
    if (fault.nNth == 0 && nBitmapStatus == 0 && nEmbedStatus == 0)
        CheckOutput(scratch.Output(), pData, nSize);

    (void)remove(scratch.Output().c_str());  // absent when the first import failed early
    (void)remove(scratch.Input().c_str());   // libFuzzer may end the process without running destructors
    return 0;
}
