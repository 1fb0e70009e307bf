// Reading the filter's records back from an output file's bytes, for the
// record and fault tests.
#pragma once

#include <ctype.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "giffilter/velmora/velmora_control.h"

// Back to the host's defaults between the cases of one test, with messages
// captured again (a reset removes the capturing routine).
inline void ResetHost()
{
    VmResetControl();
    VmCaptureMessages();
}

// Little-endian fields; 0xFFFF / 0xFFFFFFFF when the offset is past the end,
// so a short file fails the comparison instead of reading out of bounds.
inline uint32_t U16At(const std::vector<uint8_t>& bytes, size_t nOffset)
{
    if (nOffset + 2 > bytes.size())
        return 0xFFFF;
    return bytes[nOffset] | (bytes[nOffset + 1] << 8);
}

inline uint32_t U32At(const std::vector<uint8_t>& bytes, size_t nOffset)
{
    if (nOffset + 4 > bytes.size())
        return 0xFFFFFFFF;
    return U16At(bytes, nOffset) | (U16At(bytes, nOffset + 2) << 16);
}

inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t nFrom, size_t nCount)
{
    if (nFrom >= bytes.size())
        return {};
    size_t nTo = nFrom + nCount < bytes.size() ? nFrom + nCount : bytes.size();
    return std::vector<uint8_t>(bytes.begin() + nFrom, bytes.begin() + nTo);
}

// One image segment record as found in the file.
struct SegmentSeen {
    size_t nOffset;
    uint32_t nDataSize;
    uint32_t nPaddedSize;
    uint32_t nLength;
};

// Walks the image segment records from nOffset to the end of the file:
// each must carry signature 124, Length = PaddedSize + 10, PaddedSize =
// DataSize rounded up to even, a 0x3F pad after odd data, and the last one
// must end exactly at the end of the file. The data bytes, in order, go to
// *pData and the records to *pSegments.
inline ::testing::AssertionResult ReadSegments(const std::vector<uint8_t>& out, size_t nOffset,
                                               std::vector<SegmentSeen>* pSegments, std::vector<uint8_t>* pData)
{
    pSegments->clear();
    pData->clear();
    while (nOffset < out.size()) {
        SegmentSeen seg = {nOffset, U16At(out, nOffset + 6), U16At(out, nOffset + 8), U32At(out, nOffset + 2)};
        if (U16At(out, nOffset) != 124)
            return ::testing::AssertionFailure() << "no segment signature at " << nOffset;
        if (seg.nPaddedSize != seg.nDataSize + (seg.nDataSize & 1) || seg.nLength != seg.nPaddedSize + 10)
            return ::testing::AssertionFailure() << "segment at " << nOffset << ": DataSize " << seg.nDataSize
                                                 << ", PaddedSize " << seg.nPaddedSize << ", Length " << seg.nLength;
        if (nOffset + seg.nLength > out.size())
            return ::testing::AssertionFailure() << "segment at " << nOffset << " runs past the end";
        std::vector<uint8_t> data = Slice(out, nOffset + 10, seg.nDataSize);
        pData->insert(pData->end(), data.begin(), data.end());
        if ((seg.nDataSize & 1) && out[nOffset + 10 + seg.nDataSize] != 0x3F)
            return ::testing::AssertionFailure() << "no pad byte after the odd segment at " << nOffset;
        pSegments->push_back(seg);
        nOffset += seg.nLength;
    }
    if (nOffset != out.size())
        return ::testing::AssertionFailure()
               << "the last segment ends at " << nOffset << ", the file at " << out.size();
    return ::testing::AssertionSuccess();
}

// A graphic record with no display size (the placeholder content) at
// nOffset: signature 153, length 28, fixed byte 2 at 24, all else 0.
inline ::testing::AssertionResult IsPlainGraphicRecord(const std::vector<uint8_t>& out, size_t nOffset)
{
    std::vector<uint8_t> want(28, 0);
    want[0] = 153;
    want[2] = 28;
    want[24] = 2;
    std::vector<uint8_t> have = Slice(out, nOffset, 28);
    if (have != want)
        return ::testing::AssertionFailure() << "no plain graphic record at " << nOffset;
    return ::testing::AssertionSuccess();
}

// The host calls of a trace as text, "HostOp args", with the folder prefix
// sDir removed from file names and each handle (the value after mem=,
// file=, pixels=, output=, palette= or a result arrow) named H1, H2, ... in
// the order it first appears, so that a whole sequence of calls can be
// compared with the one the import must make.
inline std::vector<std::string> CallLines(const std::vector<VmCall>& trace, const std::string& sDir)
{
    std::vector<std::string> handles;
    std::vector<std::string> lines;
    for (const VmCall& call : trace) {
        std::string s = std::string(VmOpName(call.nOp)) + " " + call.sArgs;
        for (size_t n; (n = s.find(sDir + "/")) != std::string::npos;)
            s.erase(n, sDir.size() + 1);
        std::string out;
        for (size_t i = 0; i < s.size();) {
            bool fHandle = false;
            if (s.compare(i, 2, "0x") == 0) {
                for (const char* pszKey : {"mem=", "file=", "pixels=", "output=", "palette=", "-> "}) {
                    const size_t nKey = strlen(pszKey);
                    fHandle = fHandle || (i >= nKey && s.compare(i - nKey, nKey, pszKey) == 0);
                }
            }
            if (!fHandle) {
                out += s[i++];
                continue;
            }
            size_t nEnd = i + 2;
            while (nEnd < s.size() && isxdigit(static_cast<unsigned char>(s[nEnd])))
                ++nEnd;
            const std::string sValue = s.substr(i, nEnd - i);
            size_t k = 0;
            while (k < handles.size() && handles[k] != sValue)
                ++k;
            if (k == handles.size())
                handles.push_back(sValue);
            out += "H" + std::to_string(k + 1);
            i = nEnd;
        }
        lines.push_back(out);
    }
    return lines;
}

// Compares two call lists line by line, naming the first difference.
inline ::testing::AssertionResult SameCalls(const std::vector<std::string>& have, const std::vector<std::string>& want)
{
    for (size_t i = 0; i < have.size() || i < want.size(); ++i) {
        const std::string sHave = i < have.size() ? have[i] : "(none)";
        const std::string sWant = i < want.size() ? want[i] : "(none)";
        if (sHave != sWant)
            return ::testing::AssertionFailure() << "call " << i << ": made " << sHave << ", wanted " << sWant;
    }
    return ::testing::AssertionSuccess();
}

// Which call of nOp (counted over every file, 1-based, as VmFailCall
// counts) is the kth one on the file the trace created or opened as
// sOutName; 0 when there is none.
inline uint32_t NthCallOnOutput(const std::vector<VmCall>& trace, const std::string& sOutName, VmOp nOp, uint32_t k)
{
    std::string sOut;  // "file=0x..." of the output
    uint32_t nOfOp = 0;
    for (const VmCall& call : trace) {
        if ((call.nOp == VM_OP_HostFileCreate || call.nOp == VM_OP_HostFileOpen) &&
            call.sArgs.find("name=\"" + sOutName + "\"") != std::string::npos) {
            const size_t n = call.sArgs.find("-> ");
            sOut = n == std::string::npos ? std::string() : "file=" + call.sArgs.substr(n + 3);
        }
        if (call.nOp != nOp)
            continue;
        ++nOfOp;
        const std::string& s = call.sArgs;
        const size_t n = sOut.empty() ? std::string::npos : s.find(sOut);
        const bool fOnOutput = n != std::string::npos && (n + sOut.size() == s.size() || s[n + sOut.size()] == ' ');
        if (fOnOutput && --k == 0)
            return nOfOp;
    }
    return 0;
}
