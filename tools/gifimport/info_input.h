// gifimport info: the GIF read forward through a window of bounded size, so
// that what info holds does not grow with the file, and read again from its
// start for the second walk.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "giffilter/giffilter.h"

namespace gifimport {

// The largest input info reads, regular file or not: its offsets are 32-bit.
constexpr uint64_t INFO_MAX_INPUT = 1ull << 30;
// The window: the bytes read and not yet passed. While the reading has not
// passed its end it holds the file from offset 0, so that a pipe can be
// read again from its start.
constexpr size_t INFO_WINDOW = 1u << 20;
// The most bytes one Need() asks for: a colour table of 256 entries.
constexpr size_t INFO_MAX_NEED = 768;

class InfoInput {
public:
    InfoInput() = default;
    ~InfoInput();
    InfoInput(const InfoInput&) = delete;
    InfoInput& operator=(const InfoInput&) = delete;

    // Opens sPath for reading. False when it cannot be opened, or is a
    // regular file over INFO_MAX_INPUT bytes (Failed() then says why).
    [[nodiscard]] bool Open(const std::string& sPath);

    // True when the n bytes from Pos() on (n <= INFO_MAX_NEED) are in the
    // file; Data() then points at them. False when the file ends first
    // (Size() is then known, and Available() bytes are left before its
    // end) or when reading fails (Failed()).
    [[nodiscard]] bool Need(size_t n);
    // The bytes read from Pos() on, Available() of them; they stay where
    // they are until the next Need(), ReadToEnd() or Rewind().
    const uint8_t* Data() const { return m_window.data() + m_nStart; }
    size_t Available() const { return m_nEnd - m_nStart; }
    // Passes n of the Available() bytes.
    void Skip(size_t n);
    uint64_t Pos() const { return m_qwPos; }

    // Reads on to the end of the file, keeping nothing, so that Size() is
    // known. False when reading fails or passes INFO_MAX_INPUT.
    [[nodiscard]] bool ReadToEnd();
    // Back to offset 0: from the window when it still holds the start,
    // else by seeking. False (Failed()) when neither works: a pipe whose
    // first INFO_WINDOW bytes have been passed.
    [[nodiscard]] bool Rewind();

    // A regular file's size is known from the start; another file's once
    // its end has been read.
    bool SizeKnown() const { return m_fSizeKnown; }
    uint64_t Size() const { return m_qwSize; }

    // Why reading stopped short of the end: the reason in words and the
    // status that stands for it, for the failure line.
    bool Failed() const { return !m_sProblem.empty(); }
    const std::string& Problem() const { return m_sProblem; }
    Status ProblemStatus() const { return m_nProblemStatus; }

private:
    // Reads into the window until n bytes lie from m_nStart on, or the end.
    bool Fill(size_t n);
    bool ReadSome(uint8_t* p, size_t nRoom, size_t* pnRead);
    void SetErrno(int nErrno);
    void SetProblem(const std::string& sReason, Status nStatus);

    int m_fd = -1;
    bool m_fRegular = false;
    bool m_fSizeKnown = false;
    bool m_fEnded = false;      // a read met the end of the file
    uint64_t m_qwSize = 0;      // known: the size; else the bytes read so far
    uint64_t m_qwRead = 0;      // bytes read from the file so far
    uint64_t m_qwWindowAt = 0;  // the file offset of m_window[0]
    uint64_t m_qwPos = 0;       // the file offset of m_window[m_nStart]
    std::vector<uint8_t> m_window;
    size_t m_nStart = 0;
    size_t m_nEnd = 0;
    std::string m_sProblem;
    Status m_nProblemStatus = 0;
};

}  // namespace gifimport
