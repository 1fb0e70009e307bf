// The file work of a batch alone: N new files of SIZE bytes in DIR, each
// given its name as gifimport gives a new output its name (a file without
// a name in DIR, its bytes in one write, then linked under DIR/fNNNNN.rec
// by its descriptor, or through /proc where that is refused), with no
// input read and nothing decoded. Timed beside `gifimport batch`, it shows
// how much of a batch of small files the file system takes by itself.
//
//   bench_outputs DIR N SIZE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

bool WriteOne(const std::string& sDir, const std::string& sName, const std::vector<char>& bytes)
{
#if defined(O_TMPFILE)
    int fd = open(sDir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
        bool fOk = pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
        if (fOk && linkat(fd, "", AT_FDCWD, sName.c_str(), AT_EMPTY_PATH) != 0) {
            const std::string sThrough = "/proc/self/fd/" + std::to_string(fd);
            fOk = linkat(AT_FDCWD, sThrough.c_str(), AT_FDCWD, sName.c_str(), AT_SYMLINK_FOLLOW) == 0;
        }
        fOk = close(fd) == 0 && fOk;
        return fOk;
    }
#endif
    // No unnamed files here: a temporary name, renamed.
    const std::string sTemp = sName + ".part";
    int fdTemp = open(sTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fdTemp < 0)
        return false;
    bool fOk = pwrite(fdTemp, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    fOk = close(fdTemp) == 0 && fOk;
    return fOk && rename(sTemp.c_str(), sName.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        fputs("usage: bench_outputs DIR N SIZE\n", stderr);
        return 2;
    }
    const std::string sDir = argv[1];
    const long nFiles = strtol(argv[2], nullptr, 10);
    const long nSize = strtol(argv[3], nullptr, 10);
    if (nFiles <= 0 || nSize < 0) {
        fputs("bench_outputs: N must be above 0 and SIZE not below 0\n", stderr);
        return 2;
    }
    const std::vector<char> bytes(static_cast<size_t>(nSize), 'x');
    for (long i = 0; i < nFiles; ++i) {
        char szName[32];
        snprintf(szName, sizeof szName, "/f%05ld.rec", i);
        if (!WriteOne(sDir, sDir + szName, bytes)) {
            fprintf(stderr, "bench_outputs: %s%s: %s\n", sDir.c_str(), szName, strerror(errno));
            return 1;
        }
    }
    return 0;
}
