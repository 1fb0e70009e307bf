/*
 * Walks a records file from front to back, checks each record against what its kind requires, and
 * reads bytes at chosen offsets on demand. Open or OpenMemory sets the source and size, Restart
 * places the walk, and Next hands out items until the end or the first break. ParseRecordFile and
 * LoadRecordFile run that walk to its finish and keep the items in a RecordFile together with the
 * reader. The picture functions then work on this list. An item carries no more than the head of
 * its record, so JoinEmbeddedFile goes back to the reader for segment data.
 */
#include "tools/record_file/record_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace gifimport {

namespace {

// What one look at the file reads: enough for many small records at once,
// and little when a long record is skipped.
constexpr size_t kWindow = 16384;
constexpr size_t kHead = 512;

// A signature outside this list is no error: Next steps over such a record by its Length, and
// CheckRecord accepts it.
RecordKind KindOf(uint16_t nSignature)
{
    switch (nSignature) {
        case SIG_GRAPHIC_RECORD:
            return RecordKind::Graphic;
        case SIG_BITMAP_HEADER_RECORD:
            return RecordKind::BitmapHeader;
        case SIG_TRANSPARENCY_RECORD:
            return RecordKind::Transparency;
        case SIG_COLOR_TABLE_RECORD:
            return RecordKind::ColorTable;
        case SIG_PATTERN_TABLE_RECORD:
            return RecordKind::PatternTable;
        case SIG_IMAGE_HEADER_RECORD:
            return RecordKind::ImageHeader;
        case SIG_IMAGE_SEGMENT_RECORD:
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
    // Reached when the value is none of the enumerators; the switch has no default.
    return "unknown";
}

// A negative m_fd means there is no descriptor to close, as after a failed open.
RecordReader::~RecordReader()
{
    if (m_fd >= 0)
        close(m_fd);
}

// On failure *pnErrno says why. A descriptor that was opened before the failure stays in m_fd and
// is closed by the destructor.
bool RecordReader::Open(const std::string& sPath, int* pnErrno)
{
    m_fd = open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st = {};
    if (m_fd < 0 || fstat(m_fd, &st) != 0) {
        *pnErrno = errno;
        return false;
    }
    // Opening a directory for reading succeeds on POSIX systems, so it has to be turned away here
    // rather than at the first read.
    if (S_ISDIR(st.st_mode)) {
        *pnErrno = EISDIR;
        return false;
    }
    // The size is taken once. ReadAt and Next measure against this value, and a file that shrinks
    // later shows up as a failed read.
    m_qwSize = static_cast<uint64_t>(st.st_size);
    Restart();
    return true;
}

void RecordReader::OpenMemory(std::vector<uint8_t> bytes)
{
    m_memory = std::move(bytes);
    // From here on ReadAt and Peek serve from m_memory and leave the descriptor and the window
    // alone.
    m_fMemory = true;
    m_qwSize = m_memory.size();
    Restart();
}

// Clears the break, the picture count and the remembered header, then sets where Next goes on.
// Offset 0 means the start of the file, after the leading word if there is one; another offset is
// taken as given and should be the start of a record or a pad byte. The window is kept, since it
// is keyed by file offset and not by the walk.
void RecordReader::Restart(uint64_t qwOffset)
{
    m_fBroken = false;
    m_dwBreakOffset = 0;
    m_sBreak.clear();
    m_nPictures = 0;
    m_fHeader = false;
    m_fLeadingWord = false;
    uint8_t ab[2];
    std::string sIgnored;
    if (m_qwSize >= 2 && ReadAt(0, ab, 2, &sIgnored) && ab[0] == 0x01 && ab[1] == 0x00)
        m_fLeadingWord = true;
    // A new file begins with the word 1; an appended-to file may begin with
    // anything, so only exactly 01 00 counts as the leading word.
    m_qwPos = qwOffset != 0 ? qwOffset : m_fLeadingWord ? 2 : 0;
}

// Delivers all n bytes or returns false with a reason. It leaves the walk's position and the
// window alone, so it can be called between two calls of Next.
bool RecordReader::ReadAt(uint64_t qwOffset, void* p, size_t n, std::string* psError) const
{
    // The subtraction comes after the first test, so it cannot wrap, and no sum of offset and
    // length is formed that could overflow. With a size of 100, 20 bytes at offset 90 fail because
    // 20 > 10, while 0 bytes at offset 100 pass.
    if (qwOffset > m_qwSize || n > m_qwSize - qwOffset) {
        *psError = "the file ends at offset " + Num(m_qwSize) + ", before the " + Num(n) + " byte(s) at offset " +
                   Num(qwOffset);
        return false;
    }
    if (m_fMemory) {
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (n != 0)
            memcpy(p, m_memory.data() + qwOffset, n);
        return true;
    }
    uint8_t* pOut = static_cast<uint8_t*>(p);
    // pread may return fewer bytes than asked for, so the loop advances pointer, count and offset
    // until nothing is left. A call interrupted by a signal is repeated.
    while (n > 0) {
        ssize_t nGot = pread(m_fd, pOut, n, static_cast<off_t>(qwOffset));
        if (nGot < 0 && errno == EINTR)
            continue;
        // The range was inside the size noted at opening, so a result of 0 means the file has been
        // cut since then.
        if (nGot <= 0) {
            *psError =
                nGot < 0 ? std::string("read failed: ") + strerror(errno) : "the file became shorter while it was read";
            return false;
        }
        pOut += nGot;
        n -= static_cast<size_t>(nGot);
        qwOffset += static_cast<uint64_t>(nGot);
    }
    return true;
}

// Gives a pointer to n bytes at qwOffset, or null when they are not there or cannot be read. For a
// file the pointer goes into the window and holds until a later Peek refills it, so callers copy
// what they keep.
const uint8_t* RecordReader::Peek(uint64_t qwOffset, size_t n)
{
    if (m_fMemory)
        return qwOffset + n <= m_qwSize ? m_memory.data() + qwOffset : nullptr;
    // The request must lie wholly inside the window. If the window covers 1000 to 1512, 6 bytes at
    // 1500 are served from it, but 20 bytes there cause a full window to be read from 1500,
    // because 1500 is not past the window's end.
    if (qwOffset >= m_qwWindow && qwOffset + n <= m_qwWindow + m_window.size())
        return m_window.data() + (qwOffset - m_qwWindow);
    // Past a long record (a band, say) the next head is all that is wanted:
    // read a little there instead of a whole window.
    bool fJump = !m_window.empty() && qwOffset > m_qwWindow + m_window.size();
    size_t nWant = fJump ? std::max<size_t>(n, kHead) : kWindow;
    // Near the end of the file the read is cut to what remains. The subtraction needs qwOffset to
    // be no larger than the size, which Next ensures before it calls.
    size_t nRead = static_cast<size_t>(std::min<uint64_t>(nWant, m_qwSize - qwOffset));
    if (nRead < n)
        return nullptr;
    m_window.resize(nRead);
    std::string sError;
    if (!ReadAt(qwOffset, m_window.data(), nRead, &sError)) {
        // m_qwWindow still names the old offset, so the partly overwritten bytes must go or a
        // later Peek would match them.
        m_window.clear();
        return nullptr;
    }
    m_qwWindow = qwOffset;
    return m_window.data();
}

// Returns false so that a caller can record the break and leave in one statement. The state lasts
// until Restart, and Next refuses to go on while it is set.
bool RecordReader::Break(uint32_t dwOffset, const std::string& sWhy)
{
    m_fBroken = true;
    m_dwBreakOffset = dwOffset;
    m_sBreak = sWhy;
    return false;
}

// Checks a record's Length against what its kind requires. The whole
// record lies inside the file when this runs.
bool RecordReader::CheckRecord(const RecordItem& item)
{
    const uint8_t* p = item.abHead;
    std::string sName = RecordKindName(item.kind);
    auto fixed = [&](uint32_t dwWant) {
        if (item.dwLength == dwWant)
            return true;
        return Break(item.dwOffset, sName + " has Length " + Num(item.dwLength) + ", it must be " + Num(dwWant));
    };
    switch (item.kind) {
        case RecordKind::Graphic:
            return fixed(GRAPHIC_RECORD_SIZE);
        case RecordKind::BitmapHeader:
            return fixed(BITMAP_HEADER_RECORD_SIZE);
        case RecordKind::Transparency:
            return fixed(TRANSPARENCY_RECORD_LENGTH);
        case RecordKind::ImageHeader:
            return fixed(IMAGE_HEADER_RECORD_SIZE);
        case RecordKind::ColorTable:
        case RecordKind::PatternTable: {
            bool fColors = item.kind == RecordKind::ColorTable;
            uint32_t dwEntry = fColors ? COLOR_ENTRY_BYTES : PATTERN_ENTRY_BYTES;
            // Next has already refused a Length below 6, so the subtraction cannot wrap. For
            // 3-byte colour entries a Length of 774 gives 768 / 3 = 256 entries.
            if ((item.dwLength - RECORD_HEADER_SIZE) % dwEntry != 0)
                return Break(item.dwOffset, sName + " has Length " + Num(item.dwLength) + ", which is not 6 + " +
                                                Num(dwEntry) + " x entries");
            uint32_t dwCount = (item.dwLength - RECORD_HEADER_SIZE) / dwEntry;
            // The counts can be compared once this picture's header has been seen; a table that
            // comes before it passes on its Length alone.
            if (m_fHeader) {
                uint16_t nCount = RecordU16(m_abHeader + (fColors ? 34 : 36));
                if (nCount != dwCount)
                    return Break(item.dwOffset, sName + " has Length " + Num(item.dwLength) + " for " + Num(dwCount) +
                                                    " entries, but the BitmapHeaderRecord says " +
                                                    (fColors ? "ColorCount " : "PatternCount ") + Num(nCount));
            }
            return true;
        }
        case RecordKind::ImageSegment: {
            // DataSize and PaddedSize occupy bytes 6 to 9, so a shorter record does not contain
            // them.
            if (item.dwLength < IMAGE_SEGMENT_HEADER_SIZE)
                return Break(item.dwOffset, sName + " has Length " + Num(item.dwLength) + ", below 10");
            uint16_t nData = RecordU16(p + 6);
            uint16_t nPadded = RecordU16(p + 8);
            // Data is padded to an even size: a DataSize of 5 requires a PaddedSize of 6 and a
            // Length of 16.
            uint32_t dwWantPadded = nData + (nData & 1u);
            if (nData > IMAGE_SEGMENT_DATA_MAX || nPadded != dwWantPadded ||
                item.dwLength != nPadded + IMAGE_SEGMENT_HEADER_SIZE)
                return Break(item.dwOffset, sName + " is inconsistent: DataSize " + Num(nData) + ", PaddedSize " +
                                                Num(nPadded) + ", Length " + Num(item.dwLength));
            return true;
        }
        case RecordKind::BitmapBand: {
            if (item.dwLength < BAND_HEADER_SIZE)
                return Break(item.dwOffset, sName + " has Length " + Num(item.dwLength) + ", below 14");
            uint16_t nForm = RecordU16(p + 6);
            if (nForm != BAND_FORM_INDEXED && nForm != BAND_FORM_DIRECT)
                return Break(item.dwOffset, sName + " has Form " + Num(nForm) + ", neither 1 nor 2");
            // Computed in 64 bits because two 16-bit factors, doubled for the direct form, can
            // exceed 32 bits. Width 5 and RowCount 3 give 15 bytes in Form 1, padded to 16, so
            // Length must be 30; in Form 2 they give 30 bytes and a Length of 44.
            uint64_t qwData =
                static_cast<uint64_t>(RecordU16(p + 8)) * RecordU16(p + 12) * (nForm == BAND_FORM_DIRECT ? 2 : 1);
            uint64_t qwWant = BAND_HEADER_SIZE + qwData + (qwData & 1u);
            if (item.dwLength != qwWant)
                return Break(item.dwOffset, sName + " has Length " + Num(item.dwLength) +
                                                ", but Width, RowCount and Form give " + Num(qwWant));
            return true;
        }
        case RecordKind::Pad:
        case RecordKind::Unknown:
            return true;
    }
    return true;
}

// Returns false both at the end of the file and at a break, so a caller has to ask Broken() which
// it was. The position moves on after an item has passed its checks.
bool RecordReader::Next(RecordItem* pItem)
{
    if (m_fBroken || m_qwPos >= m_qwSize)
        return false;
    // Sizes past 4 GiB cannot come from the filter; offsets stay 32-bit.
    if (m_qwSize > 0xFFFFFFFFu)
        return Break(0, "the file is " + Num(m_qwSize) + " bytes long, larger than a records file can be (4 GiB)");
    uint32_t dwSize = static_cast<uint32_t>(m_qwSize);
    uint32_t dwPos = static_cast<uint32_t>(m_qwPos);
    *pItem = RecordItem();
    // Records start at even offsets, so an odd position must hold a pad byte, which is handed out
    // as an item of its own. A colour table of 3 entries at offset 2 has Length 15 and ends at 17;
    // the pad byte is at 17 and the next record starts at 18.
    if ((dwPos & 1u) != 0) {
        const uint8_t* p = Peek(dwPos, 1);
        if (p == nullptr)
            return Break(dwPos, "the file cannot be read at offset " + Num(dwPos));
        if (*p != RECORD_PAD_BYTE) {
            char sz[64];
            snprintf(sz, sizeof sz, "byte 0x%02X at an odd offset where the pad byte 0x3F is due", *p);
            return Break(dwPos, sz);
        }
        pItem->kind = RecordKind::Pad;
        pItem->dwOffset = dwPos;
        pItem->dwLength = 1;
        pItem->dwSpan = 1;
        pItem->abHead[0] = *p;
        ++m_qwPos;
        return true;
    }
    uint32_t dwLeft = dwSize - dwPos;
    if (dwLeft < RECORD_HEADER_SIZE)
        return Break(dwPos, "record header cut short: " + Num(dwLeft) + " byte(s) left, 6 needed");
    // The header alone is looked at first, because how much more belongs to the record is not
    // known until its Length is read.
    const uint8_t* p = Peek(dwPos, RECORD_HEADER_SIZE);
    if (p == nullptr)
        return Break(dwPos, "the file cannot be read at offset " + Num(dwPos));
    RecordItem& item = *pItem;
    item.dwOffset = dwPos;
    item.nSignature = RecordU16(p);
    item.dwLength = RecordU32(p + 2);
    item.kind = KindOf(item.nSignature);
    std::string sName = RecordKindName(item.kind);
    if (item.kind == RecordKind::Unknown) {
        char sz[48];
        snprintf(sz, sizeof sz, "record of signature 0x%04X", item.nSignature);
        sName = sz;
    }
    // A Length smaller than the header itself is refused; with 0 the walk would stay at the same
    // offset for ever.
    if (item.dwLength < RECORD_HEADER_SIZE)
        return Break(dwPos, sName + " has Length " + Num(item.dwLength) + ", below 6");
    // A TransparencyRecord's Length leaves out its trailing zero byte.
    uint64_t qwSpan = item.dwLength + (item.kind == RecordKind::Transparency ? 1ull : 0ull);
    // The span is a 64-bit sum: a Length of 0xFFFFFFFF plus the extra byte stays larger than
    // dwLeft instead of wrapping to 0.
    if (qwSpan > dwLeft)
        return Break(dwPos, sName + " of Length " + Num(item.dwLength) + " runs past the end of the file (" +
                                Num(dwLeft) + " byte(s) left)");
    item.dwSpan = static_cast<uint32_t>(qwSpan);
    size_t nHead = std::min<size_t>(item.dwSpan, RECORD_HEAD_MAX);
    // The larger request may refill the window and invalidate the earlier pointer, so p is fetched
    // anew.
    p = Peek(dwPos, nHead);
    if (p == nullptr)
        return Break(dwPos, "the file cannot be read at offset " + Num(dwPos));
    memcpy(item.abHead, p, nHead);
    // A new picture begins, so the previous picture's header must not be used to check this one's
    // tables.
    if (item.kind == RecordKind::Graphic)
        m_fHeader = false;
    if (!CheckRecord(item))
        return false;
    // The header is kept after CheckRecord has confirmed its Length, so the counts compared with
    // later tables come from a complete record.
    if (item.kind == RecordKind::BitmapHeader) {
        m_fHeader = true;
        memcpy(m_abHeader, item.abHead, sizeof m_abHeader);
    }
    if (item.kind == RecordKind::Graphic)
        ++m_nPictures;
    // Advances by the span, not by Length, which would stop one byte short after a
    // TransparencyRecord.
    m_qwPos += item.dwSpan;
    return true;
}

namespace {

// Lists every record of an opened reader into *pFile, pictures and break
// included.
void ListRecords(RecordReader* pReader, RecordFile* pFile)
{
    pFile->qwSize = pReader->Size();
    pFile->fLeadingWord = pReader->LeadingWord();
    RecordItem item;
    while (pReader->Next(&item)) {
        // The index is taken before the push, so it is that of the GraphicRecord itself.
        if (item.kind == RecordKind::Graphic)
            pFile->pictures.push_back(pFile->items.size());
        pFile->items.push_back(item);
    }
    // Next has returned false, and this tells a break from a normal end. The items listed before a
    // break are kept.
    pFile->fBroken = pReader->Broken();
    pFile->dwBreakOffset = pReader->BreakOffset();
    pFile->sBreak = pReader->BreakReason();
}

}  // namespace

bool ParseRecordFile(std::vector<uint8_t> bytes, RecordFile* pFile)
{
    *pFile = RecordFile();
    // The reader holds the bytes and stays with the RecordFile, because JoinEmbeddedFile reads
    // through it later. Copies of the RecordFile share it.
    pFile->reader = std::make_shared<RecordReader>();
    RecordReader& reader = *pFile->reader;
    reader.OpenMemory(std::move(bytes));
    ListRecords(&reader, pFile);
    return !pFile->fBroken;
}

// nPicture must be a valid index and is not checked here; SelectPicture does that first. With
// pictures {0, 7} and 12 items, picture 0 is [0, 7) and picture 1 is [7, 12). Items before the
// first GraphicRecord belong to no picture.
void PictureRange(const RecordFile& file, size_t nPicture, size_t* pnFirst, size_t* pnEnd)
{
    *pnFirst = file.pictures[nPicture];
    *pnEnd = nPicture + 1 < file.pictures.size() ? file.pictures[nPicture + 1] : file.items.size();
}

bool LoadRecordFile(const std::string& sPath, RecordFile* pFile, std::string* psError)
{
    *pFile = RecordFile();
    pFile->reader = std::make_shared<RecordReader>();
    RecordReader& reader = *pFile->reader;
    int nErrno = 0;
    if (!reader.Open(sPath, &nErrno)) {
        *psError = sPath + ": " + strerror(nErrno);
        return false;
    }
    ListRecords(&reader, pFile);
    // A broken file counts as a failure here, yet *pFile keeps the items read up to the break.
    if (pFile->fBroken) {
        *psError = sPath + ": broken at offset " + Num(pFile->dwBreakOffset) + ": " + pFile->sBreak;
        return false;
    }
    return true;
}

// The range is written on success and left as it was on failure.
bool SelectPicture(const RecordFile& file, uint32_t nIndex, size_t* pnFirst, size_t* pnEnd, std::string* psError)
{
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

// Works in two passes over [nFirst, nEnd): the first finds the header and adds up the segments,
// the second copies their data once the totals agree. After a failed read in the second pass
// *pData has its full size but holds just the earlier segments, so it must not be used when the
// result is false.
bool JoinEmbeddedFile(const RecordFile& file, size_t nFirst, size_t nEnd, std::vector<uint8_t>* pData,
                      std::string* psError)
{
    pData->clear();
    const RecordItem* pHeader = nullptr;
    uint64_t qwBytes = 0;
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
            // Adds DataSize, not PaddedSize, since the header's total is compared without the
            // padding.
            qwBytes += RecordU16(item.abHead + 6);
            ++dwSegments;
        }
    }
    if (pHeader == nullptr) {
        *psError = "the picture holds no embedded file (no ImageHeaderRecord; it is a bitmap import)";
        return false;
    }
    uint32_t dwDataSize = RecordU32(pHeader->abHead + 12);
    uint32_t dwSegmentCount = RecordU32(pHeader->abHead + 16);
    // This equality also protects the copy below: the segments' sizes add up to exactly the size
    // given to *pData, so no write goes past its end.
    if (dwSegments != dwSegmentCount || qwBytes != dwDataSize) {
        *psError = "the ImageHeaderRecord at offset " + Num(pHeader->dwOffset) + " announces " + Num(dwDataSize) +
                   " byte(s) in " + Num(dwSegmentCount) + " segment(s), but " + Num(qwBytes) + " byte(s) in " +
                   Num(dwSegments) + " segment(s) follow (an import that failed part way?)";
        return false;
    }
    // Every segment lies inside the file, so the size is bounded by it.
    pData->resize(dwDataSize);
    size_t nAt = 0;
    for (size_t i = nFirst; i < nEnd; ++i) {
        const RecordItem& item = file.items[i];
        if (item.kind != RecordKind::ImageSegment)
            continue;
        // Taking DataSize drops the padding: a segment with DataSize 5 and PaddedSize 6 adds 5
        // bytes, and the next one follows directly.
        uint16_t nData = RecordU16(item.abHead + 6);
        if (!file.reader->ReadAt(item.dwOffset + uint64_t{IMAGE_SEGMENT_HEADER_SIZE}, pData->data() + nAt, nData,
                                 psError))
            return false;
        nAt += nData;
    }
    return true;
}

}  // namespace gifimport
