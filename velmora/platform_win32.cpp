// The stand-in host's Windows pieces: the POSIX calls of the file services
// that Windows lacks (declared in windows/compat/), the temporary folder,
// and module 0's strings from the filter DLL's string resource. Empty on
// other systems.
#if defined(_WIN32)

#define _CRT_RAND_S  // rand_s
#include <errno.h>
#include <io.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>
#include <windows.h>

#include <string>

#include "velmora/platform_win32.h"

namespace {

// The name under which the filter is loaded.
const char* const FILTER_MODULE_NAME = "giffilter.dll";
constexpr int FILTER_STRING_SIZE = 1024;

}  // namespace

extern "C" ssize_t pread(int fd, void* pBuffer, size_t nCount, off_t qwOffset)
{
    // Each descriptor belongs to one host file, whose lock the caller holds,
    // so moving the position first is as good as a positioned read.
    if (_lseeki64(fd, qwOffset, SEEK_SET) < 0)
        return -1;
    return _read(fd, pBuffer, static_cast<unsigned int>(nCount));
}

extern "C" ssize_t pwrite(int fd, const void* pBytes, size_t nCount, off_t qwOffset)
{
    if (_lseeki64(fd, qwOffset, SEEK_SET) < 0)
        return -1;
    return _write(fd, pBytes, static_cast<unsigned int>(nCount));
}

extern "C" ssize_t pwritev(int fd, const struct iovec* pIov, int nCount, off_t qwOffset)
{
    ssize_t nDone = 0;
    for (int i = 0; i < nCount; ++i) {
        const ssize_t k = pwrite(fd, pIov[i].iov_base, pIov[i].iov_len, qwOffset + nDone);
        if (k < 0)
            return nDone > 0 ? nDone : -1;
        nDone += k;
        if (static_cast<size_t>(k) < pIov[i].iov_len)
            break;
    }
    return nDone;
}

extern "C" int posix_fallocate(int, off_t, off_t)
{
    return EOPNOTSUPP;
}

extern "C" ssize_t getrandom(void* pBuffer, size_t nCount, unsigned int)
{
    unsigned char* pb = static_cast<unsigned char*>(pBuffer);
    for (size_t i = 0; i < nCount; ++i) {
        unsigned int n = 0;
        if (rand_s(&n) != 0)
            return -1;
        pb[i] = static_cast<unsigned char>(n);
    }
    return static_cast<ssize_t>(nCount);
}

extern "C" int getrlimit(int, struct rlimit* pLimit)
{
    pLimit->rlim_cur = RLIM_INFINITY;
    pLimit->rlim_max = RLIM_INFINITY;
    return 0;
}

namespace vm {

std::string PlatformTempDir()
{
    char sz[MAX_PATH + 1] = {0};
    DWORD n = GetTempPathA(sizeof sz, sz);
    std::string s = (n == 0 || n > MAX_PATH) ? std::string(".") : std::string(sz, n);
    for (char& c : s) {
        if (c == '\\')
            c = '/';
    }
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

const char* PlatformFilterString(uint32_t nMessage)
{
    thread_local char s_szText[FILTER_STRING_SIZE];
    // String resources are numbered 0 to 65535.
    if (nMessage > 0xFFFF)
        return nullptr;
    HMODULE hFilter = GetModuleHandleA(FILTER_MODULE_NAME);
    if (hFilter == nullptr)
        return nullptr;
    int n = LoadStringA(hFilter, nMessage, s_szText, FILTER_STRING_SIZE);
    return n > 0 ? s_szText : nullptr;
}

}  // namespace vm

#endif  // _WIN32
