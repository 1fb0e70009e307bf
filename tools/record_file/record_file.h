// Reading an output records file: the leading word, every record with its
// offset, kind and length, the pad bytes between them, and where the file
// stops making sense. Used by gifimport's commands, the tests and the fuzz
// harness.
//
// The file is read in bounded pieces: RecordReader walks it record by
// record, keeping only the first bytes of each (its fixed fields), and
// every Length is checked against the file before anything is read or
// allocated for it. Record bodies (colour tables, band rows, segments) are
// read on demand with ReadAt.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace gifimport {

// The record format as the filter and the host write it, written down
// here from the format itself and not taken from the filter's
// records/record_kinds.h or the host's convert.cpp: the tests read the
// outputs through this reader, so a wrong constant on the writing side
// shows as a file this reader does not accept.
enum : uint16_t {
    SIG_GRAPHIC_RECORD = 153,
    SIG_BITMAP_HEADER_RECORD = 149,
    SIG_TRANSPARENCY_RECORD = 197,
    SIG_COLOR_TABLE_RECORD = 151,
    SIG_PATTERN_TABLE_RECORD = 152,
    SIG_IMAGE_HEADER_RECORD = 125,
    SIG_IMAGE_SEGMENT_RECORD = 124,
    // The stand-in host's bitmap data record, written by its conversion
    // between the header (or transparency record) and the colour table.
    SIG_BITMAP_BAND = 0x00B0,
};
enum : uint32_t {
    RECORD_HEADER_SIZE = 6,
    GRAPHIC_RECORD_SIZE = 28,
    BITMAP_HEADER_RECORD_SIZE = 38,
    TRANSPARENCY_RECORD_LENGTH = 13,  // its Length; it occupies 14 bytes
    IMAGE_HEADER_RECORD_SIZE = 28,
    IMAGE_SEGMENT_HEADER_SIZE = 10,
    IMAGE_SEGMENT_DATA_MAX = 10240,
    COLOR_ENTRY_BYTES = 3,
    PATTERN_ENTRY_BYTES = 24,
    BAND_HEADER_SIZE = 14,
    RECORD_HEAD_MAX = 40,  // the fixed fields of every kind fit in this
};
enum : uint8_t { RECORD_PAD_BYTE = 0x3F };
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
    // The record's first min(dwSpan, RECORD_HEAD_MAX) bytes.
    uint8_t abHead[RECORD_HEAD_MAX] = {};
};

// Walks a records file, from a path or from bytes in memory.
class RecordReader {
public:
    RecordReader() = default;
    ~RecordReader();
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // Opens the file; false with the system's error number in *pnErrno.
    bool Open(const std::string& sPath, int* pnErrno);
    void OpenMemory(std::vector<uint8_t> bytes);

    uint64_t Size() const { return m_qwSize; }
    bool LeadingWord() const { return m_fLeadingWord; }

    // Starts the walk again at qwOffset (0: the beginning, leading word
    // included).
    void Restart(uint64_t qwOffset = 0);
    // The next record or pad byte; false at the end of the file or where it
    // breaks (then Broken() is true).
    bool Next(RecordItem* pItem);
    // GraphicRecords met so far: the picture the last item belongs to is
    // Pictures() - 1.
    size_t Pictures() const { return m_nPictures; }

    bool Broken() const { return m_fBroken; }
    uint32_t BreakOffset() const { return m_dwBreakOffset; }
    const std::string& BreakReason() const { return m_sBreak; }

    // Reads n bytes at qwOffset; false with *psError when they are not all
    // there.
    bool ReadAt(uint64_t qwOffset, void* p, size_t n, std::string* psError) const;

private:
    const uint8_t* Peek(uint64_t qwOffset, size_t n);
    bool Break(uint32_t dwOffset, const std::string& sWhy);
    bool CheckRecord(const RecordItem& item);

    int m_fd = -1;
    std::vector<uint8_t> m_memory;
    bool m_fMemory = false;
    uint64_t m_qwSize = 0;
    bool m_fLeadingWord = false;
    uint64_t m_qwPos = 0;
    size_t m_nPictures = 0;
    bool m_fHeader = false;  // a BitmapHeaderRecord in the current picture
    uint8_t m_abHeader[RECORD_HEAD_MAX] = {};
    bool m_fBroken = false;
    uint32_t m_dwBreakOffset = 0;
    std::string m_sBreak;
    std::vector<uint8_t> m_window;
    uint64_t m_qwWindow = 0;
};

// A whole records file as a list, for callers that want every item (the
// tests, the fuzz harness). Holds every item, so meant for files of a
// sensible size; the commands walk with RecordReader instead.
struct RecordFile {
    std::shared_ptr<RecordReader> reader;
    uint64_t qwSize = 0;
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

    // The record's fixed fields (its first RECORD_HEAD_MAX bytes).
    const uint8_t* At(const RecordItem& item) const { return item.abHead; }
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

// Little-endian fields of a record's head.
inline uint16_t RecordU16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t RecordU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace gifimport
