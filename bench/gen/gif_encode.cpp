#include "bench/gen/gif_encode.h"

#include <string.h>

#include <memory>

namespace {

constexpr int kMaxCodes = 4096;

// Bits least significant first, cut into sub-blocks of 255 bytes as they
// fill.
class CodeWriter {
public:
    explicit CodeWriter(std::vector<uint8_t>& out) : m_out(out) {}

    void Put(uint32_t nCode, int nWidth)
    {
        m_dwBits |= static_cast<uint64_t>(nCode) << m_nBits;
        m_nBits += nWidth;
        while (m_nBits >= 8) {
            Byte(static_cast<uint8_t>(m_dwBits));
            m_dwBits >>= 8;
            m_nBits -= 8;
        }
    }

    void Finish()
    {
        if (m_nBits > 0)
            Byte(static_cast<uint8_t>(m_dwBits));
        m_nBits = 0;
        if (m_nBlock > 0)
            FlushBlock();
        m_out.push_back(0);  // the empty sub-block ends the data
    }

private:
    void Byte(uint8_t b)
    {
        m_abBlock[m_nBlock++] = b;
        if (m_nBlock == 255)
            FlushBlock();
    }
    void FlushBlock()
    {
        m_out.push_back(static_cast<uint8_t>(m_nBlock));
        m_out.insert(m_out.end(), m_abBlock, m_abBlock + m_nBlock);
        m_nBlock = 0;
    }

    std::vector<uint8_t>& m_out;
    uint64_t m_dwBits = 0;
    int m_nBits = 0;
    uint8_t m_abBlock[255];
    int m_nBlock = 0;
};

// (prefix code, next byte) -> code, open addressing; entries of an older
// generation count as empty, so a clear code costs nothing.
class LzwTable {
public:
    LzwTable() { memset(m_aEntries, 0, sizeof m_aEntries); }

    void Clear() { ++m_nGeneration; }

    // The code of (nPrefix, b), or -1 after noting where it would go.
    int Find(int nPrefix, uint8_t b)
    {
        const uint32_t dwKey = (static_cast<uint32_t>(nPrefix) << 8) | b;
        uint32_t i = (dwKey * 2654435761u) >> (32 - kBits);
        for (;;) {
            Entry& e = m_aEntries[i];
            if (e.nGeneration != m_nGeneration) {
                m_pSlot = &e;
                m_dwSlotKey = dwKey;
                return -1;
            }
            if (e.dwKey == dwKey)
                return e.nCode;
            i = (i + 1) & (kSize - 1);
        }
    }

    // Stores a code at the place the last failed Find noted.
    void Add(int nCode)
    {
        m_pSlot->nGeneration = m_nGeneration;
        m_pSlot->dwKey = m_dwSlotKey;
        m_pSlot->nCode = static_cast<uint16_t>(nCode);
    }

private:
    static constexpr int kBits = 14;  // 16384 slots for at most 4096 codes
    static constexpr uint32_t kSize = 1u << kBits;
    struct Entry {
        uint32_t nGeneration;
        uint32_t dwKey;
        uint16_t nCode;
    };
    Entry m_aEntries[kSize];
    uint32_t m_nGeneration = 1;
    Entry* m_pSlot = nullptr;
    uint32_t m_dwSlotKey = 0;
};

void PutWord(std::vector<uint8_t>& out, int n)
{
    out.push_back(static_cast<uint8_t>(n & 0xFF));
    out.push_back(static_cast<uint8_t>((n >> 8) & 0xFF));
}

// Table size bits (entries = 2 << bits) and padded entry count.
int TableBits(size_t nColors)
{
    int nBits = 0;
    while ((2u << nBits) < nColors)
        ++nBits;
    return nBits;
}

void PutTable(std::vector<uint8_t>& out, const std::vector<uint8_t>& palette, int nBits)
{
    const size_t nBytes = (2u << nBits) * 3;
    out.insert(out.end(), palette.begin(), palette.end());
    out.resize(out.size() + (nBytes - palette.size()), 0);
}

}  // namespace

void AppendLzwImageData(const uint8_t* pIndices, size_t nCount, int nMinCodeSize, std::vector<uint8_t>& out)
{
    out.push_back(static_cast<uint8_t>(nMinCodeSize));
    CodeWriter writer(out);
    std::unique_ptr<LzwTable> pTable(new LzwTable);  // 200 KB: kept off the stack
    LzwTable& table = *pTable;
    const int nClear = 1 << nMinCodeSize;
    const int nEnd = nClear + 1;
    int nNext = nClear + 2;
    int nWidth = nMinCodeSize + 1;
    table.Clear();
    writer.Put(nClear, nWidth);
    if (nCount > 0) {
        int nPrefix = pIndices[0];
        for (size_t i = 1; i < nCount; ++i) {
            const uint8_t b = pIndices[i];
            const int nCode = table.Find(nPrefix, b);
            if (nCode >= 0) {
                nPrefix = nCode;
                continue;
            }
            writer.Put(nPrefix, nWidth);
            if (nNext < kMaxCodes) {
                table.Add(nNext++);
                // The decoder adds its entry one code later, so it widens
                // once the code just added needs the extra bit.
                if (nNext > (1 << nWidth) && nWidth < 12)
                    ++nWidth;
            } else {
                writer.Put(nClear, nWidth);
                table.Clear();
                nNext = nClear + 2;
                nWidth = nMinCodeSize + 1;
            }
            nPrefix = b;
        }
        writer.Put(nPrefix, nWidth);
    }
    writer.Put(nEnd, nWidth);
    writer.Finish();
}

std::vector<int> InterlacedRows(int nHeight)
{
    std::vector<int> rows;
    rows.reserve(nHeight);
    static const int kStart[4] = {0, 4, 2, 1};
    static const int kStep[4] = {8, 8, 4, 2};
    for (int nPass = 0; nPass < 4; ++nPass)
        for (int y = kStart[nPass]; y < nHeight; y += kStep[nPass])
            rows.push_back(y);
    return rows;
}

EncodedGif EncodeGif(const GifImageSpec& spec, const std::vector<uint8_t>& indices)
{
    EncodedGif gif;
    std::vector<uint8_t>& out = gif.bytes;
    const size_t nColors = spec.palette.size() / 3;
    const int nBits = TableBits(nColors);
    out.reserve(indices.size() / 2 + 1024);
    const char szHeader[] = "GIF89a";
    out.insert(out.end(), szHeader, szHeader + 6);
    PutWord(out, spec.nWidth);
    PutWord(out, spec.nHeight);
    out.push_back(spec.fLocalTable ? 0x70 : static_cast<uint8_t>(0xF0 | nBits));
    out.push_back(0);  // background
    out.push_back(0);  // aspect ratio
    if (!spec.fLocalTable)
        PutTable(out, spec.palette, nBits);

    out.push_back(0x2C);
    PutWord(out, 0);
    PutWord(out, 0);
    PutWord(out, spec.nWidth);
    PutWord(out, spec.nHeight);
    uint8_t bPacked = spec.fInterlaced ? 0x40 : 0x00;
    if (spec.fLocalTable)
        bPacked |= static_cast<uint8_t>(0x80 | nBits);
    out.push_back(bPacked);
    if (spec.fLocalTable)
        PutTable(out, spec.palette, nBits);

    // Minimum code size: the table's bits, at least 2 as GIF requires.
    const int nMinCodeSize = nBits + 1 < 2 ? 2 : nBits + 1;
    gif.nDataOffset = out.size();
    if (spec.fInterlaced) {
        std::vector<uint8_t> stored;
        stored.reserve(indices.size());
        for (int y : InterlacedRows(spec.nHeight)) {
            const uint8_t* pRow = indices.data() + static_cast<size_t>(y) * spec.nWidth;
            stored.insert(stored.end(), pRow, pRow + spec.nWidth);
        }
        AppendLzwImageData(stored.data(), stored.size(), nMinCodeSize, out);
    } else {
        AppendLzwImageData(indices.data(), indices.size(), nMinCodeSize, out);
    }
    out.push_back(0x3B);
    return gif;
}
