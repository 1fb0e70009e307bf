/* Imports a tiny GIF through the installed filter, from plain C.
 *
 *   consumer <folder> [--require-success]
 *
 * Writes <folder>/tiny.gif, imports it into <folder>/tiny.out and prints
 * the status with its name. Exits 0 on success; with a non-zero status,
 * exits 0 when the status is one the filter or the host defines and
 * --require-success is absent, else 1. */
#include <stdio.h>
#include <string.h>

#include <giffilter/giffilter.h>

/* velmora's name for a status, or null (status_name.cpp). */
const char* ConsumerStatusName(Status nStatus);

/* A 1 x 1 GIF89a: a two-colour global table (black, white) and one image
 * whose LZW data are the 3-bit codes clear (4), 0, end (5). */
static const unsigned char abTinyGif[] = {
    'G',  'I',  'F',  '8',  '9',  'a',  0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, /* screen, packed 0x80 */
    0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,                                           /* global table */
    0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,                   /* image descriptor */
    0x02, 0x02, 0x44, 0x01, 0x00,                                                 /* code size 2, one sub-block */
    0x3B};

int main(int argc, char** argv)
{
    char szInput[1024];
    char szOutput[1024];
    FILE* pFile;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    Status nStatus;
    const char* pszName;
    int fRequireSuccess = argc > 2 && strcmp(argv[2], "--require-success") == 0;

    if (argc < 2) {
        fprintf(stderr, "usage: consumer <folder> [--require-success]\n");
        return 2;
    }
    snprintf(szInput, sizeof szInput, "%s/tiny.gif", argv[1]);
    snprintf(szOutput, sizeof szOutput, "%s/tiny.out", argv[1]);
    pFile = fopen(szInput, "wb");
    if (pFile == NULL || fwrite(abTinyGif, 1, sizeof abTinyGif, pFile) != sizeof abTinyGif || fclose(pFile) != 0) {
        fprintf(stderr, "consumer: cannot write %s\n", szInput);
        return 2;
    }

    nStatus = ImportGIFExt(szOutput, IMPORT_NEW_FILE, 0, 0, szInput, &nWidth, &nHeight);
    pszName = ConsumerStatusName(nStatus);
    printf("consumer: ImportGIFExt status 0x%04X %s, display size %ld x %ld\n", (unsigned)nStatus,
           nStatus == 0 ? "(success)" : (pszName != NULL ? pszName : "(undefined)"), (long)nWidth, (long)nHeight);
    if (nStatus == 0)
        return 0;
    if (pszName == NULL || fRequireSuccess)
        return 1;
    return 0;
}
