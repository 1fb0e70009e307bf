/*
 * Builds the benchmark pictures as a palette plus one colour index a pixel, and writes a filler
 * file for the embedding import. MakeBenchImage picks a generator by the kind's name, and the
 * caller hands the result to EncodeGif. The randomness comes from Random objects with seeds set in
 * code, passed by reference through the drawing helpers, so adding, removing or reordering a
 * single draw changes everything drawn after it. FillRect and DrawText take the row length from
 * image.shape, so a generator that uses them sets the size and allocates the indices first.
 */
#include "bench/gen/bench_images.h"

#include <math.h>
#include <string.h>

#include <algorithm>

// A new row also needs a branch in MakeBenchImage, which compares these names as text; a name
// without one gets the plain one-colour picture. The row with the null name ends every loop over
// the table.
const BenchKind g_aBenchKinds[] = {
    {"photo", "photo-like, 256 colours, dithered noise", 4000, 3000, 1},
    {"photo-interlaced", "the photo-like picture, interlaced", 4000, 3000, 1},
    {"screenshot", "screenshot-like, 16 colours", 2000, 2000, 1},
    {"text", "text page, 2 colours", 4000, 4000, 1},
    {"dither2", "dithered, 2 colours", 4000, 4000, 1},
    {"small", "64 x 64, 256 colours, a palette of its own (local table)", 64, 64, 500},
    {"tiny", "1 x 1, 2 colours (start-up cost)", 1, 1, 1},
    {nullptr, nullptr, 0, 0, 0},
};

// The match is exact and case-sensitive. The result points into the static table, so nobody frees
// it.
const BenchKind* FindBenchKind(const std::string& sName)
{
    for (const BenchKind* p = g_aBenchKinds; p->pszName; ++p)
        if (sName == p->pszName)
            return p;
    return nullptr;
}

namespace {

// splitmix64: small, fast and the same everywhere.
class Random {
public:
    explicit Random(uint64_t nSeed) : m_n(nSeed) {}
    uint64_t Next()
    {
        // The state steps by an odd constant and wraps modulo 2^64, so it passes through every
        // 64-bit value before repeating. The lines below only scramble a copy of it.
        uint64_t z = (m_n += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 to n - 1.
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }

private:
    uint64_t m_n;
};

// MakePhoto's sums run from about -30 to 285, and a bare cast would wrap: 260 would turn into 4, a
// bright pixel into a dark one.
uint8_t Clamp255(int n)
{
    return static_cast<uint8_t>(n < 0 ? 0 : n > 255 ? 255 : n);
}

// A smooth field over the picture as the sum of a column and a row term,
// so that it costs two table look-ups a pixel.
struct Field {
    // One entry per x and one per y: a 4000 x 3000 picture needs 7000 entries for its 12 million
    // pixels.
    std::vector<float> columns, rows;
    Field(int nWidth, int nHeight, float fx, float fy, float phase)
        : columns(static_cast<size_t>(nWidth)), rows(static_cast<size_t>(nHeight))
    {
        // The slow wave gives broad shapes and the faster one finer detail. The amplitudes add up
        // to 0.7 for each axis, which gives the range stated at At.
        for (int x = 0; x < nWidth; ++x)
            columns[x] = 0.5f * sinf(x * fx + phase) + 0.2f * sinf(x * fx * 5.3f + 1.0f);
        for (int y = 0; y < nHeight; ++y)
            rows[y] = 0.5f * sinf(y * fy + 2.0f * phase) + 0.2f * sinf(y * fy * 3.7f + 0.5f);
    }
    // About -1.4 to 1.4.
    float At(int x, int y) const { return columns[x] + rows[y]; }
};

// The photo-like picture: three smooth channels plus noise, quantised to a
// 6 x 7 x 6 colour cube (252 entries; 4 greys fill the table to 256).
BenchImage MakePhoto(int nWidth, int nHeight, uint64_t nSeed, bool fShuffledPalette)
{
    // Only the palette and the indices are filled here; MakeBenchImage sets the shape's width and
    // height afterwards.
    BenchImage image;
    std::vector<uint8_t>& pal = image.shape.palette;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 7; ++g)
            for (int b = 0; b < 6; ++b) {
                // The loop order puts colour (r, g, b) at entry r * 42 + g * 6 + b, and the pixel
                // loop computes its index the same way. Change one and the other must follow.
                pal.push_back(static_cast<uint8_t>(r * 51));
                pal.push_back(static_cast<uint8_t>(g * 42));
                pal.push_back(static_cast<uint8_t>(b * 51));
            }
    // Greys 40, 90, 140 and 190 take entries 252 to 255. No pixel uses them, as the highest cube
    // index is 5 * 42 + 6 * 6 + 5 = 251.
    for (int i = 0; i < 4; ++i)
        pal.insert(pal.end(), 3, static_cast<uint8_t>(40 + 50 * i));

    Random rnd(nSeed);
    // A picture of its own colours: the cube's entries in another order.
    int anMap[256];
    for (int i = 0; i < 256; ++i)
        anMap[i] = i;
    if (fShuffledPalette) {
        // A Fisher-Yates shuffle over 0 to 251 only, so the greys keep their places. Its draws
        // come from the same generator as the noise below.
        for (int i = 251; i > 0; --i)
            std::swap(anMap[i], anMap[rnd.Below(i + 1)]);
        std::vector<uint8_t> shuffled(pal.size());
        // Colour i moves to slot anMap[i], and pixels go through the same map, so the shuffle
        // changes the index values but not the colours seen.
        for (int i = 0; i < 256; ++i)
            memcpy(&shuffled[3 * anMap[i]], &pal[3 * i], 3);
        pal.swap(shuffled);
    }

    // The wave frequencies are meant for a width of 4000. Scaling them keeps the same number of
    // waves across a narrower picture: at width 64 the factor is 62.5. The floor of 16 limits it
    // to 250.
    const float fScale = 4000.0f / static_cast<float>(std::max(nWidth, 16));
    const Field red(nWidth, nHeight, 0.0021f * fScale, 0.0017f * fScale, 0.3f + (nSeed % 7));
    const Field green(nWidth, nHeight, 0.0013f * fScale, 0.0029f * fScale, 1.1f + (nSeed % 5));
    const Field blue(nWidth, nHeight, 0.0031f * fScale, 0.0011f * fScale, 2.3f + (nSeed % 3));
    image.indices.resize(static_cast<size_t>(nWidth) * nHeight);
    uint8_t* p = image.indices.data();
    for (int y = 0; y < nHeight; ++y) {
        for (int x = 0; x < nWidth; ++x) {
            // One draw serves all three channels: red takes bits 0 to 5, green 8 to 13 and blue 16
            // to 21, each giving -32 to 31.
            const uint64_t n = rnd.Next();
            // Noise of about +-32 levels a channel dithers between
            // neighbouring cube entries, as a dithered photograph does.
            const int r = static_cast<int>(128 + 90 * red.At(x, y)) + static_cast<int>(n & 0x3F) - 32;
            const int g = static_cast<int>(128 + 90 * green.At(x, y)) + static_cast<int>((n >> 8) & 0x3F) - 32;
            const int b = static_cast<int>(128 + 90 * blue.At(x, y)) + static_cast<int>((n >> 16) & 0x3F) - 32;
            // Adding 127 rounds to the nearest level: a red of 100 gives 627 / 255 = 2, which is
            // entry value 102. The clamp keeps the level within 0 to 5, or 0 to 6 for green.
            const int ri = (Clamp255(r) * 5 + 127) / 255;
            const int gi = (Clamp255(g) * 6 + 127) / 255;
            const int bi = (Clamp255(b) * 5 + 127) / 255;
            *p++ = static_cast<uint8_t>(anMap[ri * 42 + gi * 6 + bi]);
        }
    }
    return image;
}

// Glyphs: nCount random shapes of nW x nH built from strokes, 1 for ink.
std::vector<std::vector<uint8_t>> MakeFont(Random& rnd, int nCount, int nW, int nH, int nStroke)
{
    std::vector<std::vector<uint8_t>> font(nCount, std::vector<uint8_t>(static_cast<size_t>(nW) * nH, 0));
    for (auto& glyph : font) {
        const int nStrokes = 2 + rnd.Below(3);
        for (int s = 0; s < nStrokes; ++s) {
            // Separate declarators are evaluated from left to right, so the four draws have a
            // fixed order. As arguments of one call their order would be up to the compiler. All
            // four are drawn even if the switch then replaces one.
            int x0 = rnd.Below(nW), y0 = rnd.Below(nH), x1 = rnd.Below(nW), y1 = rnd.Below(nH);
            switch (rnd.Below(3)) {
                case 0:
                    x1 = x0;  // vertical
                    break;
                case 1:
                    y1 = y0;  // horizontal
                    break;
                default:
                    break;  // diagonal
            }
            // The 1 added gives a stroke whose ends coincide one step, and keeps the divisions
            // below from dividing by zero.
            const int nSteps = std::max(std::abs(x1 - x0), std::abs(y1 - y0)) + 1;
            for (int i = 0; i < nSteps; ++i) {
                const int x = x0 + (x1 - x0) * i / nSteps;
                const int y = y0 + (y1 - y0) * i / nSteps;
                // The pen is a square reaching right and down from the point. The bounds test
                // stops it from running into the next row of the glyph or past its end.
                for (int dy = 0; dy < nStroke; ++dy)
                    for (int dx = 0; dx < nStroke; ++dx)
                        if (x + dx < nW && y + dy < nH)
                            glyph[static_cast<size_t>(y + dy) * nW + x + dx] = 1;
            }
        }
    }
    return font;
}

// Lines of words from the font, in colour bInk, within the rectangle.
void DrawText(BenchImage& image, Random& rnd, const std::vector<std::vector<uint8_t>>& font, int nGlyphW, int nGlyphH,
              int nLeft, int nTop, int nRight, int nBottom, int nLineHeight, uint8_t bInk)
{
    // Unlike FillRect, nothing here is clipped to the picture: the rectangle passed in must lie
    // inside it. Right and bottom are exclusive.
    const int nWidth = image.shape.nWidth;
    // On the 4000-wide text page glyphs are 25 x 36, lines are 54 apart and letters advance by 25
    // + 4 = 29.
    for (int y = nTop; y + nGlyphH <= nBottom; y += nLineHeight) {
        int x = nLeft;
        while (x + nGlyphW <= nRight) {
            const int nLetters = 1 + rnd.Below(9);
            for (int i = 0; i < nLetters && x + nGlyphW <= nRight; ++i) {
                const std::vector<uint8_t>& glyph = font[rnd.Below(static_cast<int>(font.size()))];
                for (int gy = 0; gy < nGlyphH; ++gy)
                    for (int gx = 0; gx < nGlyphW; ++gx)
                        if (glyph[static_cast<size_t>(gy) * nGlyphW + gx])
                            image.indices[static_cast<size_t>(y + gy) * nWidth + x + gx] = bInk;
                x += nGlyphW + nGlyphW / 6;
            }
            x += nGlyphW;  // the space between words
        }
        if (rnd.Below(8) == 0)
            y += nLineHeight;  // a paragraph break
    }
}

void FillRect(BenchImage& image, int nLeft, int nTop, int nRight, int nBottom, uint8_t bColor)
{
    const int nWidth = image.shape.nWidth;
    // Clipping lets callers pass rectangles that hang over an edge. One that is inverted or wholly
    // outside ends up empty and paints nothing.
    nLeft = std::max(nLeft, 0);
    nTop = std::max(nTop, 0);
    nRight = std::min(nRight, nWidth);
    nBottom = std::min(nBottom, image.shape.nHeight);
    for (int y = nTop; y < nBottom; ++y)
        for (int x = nLeft; x < nRight; ++x)
            image.indices[static_cast<size_t>(y) * nWidth + x] = bColor;
}

// The text page: black glyphs on white, in lines, with margins.
BenchImage MakeTextPage(int nWidth, int nHeight)
{
    BenchImage image;
    image.shape.palette = {255, 255, 255, 0, 0, 0};
    image.shape.nWidth = nWidth;
    image.shape.nHeight = nHeight;
    // Index 0 is the white paper and index 1 the ink, following the palette's order.
    image.indices.assign(static_cast<size_t>(nWidth) * nHeight, 0);
    Random rnd(7);
    // The minimums keep the glyph cell at 2 x 3 or more on small pages, where the divisions would
    // give 0 and leave Below nothing to choose from.
    const int nGlyphW = std::max(2, nWidth / 160), nGlyphH = std::max(3, nWidth / 110);
    const auto font = MakeFont(rnd, 80, nGlyphW, nGlyphH, std::max(1, nGlyphW / 8));
    const int nMargin = nWidth / 13;
    DrawText(image, rnd, font, nGlyphW, nGlyphH, nMargin, nMargin, nWidth - nMargin, nHeight - nMargin,
             nGlyphH + nGlyphH / 2, 1);
    return image;
}

// The screenshot: a desktop, overlapping windows with title bars, text,
// buttons and icons, in 16 flat colours.
BenchImage MakeScreenshot(int nWidth, int nHeight)
{
    BenchImage image;
    // Sixteen triples: the icon noise below draws any index from 0 to 15, so the table must not
    // get shorter.
    image.shape.palette = {0, 96,  128, 255, 255, 255, 0,   0,   0,   192, 192, 192, 128, 128, 128, 0,
                           0, 128, 32,  64,  160, 255, 255, 224, 224, 224, 224, 160, 0,   0,   0,   128,
                           0, 255, 192, 0,   64,  64,  64,  96,  160, 224, 200, 220, 240, 128, 0,   128};
    image.shape.nWidth = nWidth;
    image.shape.nHeight = nHeight;
    image.indices.assign(static_cast<size_t>(nWidth) * nHeight, 0);
    Random rnd(11);
    const auto font = MakeFont(rnd, 64, 7, 11, 1);
    // The task bar.
    FillRect(image, 0, nHeight - 40, nWidth, nHeight, 3);
    // Windows are painted from back to front, each covering parts of those before it.
    for (int w = 0; w < 14; ++w) {
        // At width 2000 a window is 400 to 1399 wide. The max with 1 protects Below from a zero
        // range on a picture one pixel wide.
        const int nW = nWidth / 5 + rnd.Below(std::max(1, nWidth / 2));
        const int nH = nHeight / 5 + rnd.Below(std::max(1, nHeight / 2));
        // Taking off only half the window's size lets it hang over the right or bottom edge by up
        // to about half.
        const int nLeft = rnd.Below(std::max(1, nWidth - nW / 2));
        const int nTop = rnd.Below(std::max(1, nHeight - nH / 2));
        // The bottom stops 40 rows above the picture's end, where the task bar begins.
        const int nRight = std::min(nWidth, nLeft + nW), nBottom = std::min(nHeight - 40, nTop + nH);
        // The order matters: the frame fills the whole window, and the title bar and body go over
        // it 2 pixels in, leaving the border.
        FillRect(image, nLeft, nTop, nRight, nBottom, 4);                          // frame
        FillRect(image, nLeft + 2, nTop + 2, nRight - 2, nTop + 26, 5 + (w & 1));  // title bar
        FillRect(image, nLeft + 2, nTop + 26, nRight - 2, nBottom - 2, w % 3 == 0 ? 7 : 1);
        DrawText(image, rnd, font, 7, 11, nLeft + 8, nTop + 8, nRight - 60, nTop + 20, 14, 1);
        DrawText(image, rnd, font, 7, 11, nLeft + 10, nTop + 34, nRight - 10, nBottom - 40, 16,
                 static_cast<uint8_t>(rnd.Below(3) == 0 ? 12 : 2));
        // Buttons, and an icon of 16-colour noise.
        for (int b = 0; b < 3; ++b)
            FillRect(image, nRight - 30 - 24 * b, nTop + 6, nRight - 12 - 24 * b, nTop + 22, 3);
        const int nIconX = nLeft + 10, nIconY = nBottom - 38;
        // On a short picture nBottom - 38 can be negative, hence the test on y. x needs none,
        // because nLeft is never below 0.
        for (int y = nIconY; y < nIconY + 32 && y < nBottom; ++y)
            for (int x = nIconX; x < nIconX + 32 && x < nRight; ++x)
                if (y >= 0)
                    image.indices[static_cast<size_t>(y) * nWidth + x] = static_cast<uint8_t>(rnd.Below(16));
    }
    return image;
}

// The 2-colour dithered picture: a smooth field, Floyd-Steinberg
// error diffusion to black and white.
BenchImage MakeDither2(int nWidth, int nHeight)
{
    BenchImage image;
    image.shape.palette = {0, 0, 0, 255, 255, 255};
    image.shape.nWidth = nWidth;
    image.shape.nHeight = nHeight;
    image.indices.resize(static_cast<size_t>(nWidth) * nHeight);
    const float fScale = 4000.0f / static_cast<float>(std::max(nWidth, 16));
    const Field field(nWidth, nHeight, 0.0023f * fScale, 0.0019f * fScale, 0.7f);
    // Entry x + 1 belongs to pixel x. The spare entry at each end takes the error pushed past the
    // row's edges, so the loop needs no edge tests.
    std::vector<int> error(static_cast<size_t>(nWidth) + 2, 0), next(static_cast<size_t>(nWidth) + 2, 0);
    for (int y = 0; y < nHeight; ++y) {
        std::fill(next.begin(), next.end(), 0);
        for (int x = 0; x < nWidth; ++x) {
            // Values are in sixteenths of a level. A level of 100 with no error carried in is
            // 1600, below the threshold of 2048, so the pixel is black and 1600 is left over: 700
            // goes right, 300 below left, 500 below and 100 below right.
            const int nValue = static_cast<int>(128 + 90 * field.At(x, y)) * 16 + error[x + 1];
            const int nOut = nValue >= 128 * 16 ? 255 * 16 : 0;
            image.indices[static_cast<size_t>(y) * nWidth + x] = nOut ? 1 : 0;
            const int e = nValue - nOut;
            error[x + 2] += e * 7 / 16;
            next[x] += e * 3 / 16;
            next[x + 1] += e * 5 / 16;
            next[x + 2] += e / 16;
        }
        // The errors gathered for the row below become the current ones. The old row's values are
        // cleared at the top of the next pass.
        error.swap(next);
    }
    return image;
}

}  // namespace

BenchImage MakeBenchImage(const BenchKind& kind, int nWidth, int nHeight, int nIndex)
{
    const std::string sName = kind.pszName;
    BenchImage image;
    if (sName == "photo" || sName == "photo-interlaced") {
        // Both photo kinds use seed 1 and so have the same pixels. The indices stay in top-down
        // order here too; EncodeGif reorders the rows when fInterlaced is set.
        image = MakePhoto(nWidth, nHeight, 1, false);
        image.shape.fInterlaced = sName == "photo-interlaced";
    } else if (sName == "screenshot") {
        image = MakeScreenshot(nWidth, nHeight);
    } else if (sName == "text") {
        image = MakeTextPage(nWidth, nHeight);
    } else if (sName == "dither2") {
        image = MakeDither2(nWidth, nHeight);
    } else if (sName == "small") {
        // Only this kind uses nIndex; the others give the same picture for every number.
        image = MakePhoto(nWidth, nHeight, 1000 + static_cast<uint64_t>(nIndex), true);
        image.shape.fLocalTable = true;
    } else {
        // Reached by tiny and by any name not tested above: every pixel is index 1, white.
        image.shape.palette = {0, 0, 0, 255, 255, 255};
        image.indices.assign(static_cast<size_t>(nWidth) * nHeight, 1);
    }
    // Set here for all kinds, since MakePhoto and the last branch leave the size at 0.
    image.shape.nWidth = nWidth;
    image.shape.nHeight = nHeight;
    return image;
}

bool WriteEmbedFiller(FILE* pFile, uint64_t qwSize, int nWidth, int nHeight)
{
    std::vector<uint8_t> bytes = {'G', 'I', 'F', '8', '9', 'a'};
    // GIF stores sizes low byte first: 4000 is 0x0FA0 and becomes A0 0F. Two bytes hold at most
    // 65535.
    bytes.push_back(static_cast<uint8_t>(nWidth & 0xFF));
    bytes.push_back(static_cast<uint8_t>(nWidth >> 8));
    bytes.push_back(static_cast<uint8_t>(nHeight & 0xFF));
    bytes.push_back(static_cast<uint8_t>(nHeight >> 8));
    bytes.push_back(0);  // no global table
    bytes.push_back(0);
    bytes.push_back(0);
    // A size under 13 bytes cuts the header short, so the file still gets exactly qwSize bytes.
    // With 0 the loop below never runs.
    if (bytes.size() > qwSize)
        bytes.resize(static_cast<size_t>(qwSize));
    uint64_t qwWritten = 0;
    Random rnd(3);
    std::vector<uint64_t> chunk(1 << 16);
    while (qwWritten < qwSize) {
        // The first pass finds the header in bytes and writes it; the clear at the end of each
        // pass makes the next one refill the buffer with noise.
        if (bytes.empty()) {
            for (uint64_t& n : chunk)
                n = rnd.Next();
            const uint8_t* p = reinterpret_cast<const uint8_t*>(chunk.data());
            // A full chunk is 65536 * 8 = 524288 bytes; the last one is cut to what remains.
            bytes.assign(p, p + std::min<uint64_t>(chunk.size() * 8, qwSize - qwWritten));
        }
        // A short write ends the work at once. The file stays open either way, and closing it is
        // the caller's job.
        if (fwrite(bytes.data(), 1, bytes.size(), pFile) != bytes.size())
            return false;
        qwWritten += bytes.size();
        bytes.clear();
    }
    return true;
}
