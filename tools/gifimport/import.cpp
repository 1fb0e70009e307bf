// gifimport import and gifimport embed: one import through the filter.
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "giffilter/giffilter.h"
#include "giffilter/velmora/velmora.h"
#include "tools/gifimport/commands.h"
#include "tools/gifimport/common.h"
#include "tools/gifimport/file_kind.h"
#include "tools/gifimport/input.h"
#include "tools/gifimport/messages.h"
#include "tools/gifimport/output.h"
#include "tools/record_file/record_file.h"

namespace gifimport {

namespace {

// The line of a failed import: the file and role the status points at.
int ReportStatus(const ImportOptions& options, Status nStatus)
{
    // Bit 15 is masked off so that the cases match whether or not it is set: 0x8005 is compared as
    // 0x0005. Fail still gets the whole status.
    Status nCode = static_cast<Status>(nStatus & 0x7FFF);
    std::string sText = StatusText(nCode);
    if (sText.empty())
        sText = "the import failed";
    switch (nCode) {
        case VM_ERR_WRITE_FAILED:
        case VM_ERR_DISK_FULL:
        case VM_ERR_FILE_TOO_LARGE:
            return Fail("cannot write output", options.sOutput, sText, nStatus);
        case VM_ERR_READ_FAILED:
        case VM_ERR_END_OF_FILE:
            return Fail("cannot read input", options.sInput, sText, nStatus);
        default:
            return Fail(std::string("cannot ") + (options.fEmbed ? "embed " : "import ") + options.sInput + " into",
                        options.sOutput, sText, nStatus);
    }
}

// --keep-partial: where the failed import's bytes are.
void NoteKept(const Output& output)
{
    if (!output.PartialPath().empty() && !g_common.fQuiet)
        PutLine(stderr, "gifimport: note: kept what the failed import wrote in " + output.PartialPath());
}

int ReportImportFailure(const ImportOptions& options, Status nStatus, const std::string& sMessages)
{
    int nExit = ReportStatus(options, nStatus);
    if (!sMessages.empty())
        Verbose("host message: " + sMessages);
    return nExit;
}

}  // namespace

// RunImport passes 0 as qwFrom for a new file and the old size when appending, so the walk starts
// at the added records and must find exactly one picture there. psWhy is filled when the result is
// false; pfNoImage has a meaning only when it is true.
bool CheckNewPicture(const std::string& sRecords, uint64_t qwFrom, bool fEmbed, bool* pfNoImage, std::string* psWhy)
{
    *pfNoImage = false;
    RecordReader reader;
    int nErrno = 0;
    if (!reader.Open(sRecords, &nErrno)) {
        *psWhy = ReasonOfErrno(nErrno, false);
        return false;
    }
    reader.Restart(qwFrom);
    RecordItem item;
    bool fHeader = false;
    bool fBands = false;
    uint16_t nBitsPerPixel = 0;
    while (reader.Next(&item)) {
        if (item.kind == RecordKind::BitmapHeader && !fHeader) {
            fHeader = true;
            nBitsPerPixel = RecordU16(item.abHead + 26);
        }
        fBands = fBands || item.kind == RecordKind::BitmapBand;
    }
    if (reader.Broken()) {
        *psWhy = "the records written are incomplete (at offset " + std::to_string(reader.BreakOffset()) + ": " +
                 reader.BreakReason() + ")";
        return false;
    }
    if (reader.Pictures() != 1) {
        *psWhy = "the records written do not form one picture";
        return false;
    }
    // A bit depth of zero has two meanings, told apart by the bands. With bands the header was
    // left unfinished and the output is refused; without them the result is true and pfNoImage is
    // set. A depth of 8 with bands passes as an ordinary picture. An embedded GIF is exempt from
    // both tests.
    if (!fEmbed && fHeader && fBands && nBitsPerPixel == 0) {
        *psWhy = "the BitmapHeaderRecord written was not completed";
        return false;
    }
    *pfNoImage = !fEmbed && fHeader && !fBands && nBitsPerPixel == 0;
    return true;
}

int RunImport(const ImportOptions& options)
{
    const char* pszDone = options.fEmbed ? "embedded" : "imported";
    TempFile spool(".gif", false);
    std::string sInput;
    InputHead head;
    if (!ResolveInput(options.sInput, "input", &spool, &sInput, kLargestInput, &head))
        return EXIT_FAILED;
    if (options.sOutput == "-")
        return Fail("cannot write output", "-",
                    "a records file is not a stream; name a file (standard output is for dump, extract and render)", 0);
    // Writing the output would destroy the input before the filter reads it
    // (or, for standard input, the file it came from).
    if (!CheckOutputIsNotInput(options.sInput, options.sOutput))
        return EXIT_FAILED;
    // What the filter would refuse by the input's size or first bytes alone
    // is said before the output is looked at, against the input: too large,
    // empty, or (6 bytes or more) plainly another kind of picture, or a
    // records file (the input and the output named the wrong way round).
    if (head.qwSize > kLargestInput)
        return Fail("cannot read input", options.sInput,
                    "it is " + std::to_string(head.qwSize) + " bytes, more than the 4 GiB - 1 the host opens",
                    VM_ERR_FILE_TOO_LARGE);
    if (head.kind == FileKind::Empty)
        return Fail("cannot read input", options.sInput, "it is empty", VM_ERR_END_OF_FILE);
    if (head.kind != FileKind::Gif && head.kind != FileKind::Other && head.qwSize >= 6)
        return Fail(std::string("cannot ") + (options.fEmbed ? "embed" : "import") + " input", options.sInput,
                    std::string("it is ") + KindName(head.kind) + ", not a GIF picture", ERR_GIF_NOT_GIF);

    Output output;
    output.HostWrites();
    if (!options.fEmbed)
        output.Rewrites();
    if (!output.Prepare(options.sOutput, options.fAppend, false))
        return EXIT_FAILED;
    uint64_t qwFrom = output.OldSize();
    const std::string& sTarget = output.WritePath();
    uint32_t dwFlags = options.fAppend ? 0u : IMPORT_NEW_FILE;
    int32_t nWidth = options.nWidth;
    int32_t nHeight = options.nHeight;
    Status nStatus = 0;
    if (options.fEmbed)
        nStatus = ImportGIF(sTarget.c_str(), dwFlags | IMPORT_EMBED_GIF, VmHostModule(), 0, sInput.c_str());
    else
        nStatus = ImportGIFExt(sTarget.c_str(), dwFlags, VmHostModule(), 0, sInput.c_str(), &nWidth, &nHeight);
    std::string sMessages = TakeHostMessages();
    if (nStatus != 0) {
        output.Abandon(options.fKeepPartial);
        // The input was opened above, so a failure to make a file is the
        // output's folder's, or the temporary folder's.
        FolderBlame blame;
        if (BlameFolder(output, !options.fEmbed, nStatus, &blame)) {
            Fail(blame.sWhat, blame.sPath, ReasonOfErrno(blame.nErrno, true), nStatus);
            if (!sMessages.empty())
                Verbose("host message: " + sMessages);
            return EXIT_FAILED;
        }
        NoteKept(output);
        return ReportImportFailure(options, nStatus, sMessages);
    }
    // A write the system refused without the host noticing must not pass
    // for a success: the new picture's records are walked (their heads
    // only) before the output takes the new file.
    bool fNoImage = false;
    std::string sWhy;
    if (!output.NotRegular() && !CheckNewPicture(sTarget, qwFrom, options.fEmbed, &fNoImage, &sWhy)) {
        output.Abandon(options.fKeepPartial);
        Fail("cannot write output", options.sOutput, sWhy, 0);
        NoteKept(output);
        return EXIT_FAILED;
    }
    if (!output.Commit())
        return EXIT_FAILED;
    if (!sMessages.empty())
        Verbose("host message: " + sMessages);
    if (g_common.fQuiet)
        return EXIT_OK;
    PutLine(stdout, std::string(pszDone) + " " + options.sInput + " into " + options.sOutput);
    if (fNoImage)
        printf("no image: the GIF reached its trailer before any image; only the placeholder records were written\n");
    else if (!options.fEmbed)
        printf("display size: %d x %d%s\n", static_cast<int>(nWidth), static_cast<int>(nHeight),
               options.fSize ? " (requested with --size)" : "");
    return EXIT_OK;
}

}  // namespace gifimport
