#include "tools/gifimport/info_input.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>

#include "giffilter/velmora/velmora.h"
#include "tools/gifimport/info_text.h"
#include "tools/gifimport/messages.h"

namespace gifimport {

namespace {

// One read asks for this much at most: a file that is not a GIF is given up
// after its first 64 KiB, however long it is (/dev/zero has no end).
constexpr size_t INFO_READ_CHUNK = 64u << 10;

}  // namespace

InfoInput::~InfoInput()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool InfoInput::Open(const std::string& sPath)
{
    do {
        m_fd = open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
    } while (m_fd < 0 && errno == EINTR);
    struct stat st = {};
    if (m_fd < 0 || fstat(m_fd, &st) != 0) {
        SetErrno(errno);
        return false;
    }
    m_fRegular = S_ISREG(st.st_mode);
    if (m_fRegular) {
        m_fSizeKnown = true;
        m_qwSize = static_cast<uint64_t>(st.st_size);
        if (m_qwSize > INFO_MAX_INPUT) {
            SetProblem(Num(m_qwSize) + " bytes, more than the " + Num(INFO_MAX_INPUT >> 20) + " MiB info reads",
                       VM_ERR_FILE_TOO_LARGE);
            return false;
        }
    }
    // Not filled here: only the pages a read reaches are touched.
    m_window.reserve(INFO_WINDOW);
    return true;
}

bool InfoInput::Need(size_t n)
{
    assert(n <= INFO_MAX_NEED);
    return m_nEnd - m_nStart >= n || Fill(n);
}

void InfoInput::Skip(size_t n)
{
    assert(n <= Available());
    m_nStart += n;
    m_qwPos += n;
}

bool InfoInput::Fill(size_t n)
{
    while (m_nEnd - m_nStart < n) {
        if (Failed() || m_fEnded)
            return false;
        if (m_nEnd == INFO_WINDOW) {
            // The window is full: what lies before the position goes. From
            // here on the start of the file is read again by seeking.
            memmove(m_window.data(), m_window.data() + m_nStart, m_nEnd - m_nStart);
            m_qwWindowAt += m_nStart;
            m_nEnd -= m_nStart;
            m_nStart = 0;
        }
        const size_t nRoom = std::min(INFO_WINDOW - m_nEnd, INFO_READ_CHUNK);
        if (m_window.size() < m_nEnd + nRoom)
            m_window.resize(m_nEnd + nRoom);
        size_t nRead = 0;
        if (!ReadSome(m_window.data() + m_nEnd, nRoom, &nRead))
            return false;
        m_nEnd += nRead;
    }
    return true;
}

bool InfoInput::ReadSome(uint8_t* p, size_t nRoom, size_t* pnRead)
{
    *pnRead = 0;
    // A regular file is read up to the size it had when it was opened.
    if (m_fRegular)
        nRoom = static_cast<size_t>(std::min<uint64_t>(nRoom, m_qwSize - std::min(m_qwRead, m_qwSize)));
    ssize_t nGot = 0;
    if (nRoom != 0) {
        do {
            nGot = read(m_fd, p, nRoom);
        } while (nGot < 0 && errno == EINTR);
    }
    if (nGot < 0) {
        SetErrno(errno);
        return false;
    }
    if (nGot == 0) {
        // The end; a regular file that shrank while it was read ends here.
        m_fEnded = true;
        m_fSizeKnown = true;
        m_qwSize = m_qwRead;
        return true;
    }
    m_qwRead += static_cast<uint64_t>(nGot);
    if (!m_fRegular && m_qwRead > INFO_MAX_INPUT) {
        SetProblem("larger than the " + Num(INFO_MAX_INPUT >> 20) + " MiB info reads", VM_ERR_FILE_TOO_LARGE);
        return false;
    }
    *pnRead = static_cast<size_t>(nGot);
    return true;
}

bool InfoInput::ReadToEnd()
{
    if (m_fSizeKnown || Failed())
        return !Failed();
    // The bytes past the position are only counted: the window is read
    // over, and no longer holds the start of the file.
    m_window.resize(INFO_READ_CHUNK);
    m_nStart = 0;
    m_nEnd = 0;
    while (!m_fEnded) {
        size_t nRead = 0;
        if (!ReadSome(m_window.data(), INFO_READ_CHUNK, &nRead))
            return false;
    }
    m_qwWindowAt = m_qwSize;
    return true;
}

bool InfoInput::Rewind()
{
    if (Failed())
        return false;
    if (m_qwWindowAt != 0) {
        if (lseek(m_fd, 0, SEEK_SET) != 0) {
            SetProblem("a pipe cannot be read again from its start once its first " + Num(INFO_WINDOW >> 10) +
                           " KiB have been passed (give it as - instead)",
                       VM_ERR_NOT_A_FILE);
            return false;
        }
        m_qwWindowAt = 0;
        m_qwRead = 0;
        m_nEnd = 0;
        m_fEnded = false;
    }
    m_nStart = 0;
    m_qwPos = 0;
    return true;
}

void InfoInput::SetErrno(int nErrno)
{
    SetProblem(ReasonOfErrno(nErrno, false), VmStatusOfErrno(nErrno));
}

void InfoInput::SetProblem(const std::string& sReason, Status nStatus)
{
    if (m_sProblem.empty()) {
        m_sProblem = sReason;
        m_nProblemStatus = nStatus;
    }
}

}  // namespace gifimport
