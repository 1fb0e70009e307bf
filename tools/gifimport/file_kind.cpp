/*
 * Sorts a file by its leading bytes alone and words the result for messages. A path is opened and
 * up to 12 bytes are matched against fixed signatures; the kind found then becomes a phrase or a
 * refusal reason. No state is kept between calls.
 */
#include "tools/gifimport/file_kind.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace gifimport {

FileKind KindOfBytes(const uint8_t* pb, size_t nSize)
{
    if (nSize == 0)
        return FileKind::Empty;
    // A records file begins with the leading word 1, little-endian.
    if (nSize >= 2 && pb[0] == 1 && pb[1] == 0)
        return FileKind::Records;
    // Each test checks nSize before touching pb, so a file cut short falls through: the 3 bytes
    // "GIF" give Other.
    if (nSize >= 4 && memcmp(pb, "GIF8", 4) == 0)
        return FileKind::Gif;
    if (nSize >= 4 && memcmp(pb, "\x89PNG", 4) == 0)
        return FileKind::Png;
    if (nSize >= 3 && pb[0] == 0xFF && pb[1] == 0xD8 && pb[2] == 0xFF)
        return FileKind::Jpeg;
    if (nSize >= 2 && pb[0] == 'B' && pb[1] == 'M')
        return FileKind::Bmp;
    // Bytes 4 to 7 hold the RIFF length and are skipped; a RIFF file of another form, such as
    // WAVE, ends as Other.
    if (nSize >= 12 && memcmp(pb, "RIFF", 4) == 0 && memcmp(pb + 8, "WEBP", 4) == 0)
        return FileKind::Webp;
    return FileKind::Other;
}

FileKind KindOfFile(const std::string& sPath)
{
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here.
    int fd = open(sPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return FileKind::Other;
    uint8_t ab[12];
    ssize_t n = pread(fd, ab, sizeof ab, 0);
    close(fd);
    // A pipe cannot seek and a directory cannot be read, so pread fails and both give Other; 0
    // bytes read gives Empty.
    return n < 0 ? FileKind::Other : KindOfBytes(ab, static_cast<size_t>(n));
}

const char* KindName(FileKind kind)
{
    switch (kind) {
        case FileKind::Empty:
            return "empty";
        case FileKind::Records:
            return "a records file";
        case FileKind::Gif:
            return "a GIF picture";
        case FileKind::Png:
            return "a PNG picture";
        case FileKind::Jpeg:
            return "a JPEG picture";
        case FileKind::Bmp:
            return "a BMP picture";
        case FileKind::Webp:
            return "a WebP picture";
        case FileKind::Other:
            break;
    }
    return "a file of another kind";
}

std::string NotRecordsReason(const std::string& sPath, const std::string& sName)
{
    // Only sPath is opened; sName goes into the text alone.
    FileKind kind = KindOfFile(sPath);
    switch (kind) {
        case FileKind::Gif:
            return "it is a GIF picture, not a records file (gifimport info " + sName + " shows what it holds)";
        case FileKind::Png:
        case FileKind::Jpeg:
        case FileKind::Bmp:
        case FileKind::Webp:
            return std::string("it is ") + KindName(kind) + ", not a records file";
        case FileKind::Empty:
        case FileKind::Records:
        case FileKind::Other:
            break;
    }
    return "";
}

}  // namespace gifimport
