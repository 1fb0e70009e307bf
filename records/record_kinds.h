// The records the filter writes to the output file: signatures, typed-write
// codes and in-memory layouts. Every structure is byte-packed with the
// file's layout (little-endian, no gaps), so the offsets in the comments are
// both the memory and the file offsets. Records start at even offsets;
// PAD_BYTE keeps them there. Fields carry the names docs/record-format.md
// gives them: ReservedN for bytes at offset N that are always 0, FixedWord
// and FixedByte for the fixed values.
#pragma once

#include <stdint.h>

enum : uint8_t { PAD_BYTE = 0x3F };

// Record signatures.
enum : uint16_t {
    SIG_GRAPHIC = 153,        // 0x99
    SIG_BITMAP_HEADER = 149,  // 0x95
    SIG_TRANSPARENCY = 197,   // 0xC5
    SIG_COLOR_TABLE = 151,    // 0x97
    SIG_PATTERN_TABLE = 152,  // 0x98
    SIG_IMAGE_HEADER = 125,   // 0x7D
    SIG_IMAGE_SEGMENT = 124,  // 0x7C
};

// Typed-write codes for HostWriteTyped.
enum : uint16_t {
    TYPE_GRAPHIC = 166,        // 0xA6, 28 bytes
    TYPE_BITMAP_HEADER = 162,  // 0xA2, 38 bytes
    TYPE_TRANSPARENCY = 541,   // 0x21D, 10 bytes
    TYPE_COLOR_TABLE = 164,    // 0xA4, 6 bytes
    TYPE_PATTERN_TABLE = 165,  // 0xA5, 6 bytes
    TYPE_IMAGE_HEADER = 705,   // 0x2C1, 28 bytes
    TYPE_IMAGE_SEGMENT = 706,  // 0x2C2, 10 bytes
};

enum : uint8_t { GRAPHIC_FLAG_RESIZED = 0x01 };

enum : uint32_t {
    EMBED_SEGMENT_MAX = 10240,  // data bytes of one image segment record
    COLOR_ENTRY_SIZE = 3,
    PATTERN_ENTRY_SIZE = 24,
};

#pragma pack(push, 1)

struct RecordHeader {
    uint16_t Signature;  // 0
    uint32_t Length;     // 2: bytes from the record's first byte
};

struct GraphicRecord {
    uint16_t Signature;      // 0: SIG_GRAPHIC
    uint32_t Length;         // 2: 28
    uint16_t DisplayWidth;   // 6
    uint16_t DisplayHeight;  // 8
    uint8_t Reserved10[12];  // 10: 0
    uint16_t Resized;        // 22: 1 when a display size differs
    uint8_t FixedByte;       // 24: always 2
    uint8_t Flags;           // 25: GRAPHIC_FLAG_RESIZED
    uint8_t Reserved26[2];   // 26: 0
};

struct BitmapHeaderRecord {
    uint16_t Signature;        // 0: SIG_BITMAP_HEADER
    uint32_t Length;           // 2: 38
    uint16_t Reserved6;        // 6: 0
    uint16_t Reserved8;        // 8: 0
    uint8_t Reserved10[6];     // 10: 0
    uint16_t Reserved16;       // 16: 0
    uint32_t Reserved18;       // 18: 0
    uint16_t Width;            // 22
    uint16_t Height;           // 24
    uint16_t BitsPerPixel;     // 26: 8, or 16 without a palette
    uint16_t SamplesPerPixel;  // 28: 1, or 3
    uint16_t BitsPerSample;    // 30: 8, or 5
    uint16_t ConversionValue;  // 32: as the conversion stored it
    uint16_t ColorCount;       // 34: palette entries; 0 = none
    uint16_t PatternCount;     // 36: pattern entries
};

// Followed in the file by red, green, blue and a zero byte; Length (13)
// counts the structure and the three colour bytes.
struct TransparencyRecord {
    uint16_t Signature;  // 0: SIG_TRANSPARENCY
    uint32_t Length;     // 2: 13
    uint16_t Reserved6;  // 6: 0
    uint16_t FixedWord;  // 8: always 1
};

// ColorTableRecord and PatternTableRecord: the header alone, followed by
// the entries; Length = 6 + entries x entry size, never counting a pad.
typedef RecordHeader TableRecord;

struct ImageHeaderRecord {
    uint16_t Signature;     // 0: SIG_IMAGE_HEADER
    uint32_t Length;        // 2: 28
    uint16_t FixedWord;     // 6: always 1
    uint16_t Width;         // 8
    uint16_t Height;        // 10
    uint32_t DataSize;      // 12: bytes of the embedded file
    uint32_t SegmentCount;  // 16
    uint8_t Reserved20[8];  // 20: 0
};

// Followed by DataSize bytes and, when DataSize is odd, one PAD_BYTE;
// Length = PaddedSize + 10 counts that byte.
struct ImageSegmentRecord {
    uint16_t Signature;   // 0: SIG_IMAGE_SEGMENT
    uint32_t Length;      // 2
    uint16_t DataSize;    // 6: 0 to 10240
    uint16_t PaddedSize;  // 8: DataSize rounded up to even
};

#pragma pack(pop)

static_assert(sizeof(RecordHeader) == 6, "record header layout");
static_assert(sizeof(GraphicRecord) == 28, "graphic record layout");
static_assert(sizeof(BitmapHeaderRecord) == 38, "bitmap header layout");
static_assert(sizeof(TransparencyRecord) == 10, "transparency record layout");
static_assert(sizeof(ImageHeaderRecord) == 28, "image header layout");
static_assert(sizeof(ImageSegmentRecord) == 10, "image segment layout");
