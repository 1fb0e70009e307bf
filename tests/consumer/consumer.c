/* Imports a tiny GIF through the filter, from plain C, as an application
 * would, and makes one host call fail through the stand-in host's test
 * control.
 *
 *   consumer <folder>
 *
 * Writes <folder>/tiny.gif and imports it: a bitmap import into a new
 * <folder>/tiny.out, the same appended to it (no_short_names.cpp), an
 * embedding import into <folder>/embedded.out (xlib_first.cpp), an import
 * of this program's own file (not a GIF); then an import whose opening of
 * the input fails. Prints a line for each and exits
 * 0 when every result is as expected, else 1.
 *
 * <X11/Xlib.h> comes first: its Status macro (int) stays in force, the
 * filter's header declares its routines with GifFilterStatus. */
#include <X11/Xlib.h>

#include <stdio.h>
#include <string.h>

#include <giffilter/giffilter.h>
#include <giffilter/velmora/velmora.h>
#include <giffilter/velmora/velmora_control.h>

/* xlib_first.cpp, no_short_names.cpp */
GifFilterStatus ConsumerEmbed(const char* pszInput, const char* pszOutput);
GifFilterStatus ConsumerAppend(const char* pszInput, const char* pszOutput, int32_t* pnWidth, int32_t* pnHeight);

/* A 1 x 1 GIF89a: a two-colour global table (black, white) and one image
 * whose LZW data are the 3-bit codes clear (4), 0, end (5). */
static const unsigned char abTinyGif[] = {
    'G',  'I',  'F',  '8',  '9',  'a',  0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, /* screen, packed 0x80 */
    0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,                                           /* global table */
    0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,                   /* image descriptor */
    0x02, 0x02, 0x44, 0x01, 0x00,                                                 /* code size 2, one sub-block */
    0x3B};

static int nFailures = 0;

/* Prints what a call returned; counts it as a failure unless it is nWant. */
static void Expect(const char* pszWhat, GifFilterStatus nStatus, GifFilterStatus nWant)
{
    const char* pszName = VmStatusName(nStatus);
    const int fAsWanted = (nStatus & 0x7FFF) == nWant;
    printf("consumer: %s: status 0x%04X %s%s\n", pszWhat, (unsigned)nStatus,
           nStatus == 0 ? "(success)" : (pszName != NULL ? pszName : "(no name)"), fAsWanted ? "" : " UNEXPECTED");
    if (!fAsWanted)
        ++nFailures;
}

static void ExpectSize(const char* pszWhat, int32_t nWidth, int32_t nHeight)
{
    if (nWidth != 1 || nHeight != 1) {
        printf("consumer: %s: display size %ld x %ld, not 1 x 1\n", pszWhat, (long)nWidth, (long)nHeight);
        ++nFailures;
    }
}

int main(int argc, char** argv)
{
    char szInput[1024];
    char szOutput[1024];
    char szEmbedded[1024];
    char szNotGif[1024];
    FILE* pFile;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    Status nXlibStatus = 0; /* <X11/Xlib.h>'s own, an int */

    if (argc != 2) {
        fprintf(stderr, "usage: consumer <folder>\n");
        return 2;
    }
    snprintf(szInput, sizeof szInput, "%s/tiny.gif", argv[1]);
    snprintf(szOutput, sizeof szOutput, "%s/tiny.out", argv[1]);
    snprintf(szEmbedded, sizeof szEmbedded, "%s/embedded.out", argv[1]);
    snprintf(szNotGif, sizeof szNotGif, "%s/not_gif.out", argv[1]);
    pFile = fopen(szInput, "wb");
    if (pFile == NULL || fwrite(abTinyGif, 1, sizeof abTinyGif, pFile) != sizeof abTinyGif || fclose(pFile) != 0) {
        fprintf(stderr, "consumer: cannot write %s\n", szInput);
        return 2;
    }

    Expect("ImportGIFExt, new file", ImportGIFExt(szOutput, IMPORT_NEW_FILE, 0, 0, szInput, &nWidth, &nHeight), 0);
    ExpectSize("ImportGIFExt, new file", nWidth, nHeight);
    Expect("ImportGIFExt, appended", ConsumerAppend(szInput, szOutput, &nWidth, &nHeight), 0);
    ExpectSize("ImportGIFExt, appended", nWidth, nHeight);
    Expect("ImportGIF, embedded", ConsumerEmbed(szInput, szEmbedded), 0);
    Expect("ImportGIF of this program", ImportGIF(szNotGif, IMPORT_NEW_FILE, 0, 0, argv[0]), ERR_GIF_NOT_GIF);

    /* The host's test control from C: the first opening of the input fails. */
    VmResetControl();
    VmFailCall(VM_OP_HostFileOpenRead, 1, VM_ERR_FILE_NOT_FOUND, false);
    Expect("ImportGIFExt, opening the input fails",
           ImportGIFExt(szOutput, IMPORT_NEW_FILE, 0, 0, szInput, &nWidth, &nHeight), VM_ERR_FILE_NOT_FOUND);
    if (VmCallCount(VM_OP_HostFileOpenRead) != 1 || VmMisuseCount() != 0 ||
        strcmp(VmOpName(VM_OP_HostFileOpenRead), "HostFileOpenRead") != 0) {
        printf("consumer: test control: %u openings for reading, %u misuses\n",
               (unsigned)VmCallCount(VM_OP_HostFileOpenRead), (unsigned)VmMisuseCount());
        ++nFailures;
    }
    VmResetControl();

    (void)nXlibStatus;
    if (nFailures != 0)
        return 1;
    printf("consumer: all as expected\n");
    return 0;
}
