/*
 * Turns the bytes of a records file into a list of items and hands out parts of that list by
 * picture. ParseRecordFile walks the bytes once, has CheckRecord test each record before it joins
 * the list, and stops at the first problem, which Break stores in the RecordFile. LoadRecordFile
 * puts the reading of the file in front of that walk. SelectPicture then turns a picture number
 * into a range of items, and JoinEmbeddedFile takes such a range and builds the embedded file from
 * it. Items hold offsets into the RecordFile's own bytes, so they are of use only together with
 * it.
 */
#include "tools/gifimport/record_file.h"

#include <stdio.h>

#include "filter/record_kinds.h"
#include "tools/gifimport/common.h"

namespace gifimport {

namespace {

// Never gives Pad: a pad byte has no signature, and ParseRecordFile recognises it by its odd
// offset instead.
RecordKind KindOf(uint16_t nSignature)
{
    switch (nSignature) {
        case SIG_GRAPHIC:
            return RecordKind::Graphic;
        case SIG_BITMAP_HEADER:
            return RecordKind::BitmapHeader;
        case SIG_TRANSPARENCY:
            return RecordKind::Transparency;
        case SIG_COLOR_TABLE:
            return RecordKind::ColorTable;
        case SIG_PATTERN_TABLE:
            return RecordKind::PatternTable;
        case SIG_IMAGE_HEADER:
            return RecordKind::ImageHeader;
        case SIG_IMAGE_SEGMENT:
            return RecordKind::ImageSegment;
        case SIG_BITMAP_BAND:
            return RecordKind::BitmapBand;
        default:
            return RecordKind::Unknown;
    }
}

std::string Num(uint64_t n)
{
    return std::to_string(n);
}

// Returns false in every case, so that a caller can store the reason and fail in one return
// statement.
bool Break(RecordFile* pFile, uint32_t dwOffset, const std::string& sWhy)
{
    pFile->fBroken = true;
    pFile->dwBreakOffset = dwOffset;
    pFile->sBreak = sWhy;
    return false;
}

// Checks a record's Length against what its kind requires. The whole
// record lies inside the file when this runs. pHeader is the last
// BitmapHeaderRecord of the current picture, or null.
bool CheckRecord(RecordFile* pFile, const RecordItem& item, const uint8_t* pHeader)
{
    const uint8_t* p = pFile->At(item);
    std::string sName = RecordKindName(item.kind);
    auto fixed = [&](uint32_t dwWant) {
        if (item.dwLength == dwWant)
            return true;
        return Break(pFile, item.dwOffset, sName + " has Length " + Num(item.dwLength) + ", it must be " + Num(dwWant));
    };
    switch (item.kind) {
        case RecordKind::Graphic:
            return fixed(sizeof(GraphicRecord));
        case RecordKind::BitmapHeader:
            return fixed(sizeof(BitmapHeaderRecord));
        case RecordKind::Transparency:
            return fixed(13);
        case RecordKind::ImageHeader:
            return fixed(sizeof(ImageHeaderRecord));
        case RecordKind::ColorTable:
        case RecordKind::PatternTable: {
            bool fColors = item.kind == RecordKind::ColorTable;
            uint32_t dwEntry = fColors ? COLOR_ENTRY_SIZE : PATTERN_ENTRY_SIZE;
            // ParseRecordFile has already turned away a Length below 6, so the subtraction cannot
            // wrap. A Length of exactly 6 is a table without entries and passes this test.
            if ((item.dwLength - 6) % dwEntry != 0)
                return Break(
                    pFile, item.dwOffset,
                    sName + " has Length " + Num(item.dwLength) + ", which is not 6 + " + Num(dwEntry) + " x entries");
            uint32_t dwCount = (item.dwLength - 6) / dwEntry;
            // Without a header in the current picture there is no count to compare with, and the
            // table passes on its Length alone.
            if (pHeader != nullptr) {
                uint16_t nCount = Get16(pHeader + (fColors ? 34 : 36));
                if (nCount != dwCount)
                    return Break(pFile, item.dwOffset,
                                 sName + " has Length " + Num(item.dwLength) + " for " + Num(dwCount) +
                                     " entries, but the BitmapHeaderRecord says " +
                                     (fColors ? "ColorCount " : "PatternCount ") + Num(nCount));
            }
            return true;
        }
        case RecordKind::ImageSegment: {
            if (item.dwLength < sizeof(ImageSegmentRecord))
                return Break(pFile, item.dwOffset, sName + " has Length " + Num(item.dwLength) + ", below 10");
            uint16_t nData = Get16(p + 6);
            uint16_t nPadded = Get16(p + 8);
            // Computed in 32 bits: a DataSize of 65535 gives 65536 here, which no 16-bit
            // PaddedSize can equal, rather than wrapping to 0. For a DataSize of 5 the PaddedSize
            // must be 6 and the Length 16.
            uint32_t dwWantPadded = nData + (nData & 1u);
            if (nData > EMBED_SEGMENT_MAX || nPadded != dwWantPadded || item.dwLength != nPadded + 10u)
                return Break(pFile, item.dwOffset,
                             sName + " is inconsistent: DataSize " + Num(nData) + ", PaddedSize " + Num(nPadded) +
                                 ", Length " + Num(item.dwLength));
            return true;
        }
        case RecordKind::BitmapBand: {
            if (item.dwLength < BAND_HEADER_SIZE)
                return Break(pFile, item.dwOffset, sName + " has Length " + Num(item.dwLength) + ", below 14");
            uint16_t nForm = Get16(p + 6);
            if (nForm != BAND_FORM_INDEXED && nForm != BAND_FORM_DIRECT)
                return Break(pFile, item.dwOffset, sName + " has Form " + Num(nForm) + ", neither 1 nor 2");
            // The product needs 64 bits, since two 16-bit factors doubled can pass 32 bits. Width
            // 5 and RowCount 3 give 15 bytes in the indexed form, so one pad byte is added and the
            // Length must be 30; the direct form gives 30 bytes and a Length of 44.
            uint64_t qwData = static_cast<uint64_t>(Get16(p + 8)) * Get16(p + 12) * (nForm == BAND_FORM_DIRECT ? 2 : 1);
            uint64_t qwWant = BAND_HEADER_SIZE + qwData + (qwData & 1u);
            if (item.dwLength != qwWant)
                return Break(
                    pFile, item.dwOffset,
                    sName + " has Length " + Num(item.dwLength) + ", but Width, RowCount and Form give " + Num(qwWant));
            return true;
        }
        // A record of unknown signature is no error: its Length is enough for the walk to step
        // over it.
        case RecordKind::Pad:
        case RecordKind::Unknown:
            return true;
    }
    return true;
}

}  // namespace

const char* RecordKindName(RecordKind kind)
{
    switch (kind) {
        case RecordKind::Pad:
            return "pad";
        case RecordKind::Graphic:
            return "GraphicRecord";
        case RecordKind::BitmapHeader:
            return "BitmapHeaderRecord";
        case RecordKind::Transparency:
            return "TransparencyRecord";
        case RecordKind::ColorTable:
            return "ColorTableRecord";
        case RecordKind::PatternTable:
            return "PatternTableRecord";
        case RecordKind::ImageHeader:
            return "ImageHeaderRecord";
        case RecordKind::ImageSegment:
            return "ImageSegmentRecord";
        case RecordKind::BitmapBand:
            return "BitmapBandRecord";
        case RecordKind::Unknown:
            return "unknown";
    }
    return "unknown";
}

bool ParseRecordFile(std::vector<uint8_t> bytes, RecordFile* pFile)
{
    *pFile = RecordFile();
    pFile->bytes = std::move(bytes);
    const std::vector<uint8_t>& b = pFile->bytes;
    // Sizes past 4 GiB cannot come from the filter; offsets stay 32-bit.
    if (b.size() > 0xFFFFFFFFu)
        return Break(pFile, 0, "the file is larger than 4 GiB");
    // The cast loses nothing because larger files were refused above.
    uint32_t dwSize = static_cast<uint32_t>(b.size());
    uint32_t dwPos = 0;
    // A new file begins with the word 1; an appended-to file may begin with
    // anything, so only exactly 01 00 counts as the leading word.
    if (dwSize >= 2 && b[0] == 0x01 && b[1] == 0x00) {
        pFile->fLeadingWord = true;
        dwPos = 2;
    }
    // Points into pFile->bytes, which must therefore not be resized during the walk.
    const uint8_t* pHeader = nullptr;
    while (dwPos < dwSize) {
        // Records start at even offsets only. A record of Length 7 at offset 2 ends at 9, so the
        // byte at 9 must be the pad byte and the next record starts at 10. When the file ends at
        // the odd offset, the loop ends first and no pad byte is asked for.
        if ((dwPos & 1u) != 0) {
            if (b[dwPos] != PAD_BYTE) {
                char sz[64];
                snprintf(sz, sizeof sz, "byte 0x%02X at an odd offset where the pad byte 0x3F is due", b[dwPos]);
                return Break(pFile, dwPos, sz);
            }
            // The pad byte becomes an item too, so indices into items count pad bytes as well as
            // records.
            RecordItem pad;
            pad.kind = RecordKind::Pad;
            pad.dwOffset = dwPos;
            pad.dwLength = 1;
            pad.dwSpan = 1;
            pFile->items.push_back(pad);
            ++dwPos;
            continue;
        }
        // The six header bytes must be there before the signature and Length are read from them.
        uint32_t dwLeft = dwSize - dwPos;
        if (dwLeft < sizeof(RecordHeader))
            return Break(pFile, dwPos, "record header cut short: " + Num(dwLeft) + " byte(s) left, 6 needed");
        RecordItem item;
        item.dwOffset = dwPos;
        item.nSignature = Get16(&b[dwPos]);
        item.dwLength = Get32(&b[dwPos + 2]);
        item.kind = KindOf(item.nSignature);
        std::string sName = RecordKindName(item.kind);
        if (item.kind == RecordKind::Unknown) {
            char sz[48];
            snprintf(sz, sizeof sz, "record of signature 0x%04X", item.nSignature);
            sName = sz;
        }
        // The Length counts the header itself. A smaller value, such as 0, would leave the walk
        // standing at the same offset.
        if (item.dwLength < sizeof(RecordHeader))
            return Break(pFile, dwPos, sName + " has Length " + Num(item.dwLength) + ", below 6");
        // A TransparencyRecord's Length leaves out its trailing zero byte.
        item.dwSpan = item.dwLength + (item.kind == RecordKind::Transparency ? 1u : 0u);
        // Compared with the bytes left and not by adding to dwPos, as a huge Length could wrap
        // that sum past 32 bits.
        if (item.dwSpan > dwLeft)
            return Break(pFile, dwPos,
                         sName + " of Length " + Num(item.dwLength) + " runs past the end of the file (" + Num(dwLeft) +
                             " byte(s) left)");
        // A new picture forgets the previous one's header, so that its tables are not held against
        // the wrong counts.
        if (item.kind == RecordKind::Graphic)
            pHeader = nullptr;
        if (!CheckRecord(pFile, item, pHeader))
            return false;
        // Set only after CheckRecord has confirmed the header's Length, because later tables read
        // their counts from it.
        if (item.kind == RecordKind::BitmapHeader)
            pHeader = &b[dwPos];
        // Must come before the push below: the current size of items is the index this record is
        // about to get.
        if (item.kind == RecordKind::Graphic)
            pFile->pictures.push_back(pFile->items.size());
        pFile->items.push_back(item);
        dwPos += item.dwSpan;
    }
    return true;
}

// The caller must make sure that nPicture is below pictures.size(); SelectPicture does so. With
// pictures at items 0 and 7 of 12, picture 0 is [0, 7) and picture 1 is [7, 12). Items ahead of
// the first GraphicRecord belong to no picture.
void PictureRange(const RecordFile& file, size_t nPicture, size_t* pnFirst, size_t* pnEnd)
{
    *pnFirst = file.pictures[nPicture];
    *pnEnd = nPicture + 1 < file.pictures.size() ? file.pictures[nPicture + 1] : file.items.size();
}

// When the bytes cannot be read, *pFile is left as it was. When they break part way, it holds the
// items before the break.
bool LoadRecordFile(const std::string& sPath, RecordFile* pFile, std::string* psError)
{
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(sPath, &bytes, psError))
        return false;
    if (!ParseRecordFile(std::move(bytes), pFile)) {
        *psError = sPath + ": broken at offset " + Num(pFile->dwBreakOffset) + ": " + pFile->sBreak;
        return false;
    }
    return true;
}

bool SelectPicture(const RecordFile& file, uint32_t nIndex, size_t* pnFirst, size_t* pnEnd, std::string* psError)
{
    // An empty file parses without error, so this is where it is reported.
    if (file.pictures.empty()) {
        *psError = "the file holds no picture (no GraphicRecord)";
        return false;
    }
    if (nIndex >= file.pictures.size()) {
        *psError = "no picture " + Num(nIndex) + ": the file holds " + Num(file.pictures.size()) +
                   " picture(s), numbered from 0";
        return false;
    }
    PictureRange(file, nIndex, pnFirst, pnEnd);
    return true;
}

// Relies on the checks made in parsing: the data sizes read here are not tested against the file's
// end again. When only the final comparison fails, *pData still holds the bytes that were joined.
bool JoinEmbeddedFile(const RecordFile& file, size_t nFirst, size_t nEnd, std::vector<uint8_t>* pData,
                      std::string* psError)
{
    pData->clear();
    const RecordItem* pHeader = nullptr;
    uint32_t dwSegments = 0;
    for (size_t i = nFirst; i < nEnd; ++i) {
        const RecordItem& item = file.items[i];
        if (item.kind == RecordKind::ImageHeader) {
            if (pHeader != nullptr) {
                *psError = "a second ImageHeaderRecord at offset " + Num(item.dwOffset) + " in the same picture";
                return false;
            }
            pHeader = &item;
        } else if (item.kind == RecordKind::ImageSegment) {
            if (pHeader == nullptr) {
                *psError = "ImageSegmentRecord at offset " + Num(item.dwOffset) + " before any ImageHeaderRecord";
                return false;
            }
            const uint8_t* p = file.At(item);
            uint16_t nData = Get16(p + 6);
            // Takes DataSize bytes and not PaddedSize: a segment with 5 data bytes and a
            // PaddedSize of 6 adds 5, as the pad byte is no part of the embedded file.
            pData->insert(pData->end(), p + sizeof(ImageSegmentRecord), p + sizeof(ImageSegmentRecord) + nData);
            ++dwSegments;
        }
    }
    if (pHeader == nullptr) {
        *psError = "the picture holds no embedded file (no ImageHeaderRecord; it is a bitmap import)";
        return false;
    }
    const uint8_t* p = file.At(*pHeader);
    uint32_t dwDataSize = Get32(p + 12);
    uint32_t dwSegmentCount = Get32(p + 16);
    // Both totals are compared, so a missing segment is noticed even if it held no data.
    if (dwSegments != dwSegmentCount || pData->size() != dwDataSize) {
        *psError = "the ImageHeaderRecord at offset " + Num(pHeader->dwOffset) + " announces " + Num(dwDataSize) +
                   " byte(s) in " + Num(dwSegmentCount) + " segment(s), but " + Num(pData->size()) + " byte(s) in " +
                   Num(dwSegments) + " segment(s) follow (an import that failed part way?)";
        return false;
    }
    return true;
}

}  // namespace gifimport
