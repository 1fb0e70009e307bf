// The benchmark's Wuffs peer: Wuffs decoding the first image of each GIF
// named to its colour indices (one byte a pixel, de-interlaced by the
// decoder) and writing the image's rows to its output, as bench_giflib
// does. One process for all the inputs; one decoder, initialised anew for
// each. The input is read through a 64 KiB buffer, as Wuffs's own
// higher-level API does.
//
//   bench_wuffs [--dir] [--over] OUT IN [IN ...]
//
// The outputs are named and opened as peer_output.h says. Wuffs's
// single-file release is compiled into this file only (BENCH_WUFFS_FILE,
// set by bench/CMakeLists.txt), never into the library or the program.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "peer_output.h"

#define WUFFS_IMPLEMENTATION
#define WUFFS_CONFIG__STATIC_FUNCTIONS
#define WUFFS_CONFIG__MODULES
#define WUFFS_CONFIG__MODULE__BASE
#define WUFFS_CONFIG__MODULE__GIF
#define WUFFS_CONFIG__MODULE__LZW
#include BENCH_WUFFS_FILE

enum { kInputBufferSize = 64 * 1024 };

// What the decoding of every input shares: the decoder and the buffers,
// grown as the pictures need.
typedef struct PeerState {
    wuffs_gif__decoder* pDecoder;
    uint8_t* pbInput;   // kInputBufferSize bytes
    uint8_t* pbPixels;  // the palette's 1024 bytes, then width x height indices
    size_t cbPixels;
    uint8_t* pbWork;
    size_t cbWork;
} PeerState;

// Moves what is unread to the start of SRC and reads more after it; 0 when
// the file cannot be read.
static int FillInput(int fd, wuffs_base__io_buffer* pSrc)
{
    if (pSrc->meta.closed)
        return 0;  // the decoder asked for bytes past the end: it reports why
    wuffs_base__io_buffer__compact(pSrc);
    for (;;) {
        ssize_t cbRead = read(fd, pSrc->data.ptr + pSrc->meta.wi, pSrc->data.len - pSrc->meta.wi);
        if (cbRead > 0) {
            pSrc->meta.wi += (size_t)cbRead;
            return 1;
        }
        if (cbRead == 0) {
            pSrc->meta.closed = 1;
            return 1;
        }
        if (errno != EINTR)
            return 0;
    }
}

static int GrowBuffer(uint8_t** ppb, size_t* pcb, size_t cbNeeded)
{
    if (*pcb >= cbNeeded)
        return 1;
    uint8_t* pb = (uint8_t*)realloc(*ppb, cbNeeded);
    if (!pb)
        return 0;
    *ppb = pb;
    *pcb = cbNeeded;
    return 1;
}

static int WriteAll(int fd, const uint8_t* pb, size_t cb)
{
    while (cb > 0) {
        ssize_t cbWritten = write(fd, pb, cb);
        if (cbWritten < 0 && errno == EINTR)
            continue;
        if (cbWritten <= 0)
            return 0;
        pb += cbWritten;
        cb -= (size_t)cbWritten;
    }
    return 1;
}

// Writes the frame's rows, the image's own width x height: a frame that
// spans the whole width is one write.
static int WriteFrame(int fd, wuffs_base__table_u8 plane, wuffs_base__rect_ie_u32 bounds)
{
    const size_t cbRow = bounds.max_excl_x - bounds.min_incl_x;
    const uint8_t* pbFirst = plane.ptr + (size_t)bounds.min_incl_y * plane.stride + bounds.min_incl_x;
    if (cbRow == plane.stride)
        return WriteAll(fd, pbFirst, cbRow * (bounds.max_excl_y - bounds.min_incl_y));
    for (uint32_t y = bounds.min_incl_y; y < bounds.max_excl_y; ++y, pbFirst += plane.stride)
        if (!WriteAll(fd, pbFirst, cbRow))
            return 0;
    return 1;
}

// Decodes one file; 0 after printing why.
static int DecodeFirstImage(PeerState* pState, const char* pszInput, const PeerArgs* pArgs)
{
    const int fdIn = open(pszInput, O_RDONLY | O_CLOEXEC);
    if (fdIn < 0) {
        perror(pszInput);
        return 0;
    }
    const char* pszFailure = NULL;
    char szOutput[4096] = "";
    int fdOut = -1;
    wuffs_base__io_buffer src = wuffs_base__ptr_u8__writer(pState->pbInput, kInputBufferSize);
    wuffs_base__status status =
        wuffs_gif__decoder__initialize(pState->pDecoder, sizeof__wuffs_gif__decoder(), WUFFS_VERSION, 0);
    wuffs_base__image_config imageConfig;
    wuffs_base__frame_config frameConfig;
    wuffs_base__pixel_buffer pixels;
    do {
        if (!wuffs_base__status__is_ok(&status))
            break;
        while ((status = wuffs_gif__decoder__decode_image_config(pState->pDecoder, &imageConfig, &src)).repr ==
               wuffs_base__suspension__short_read)
            if (!FillInput(fdIn, &src))
                break;
        if (!wuffs_base__status__is_ok(&status))
            break;
        while ((status = wuffs_gif__decoder__decode_frame_config(pState->pDecoder, &frameConfig, &src)).repr ==
               wuffs_base__suspension__short_read)
            if (!FillInput(fdIn, &src))
                break;
        if (status.repr == wuffs_base__note__end_of_data) {
            status = wuffs_base__make_status(NULL);  // no image: nothing to write
            break;
        }
        if (!wuffs_base__status__is_ok(&status))
            break;
        // Indices, with the frame's palette beside them: the decoder copies
        // the codes' values as they are.
        const uint32_t nWidth = wuffs_base__pixel_config__width(&imageConfig.pixcfg);
        const uint32_t nHeight = wuffs_base__pixel_config__height(&imageConfig.pixcfg);
        wuffs_base__pixel_config__set(&imageConfig.pixcfg, WUFFS_BASE__PIXEL_FORMAT__INDEXED__BGRA_BINARY,
                                      WUFFS_BASE__PIXEL_SUBSAMPLING__NONE, nWidth, nHeight);
        const size_t cbPixels = WUFFS_BASE__PIXEL_FORMAT__INDEXED__PALETTE_BYTE_LENGTH + (size_t)nWidth * nHeight;
        const uint64_t cbWork = wuffs_gif__decoder__workbuf_len(pState->pDecoder).max_incl;
        if (!GrowBuffer(&pState->pbPixels, &pState->cbPixels, cbPixels) ||
            !GrowBuffer(&pState->pbWork, &pState->cbWork, (size_t)cbWork)) {
            pszFailure = "out of memory";
            break;
        }
        status = wuffs_base__pixel_buffer__set_from_slice(&pixels, &imageConfig.pixcfg,
                                                          wuffs_base__make_slice_u8(pState->pbPixels, cbPixels));
        if (!wuffs_base__status__is_ok(&status))
            break;
        while (
            (status = wuffs_gif__decoder__decode_frame(pState->pDecoder, &pixels, &src, WUFFS_BASE__PIXEL_BLEND__SRC,
                                                       wuffs_base__make_slice_u8(pState->pbWork, (size_t)cbWork), NULL))
                .repr == wuffs_base__suspension__short_read)
            if (!FillInput(fdIn, &src))
                break;
        if (!wuffs_base__status__is_ok(&status))
            break;
        if (!PreparePeerOutput(pArgs, pszInput, szOutput, sizeof szOutput) ||
            (fdOut = open(szOutput, PeerOutputFlags(pArgs) | O_CLOEXEC, 0666)) < 0 ||
            !WriteFrame(fdOut, wuffs_base__pixel_buffer__plane(&pixels, 0),
                        wuffs_base__frame_config__bounds(&frameConfig))) {
            perror(szOutput);
            pszFailure = "";
        }
    } while (0);
    if (!pszFailure && !wuffs_base__status__is_ok(&status))
        pszFailure = src.meta.closed || status.repr != wuffs_base__suspension__short_read
                         ? wuffs_base__status__message(&status)
                         : strerror(errno);
    if (pszFailure && *pszFailure)
        fprintf(stderr, "bench_wuffs: %s: %s\n", pszInput, pszFailure);
    if (fdOut >= 0 && close(fdOut) != 0) {
        perror(szOutput);
        pszFailure = "";
    }
    (void)close(fdIn);  // read only: nothing to lose on close
    return !pszFailure;
}

int main(int argc, char** argv)
{
    PeerArgs args;
    if (!ParsePeerArgs(argc, argv, "bench_wuffs", &args))
        return 2;
    PeerState state = {0};
    state.pDecoder = (wuffs_gif__decoder*)malloc(sizeof__wuffs_gif__decoder());
    state.pbInput = (uint8_t*)malloc(kInputBufferSize);
    if (!state.pDecoder || !state.pbInput) {
        fputs("bench_wuffs: out of memory\n", stderr);
        return 1;
    }
    int nExit = 0;
    for (int i = args.nFirstInput; i < argc && nExit == 0; ++i)
        if (!DecodeFirstImage(&state, argv[i], &args))
            nExit = 1;
    free(state.pbWork);
    free(state.pbPixels);
    free(state.pbInput);
    free(state.pDecoder);
    return nExit;
}
