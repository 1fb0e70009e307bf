// Reading an output records file: the leading word, every record with its
// offset, kind and length, the pad bytes between them, and where the file
// stops making sense. Used by dump, extract and render.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace gifimport {

// The stand-in host's bitmap data record, written by its conversion between
// the header (or transparency record) and the colour table.
enum : uint16_t { SIG_BITMAP_BAND = 0x00B0 };
enum : uint32_t { BAND_HEADER_SIZE = 14 };
enum : uint16_t { BAND_FORM_INDEXED = 1, BAND_FORM_DIRECT = 2 };

enum class RecordKind {
    Pad,  // one pad byte 0x3F, not a record
    Graphic,
    BitmapHeader,
    Transparency,
    ColorTable,
    PatternTable,
    ImageHeader,
    ImageSegment,
    BitmapBand,
    Unknown,
};

const char* RecordKindName(RecordKind kind);

struct RecordItem {
    RecordKind kind = RecordKind::Unknown;
    uint32_t dwOffset = 0;
    uint16_t nSignature = 0;  // 0 for a pad byte
    uint32_t dwLength = 0;    // the record's Length field; 1 for a pad byte
    uint32_t dwSpan = 0;      // bytes it occupies (a TransparencyRecord: 14)
};

struct RecordFile {
    std::vector<uint8_t> bytes;
    bool fLeadingWord = false;      // bytes 0 and 1 are 0x01 0x00
    std::vector<RecordItem> items;  // records and pad bytes in file order
    // Set when the file breaks: the offset where it does and why. The items
    // before it are sound.
    bool fBroken = false;
    uint32_t dwBreakOffset = 0;
    std::string sBreak;

    // Indices into items of the GraphicRecords: each starts a picture that
    // runs to the next GraphicRecord or the end.
    std::vector<size_t> pictures;

    const uint8_t* At(const RecordItem& item) const { return bytes.data() + item.dwOffset; }
};

// Parses bytes (which it takes over). Always fills what it could read;
// returns false when the file is broken (see fBroken).
bool ParseRecordFile(std::vector<uint8_t> bytes, RecordFile* pFile);

// The items of picture nPicture: [*pnFirst, *pnEnd).
void PictureRange(const RecordFile& file, size_t nPicture, size_t* pnFirst, size_t* pnEnd);

// Reads the file and parses it; on failure sets sError (an unreadable file,
// or where and why it breaks) and returns false.
bool LoadRecordFile(const std::string& sPath, RecordFile* pFile, std::string* psError);

// Picks picture nIndex (0-based); false with sError when there is none.
bool SelectPicture(const RecordFile& file, uint32_t nIndex, size_t* pnFirst, size_t* pnEnd, std::string* psError);

// The embedded file of a picture: the ImageHeaderRecord's segments joined.
// False with sError when the picture has no ImageHeaderRecord or when the
// segments found disagree with its DataSize or SegmentCount.
bool JoinEmbeddedFile(const RecordFile& file, size_t nFirst, size_t nEnd, std::vector<uint8_t>* pData,
                      std::string* psError);

}  // namespace gifimport
