// gifimport extract: the embedded GIF's bytes, joined from its segments.
#include <errno.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "tools/gifimport/commands.h"
#include "tools/gifimport/common.h"
#include "tools/gifimport/file_kind.h"
#include "tools/gifimport/input.h"
#include "tools/gifimport/messages.h"
#include "tools/gifimport/output.h"
#include "tools/gifimport/pictures.h"
#include "tools/record_file/record_file.h"

namespace gifimport {

// Calls visit for the records of picture nIndex, counted from 0. A visit that returns false ends
// the walk at once, and psError is then left alone: the caller has to keep the reason itself.
bool WalkToPicture(RecordReader* pReader, uint32_t nIndex, const std::function<bool(const RecordItem&)>& visit,
                   std::string* psError)
{
    pReader->Restart();
    RecordItem item;
    // The walk goes on to the end (reading only the records' heads): a file
    // that breaks anywhere, also behind the picture, is refused.
    while (pReader->Next(&item)) {
        size_t nPictures = pReader->Pictures();
        // The count includes the picture being walked, so nIndex 1 matches while Pictures() is 2.
        // Records met while the count is 0 belong to no picture, and testing for 0 first keeps the
        // subtraction from wrapping.
        if (nPictures == 0 || nPictures - 1 != nIndex)
            continue;
        if (!visit(item))
            return false;
    }
    // Comes before the tests on the count, which means something only when the whole file was
    // walked.
    if (pReader->Broken()) {
        *psError = "broken at offset " + std::to_string(pReader->BreakOffset()) + ": " + pReader->BreakReason();
        return false;
    }
    if (pReader->Pictures() == 0) {
        *psError = "the file holds no picture (no GraphicRecord)";
        return false;
    }
    // With 2 pictures the valid indexes are 0 and 1; for nIndex 2 the walk ends without a single
    // visit and is refused here.
    if (pReader->Pictures() <= nIndex) {
        *psError = "no picture " + std::to_string(nIndex) + ": the file holds " + std::to_string(pReader->Pictures()) +
                   " picture(s), numbered from 0";
        return false;
    }
    return true;
}

// Adds up the picture's segments and compares them with what its ImageHeaderRecord announces,
// without reading pixel or GIF data. pFile is filled along the way, so its values are complete
// only when this returns true.
bool CheckEmbedded(RecordReader* pReader, uint32_t nIndex, EmbeddedFile* pFile, std::string* psError)
{
    *pFile = EmbeddedFile();
    bool fHeader = false;
    uint32_t dwHeaderOffset = 0;
    std::string sError;
    bool fOk = WalkToPicture(
        pReader, nIndex,
        [&](const RecordItem& item) {
            if (item.kind == RecordKind::ImageHeader) {
                // The announced totals cover one run of segments, so a second header would leave
                // it open which of them to compare with.
                if (fHeader) {
                    sError = "a second ImageHeaderRecord at offset " + std::to_string(item.dwOffset) +
                             " in the same picture";
                    return false;
                }
                fHeader = true;
                dwHeaderOffset = item.dwOffset;
                pFile->dwDataSize = Get32(item.abHead + 12);
                pFile->dwSegmentCount = Get32(item.abHead + 16);
            } else if (item.kind == RecordKind::ImageSegment) {
                if (!fHeader) {
                    sError = "ImageSegmentRecord at offset " + std::to_string(item.dwOffset) +
                             " before any ImageHeaderRecord";
                    return false;
                }
                // Counts the data size at offset 6, not the padded size at 8, since padding is no
                // part of the embedded file.
                pFile->qwBytes += Get16(item.abHead + 6);
                ++pFile->dwSegments;
            }
            return true;
        },
        psError);
    // A text in sError means that the visitor refused a record; when it is empty, WalkToPicture
    // has already set psError.
    if (!fOk) {
        if (!sError.empty())
            *psError = sError;
        return false;
    }
    if (!fHeader) {
        *psError = "the picture holds no embedded file (no ImageHeaderRecord; it is a bitmap import)";
        return false;
    }
    // Both totals must agree. A header announcing 20000 bytes in 3 segments is met by segments of
    // 8192, 8192 and 3616 bytes; the same bytes in 4 segments are refused.
    if (pFile->dwSegments != pFile->dwSegmentCount || pFile->qwBytes != pFile->dwDataSize) {
        *psError = "the ImageHeaderRecord at offset " + std::to_string(dwHeaderOffset) + " announces " +
                   std::to_string(pFile->dwDataSize) + " byte(s) in " + std::to_string(pFile->dwSegmentCount) +
                   " segment(s), but " + std::to_string(pFile->qwBytes) + " byte(s) in " +
                   std::to_string(pFile->dwSegments) + " segment(s) follow (an import that failed part way?)";
        return false;
    }
    return true;
}

// Walks the picture again from the start and appends each segment's data to pOut. It does not
// compare totals, so CheckEmbedded has to come first. A nonzero *pnWriteErrno marks a failed
// write; with 0, a failure lies on the records side.
bool CopyEmbedded(RecordReader* pReader, uint32_t nIndex, FILE* pOut, std::string* psError, int* pnWriteErrno)
{
    if (pnWriteErrno != nullptr)
        *pnWriteErrno = 0;
    std::vector<uint8_t> segment;
    std::string sError;
    bool fOk = WalkToPicture(
        pReader, nIndex,
        [&](const RecordItem& item) {
            if (item.kind != RecordKind::ImageSegment)
                return true;
            // One buffer serves all segments and holds at most 65535 bytes, the largest 16-bit
            // size.
            segment.resize(Get16(item.abHead + 6));
            if (!pReader->ReadAt(item.dwOffset + uint64_t{IMAGE_SEGMENT_HEADER_SIZE}, segment.data(), segment.size(),
                                 &sError))
                return false;
            if (!segment.empty() && fwrite(segment.data(), 1, segment.size(), pOut) != segment.size()) {
                // A short write need not set errno. EIO stands in, so that the caller's test for a
                // nonzero number still recognises a write failure.
                int nErrno = errno != 0 ? errno : EIO;
                sError = ReasonOfErrno(nErrno, true);
                if (pnWriteErrno != nullptr)
                    *pnWriteErrno = nErrno;
                return false;
            }
            return true;
        },
        psError);
    if (!fOk && !sError.empty())
        *psError = sError;
    return fOk;
}

// Opens the file through sPath, which for standard input is the spooled copy, while messages use
// sName as the user gave it. pSpool therefore has to live as long as the reader is in use.
bool OpenRecords(const std::string& sName, TempFile* pSpool, RecordReader* pReader)
{
    std::string sPath;
    if (!ResolveInput(sName, "records file", pSpool, &sPath))
        return false;
    std::string sNotRecords = NotRecordsReason(sPath, sName);
    // Fail prints the line; the comma drops its exit code and makes the function return false.
    if (!sNotRecords.empty())
        return Fail("cannot read records file", sName, sNotRecords, 0), false;
    std::string sUnfinished;
    // Must come before the reader opens the file, so that the walk starts on what RecoverAppend
    // leaves.
    if (!RecoverAppend(sPath, &sUnfinished))
        return Fail("cannot read records file", sName, sUnfinished, 0), false;
    int nErrno = 0;
    if (!pReader->Open(sPath, &nErrno))
        return FailErrno("cannot open records file", sName, nErrno, false), false;
    return true;
}

int RunExtract(const PictureOptions& options)
{
    TempFile spool(".rec", false);
    RecordReader reader;
    // The comparison with the input runs before the output is prepared, so that naming the records
    // file as the output is refused while it is still intact.
    if (!OpenRecords(options.sRecords, &spool, &reader) || !CheckOutputIsNotInput(options.sRecords, options.sOutput))
        return EXIT_FAILED;
    std::string sError;
    EmbeddedFile embedded;
    // The first walk checks the segments; only a sound file is written out.
    if (!CheckEmbedded(&reader, options.nIndex, &embedded, &sError))
        return Fail("cannot extract from records file", options.sRecords, sError, 0);
    Output output;
    // The steps on output depend on this order: kind, Prepare, Open, then Close and Commit. After
    // Open, each failure path calls Abandon.
    output.Writes(FileKind::Gif);
    if (!output.Prepare(options.sOutput, false, true))
        return EXIT_FAILED;
    FILE* pOut = output.Open();
    if (pOut == nullptr)
        return EXIT_FAILED;
    int nWriteErrno = 0;
    if (!CopyEmbedded(&reader, options.nIndex, pOut, &sError, &nWriteErrno)) {
        output.Abandon();
        // The nonzero number decides which file the message names: the output for a failed write,
        // else the records file.
        if (nWriteErrno != 0)
            return FailErrno("cannot write output", options.sOutput, nWriteErrno, true);
        return Fail("cannot extract from records file", options.sRecords, sError, 0);
    }
    // Commit is reached only when Close succeeded, so data that could not be written out does not
    // become the output.
    if (!output.Close() || !output.Commit()) {
        output.Abandon();
        return EXIT_FAILED;
    }
    // With "-" the GIF itself went to stdout, and this line would end up behind its bytes.
    if (!g_common.fQuiet && options.sOutput != "-")
        PutLine(stdout, "extracted " + std::to_string(embedded.qwBytes) + " byte(s) of picture " +
                            std::to_string(options.nIndex) + " into " + options.sOutput);
    return EXIT_OK;
}

}  // namespace gifimport
