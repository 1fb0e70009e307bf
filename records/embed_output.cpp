// The embedding import's records behind the graphic record: the image header
// and the segments, each with its data and, when odd, a pad byte.
#include "records/embed_output.h"

#include "records/output_file.h"

namespace {

// Segments of EMBED_SEGMENT_MAX bytes, the last one shorter; an empty file
// still gets one (empty) segment.
uint32_t SegmentCountFor(uint32_t dwDataSize)
{
    uint32_t nCount = dwDataSize / EMBED_SEGMENT_MAX;
    if (dwDataSize % EMBED_SEGMENT_MAX != 0)
        ++nCount;
    return nCount == 0 ? 1 : nCount;
}

}  // namespace

Status WriteImageHeader(FileHandle hOutput, FileHandle hInput, uint16_t nWidth, uint16_t nHeight, uint32_t* pdwDataSize,
                        uint32_t* pnSegments)
{
    ImageHeaderRecord header;
    HostFill(&header, sizeof header, 0);
    header.Signature = SIG_IMAGE_HEADER;
    header.Length = sizeof header;
    header.FixedWord = 1;
    header.Width = nWidth;
    header.Height = nHeight;
    uint32_t dwDataSize = 0;
    Status st = HostFileSize(hInput, &dwDataSize);
    if (st != 0)
        return st;
    header.DataSize = dwDataSize;
    header.SegmentCount = SegmentCountFor(dwDataSize);
    *pdwDataSize = dwDataSize;
    *pnSegments = header.SegmentCount;
    return HostWriteTyped(hOutput, TYPE_IMAGE_HEADER, &header, 1);
}

void InitImageSegment(ImageSegmentRecord* pSegment)
{
    HostFill(pSegment, sizeof *pSegment, 0);
    pSegment->Signature = SIG_IMAGE_SEGMENT;
}

Status CopySegments(FileHandle hOutput, FileHandle hInput, uint8_t* pBuffer, ImageSegmentRecord* pSegment,
                    uint32_t dwDataSize, uint32_t nSegments)
{
    uint32_t dwRemaining = dwDataSize;
    for (uint32_t nWritten = 0; nWritten < nSegments; ++nWritten) {
        const uint32_t n = dwRemaining < EMBED_SEGMENT_MAX ? dwRemaining : EMBED_SEGMENT_MAX;
        const uint32_t nPadded = n + (n & 1);
        pSegment->DataSize = static_cast<uint16_t>(n);
        pSegment->PaddedSize = static_cast<uint16_t>(nPadded);
        pSegment->Length = nPadded + sizeof *pSegment;

        Status st = HostWriteTyped(hOutput, TYPE_IMAGE_SEGMENT, pSegment, 1);
        if (st != 0)
            return st;
        st = HostFileRead(hInput, pBuffer, n);
        if (st != 0)
            return st;
        st = HostFileWrite(hOutput, pBuffer, n);
        if (st != 0)
            return st;
        // The data of this segment ends at an odd position exactly when n
        // is odd: segments start even. No position is kept here.
        uint32_t dwDataEnd = n;
        st = WritePadIfOdd(hOutput, &dwDataEnd);
        if (st != 0)
            return st;
        dwRemaining -= n;
    }
    return 0;
}
