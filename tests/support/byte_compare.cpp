/*
 * Reads and writes whole files for the tests and explains the first mismatch between two byte
 * strings. The common length is compared before the sizes, so a changed byte is reported in
 * preference to a difference in length.
 */
#include "tests/support/byte_compare.h"

#include <stdio.h>
#include <sys/stat.h>

namespace {

std::string HexAround(const std::vector<uint8_t>& bytes, size_t nAt)
{
    std::string s;
    // The window is eight bytes before nAt and seven after it, cut at both ends of the data:
    // offset 3 of 20 bytes shows 0 to 10, with 3 in brackets.
    size_t nFrom = nAt >= 8 ? nAt - 8 : 0;
    size_t nTo = nAt + 8 < bytes.size() ? nAt + 8 : bytes.size();
    char sz[8];
    for (size_t i = nFrom; i < nTo; ++i) {
        snprintf(sz, sizeof sz, i == nAt ? "[%02x]" : " %02x ", bytes[i]);
        s += sz;
    }
    return s;
}

}  // namespace

::testing::AssertionResult BytesEqual(const std::vector<uint8_t>& have, const std::vector<uint8_t>& want)
{
    size_t n = have.size() < want.size() ? have.size() : want.size();
    for (size_t i = 0; i < n; ++i) {
        if (have[i] != want[i])
            return ::testing::AssertionFailure()
                   << "first difference at offset " << i << " (0x" << std::hex << i << std::dec
                   << ")\n  have:" << HexAround(have, i) << "\n  want:" << HexAround(want, i);
    }
    if (have.size() != want.size())
        return ::testing::AssertionFailure() << "sizes differ: have " << have.size() << " bytes, want " << want.size()
                                             << " (first " << n << " equal)";
    return ::testing::AssertionSuccess();
}

std::vector<uint8_t> ReadFileBytes(const std::string& sPath)
{
    std::vector<uint8_t> bytes;
    FILE* pf = fopen(sPath.c_str(), "rb");
    if (!pf)
        return bytes;
    uint8_t ab[65536];
    size_t n;
    while ((n = fread(ab, 1, sizeof ab, pf)) > 0)
        bytes.insert(bytes.end(), ab, ab + n);
    fclose(pf);
    return bytes;
}

bool WriteFileBytes(const std::string& sPath, const std::vector<uint8_t>& bytes)
{
    FILE* pf = fopen(sPath.c_str(), "wb");
    if (!pf)
        return false;
    // An empty vector may have a null data pointer, so fwrite is skipped and an empty file is
    // left.
    bool fOk = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), pf) == bytes.size();
    // fclose stands first so that it runs even after a short write; its result counts because
    // buffered bytes may fail only then.
    return fclose(pf) == 0 && fOk;
}

bool FileExists(const std::string& sPath)
{
    struct stat st;
    return stat(sPath.c_str(), &st) == 0;
}
