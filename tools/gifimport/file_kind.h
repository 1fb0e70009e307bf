// What the first bytes of a file say it is: the kinds gifimport reads and
// writes, and the pictures a GIF is most often mistaken for. Used to refuse
// replacing a file of another kind and to say what a wrong input is.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace gifimport {

enum class FileKind { Empty, Records, Gif, Png, Jpeg, Bmp, Webp, Other };

// The kind of a file whose first nSize bytes (at most 12 are looked at) are
// pb; nSize 0 is an empty file.
FileKind KindOfBytes(const uint8_t* pb, size_t nSize);
// The kind of the file sPath; Other when it cannot be read.
FileKind KindOfFile(const std::string& sPath);
// "a records file", "a GIF picture", "a PNG picture", ..., "empty", "a file
// of another kind".
const char* KindName(FileKind kind);

// Why the file sPath, named sName, is no records file a reader should walk:
// "it is a GIF picture, not a records file (gifimport info NAME shows what
// it holds)", and so for the other pictures; "" for anything else (a file
// without a leading word is still listed from offset 0).
std::string NotRecordsReason(const std::string& sPath, const std::string& sName);

}  // namespace gifimport
