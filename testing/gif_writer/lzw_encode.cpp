#include "testing/gif_writer/lzw_encode.h"

#include <assert.h>
#include <string.h>

#include <memory>

namespace {

constexpr uint32_t LZW_TABLE_SIZE = 4096;  // codes 0 to 4095, 12 bits at most
constexpr int LZW_MAX_WIDTH = 12;

// Bits needed to write x.
int BitsFor(uint32_t x)
{
    int n = 0;
    while (n < 32 && (uint32_t{1} << n) <= x)
        ++n;
    return n;
}

// (prefix code, next index) -> code, open addressing; entries of an older
// generation count as empty, so a clear code costs nothing.
class LzwTable {
public:
    LzwTable() { memset(m_aEntries, 0, sizeof m_aEntries); }

    void Clear() { ++m_nGeneration; }

    // The code of (nPrefix, b), or -1 after noting where it would go.
    int Find(uint32_t nPrefix, uint8_t b)
    {
        const uint32_t dwKey = (nPrefix << 8) | b;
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
    void Add(uint32_t nCode)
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

// Encoder state, with a shadow of the decoder's, so that each code is
// written at the width the decoder will read it at. The decoder adds one
// table entry for every data code except the first after a clear, and
// widens its codes once its next free code reaches 1 << width; the encoder
// adds its entry one code earlier than the decoder does. Put(code, width)
// receives the codes in order.
template <class Put>
class LzwEncoder {
public:
    LzwEncoder(int nMinCodeSize, const LzwOptions& options, Put put)
        : m_nMinCodeSize(nMinCodeSize),
          m_nClear(uint32_t{1} << nMinCodeSize),
          m_nEnd(m_nClear + 1),
          m_options(options),
          m_put(put),
          m_pTable(new LzwTable)  // 200 KB: kept off the stack
    {
        assert(nMinCodeSize >= 2 && nMinCodeSize <= 11);
        Reset();
    }

    void Encode(const uint8_t* pIndices, size_t nCount)
    {
        if (m_options.fClearAtStart)
            EmitClear();
        if (nCount > 0) {
            uint32_t nPrefix = Root(pIndices[0]);
            for (size_t i = 1; i < nCount; ++i) {
                const uint8_t b = static_cast<uint8_t>(Root(pIndices[i]));
                if (!m_options.fLiteral) {
                    const int nCode = m_pTable->Find(nPrefix, b);
                    if (nCode >= 0) {
                        nPrefix = static_cast<uint32_t>(nCode);
                        continue;
                    }
                }
                EmitData(nPrefix);
                if (m_options.nClearEvery > 0 && m_nSinceClear >= m_options.nClearEvery) {
                    EmitClear();
                } else if (!m_options.fLiteral) {
                    if (m_nEncNext < LZW_TABLE_SIZE)
                        m_pTable->Add(m_nEncNext++);  // where the failed Find left its slot
                    else if (!m_options.fDeferredClear)
                        EmitClear();  // full: the decoder takes entry 4095 from the code just sent
                }
                nPrefix = b;
            }
            EmitData(nPrefix);
        }
        if (m_options.fEndCode)
            m_put(m_nEnd, Width());
    }

private:
    uint32_t Root(uint8_t b) const
    {
        assert(b < m_nClear && "index not below the clear code");
        return b;
    }

    int Width() const
    {
        int nWidth = BitsFor(m_nDecNext);
        if (nWidth < m_nMinCodeSize + 1)
            nWidth = m_nMinCodeSize + 1;
        return nWidth > LZW_MAX_WIDTH ? LZW_MAX_WIDTH : nWidth;
    }

    void Reset()
    {
        m_pTable->Clear();
        m_nEncNext = m_nEnd + 1;
        m_nDecNext = m_nEnd + 1;
        m_fFirst = true;
        m_nSinceClear = 0;
    }

    void EmitClear()
    {
        m_put(m_nClear, Width());
        Reset();
    }

    void EmitData(uint32_t nCode)
    {
        // Literal mode: the code after this one would be a bit wider, so
        // start again first.
        if (m_options.fLiteral && !m_fFirst && m_nDecNext + 1 >= (uint32_t{1} << (m_nMinCodeSize + 1)))
            EmitClear();
        m_put(nCode, Width());
        if (!m_fFirst && m_nDecNext < LZW_TABLE_SIZE)
            ++m_nDecNext;
        m_fFirst = false;
        ++m_nSinceClear;
    }

    const int m_nMinCodeSize;
    const uint32_t m_nClear;
    const uint32_t m_nEnd;
    const LzwOptions m_options;
    Put m_put;
    std::unique_ptr<LzwTable> m_pTable;
    uint32_t m_nEncNext = 0;
    uint32_t m_nDecNext = 0;
    bool m_fFirst = true;
    int m_nSinceClear = 0;
};

template <class Put>
void Encode(const uint8_t* pIndices, size_t nCount, int nMinCodeSize, const LzwOptions& options, Put put)
{
    LzwEncoder<Put>(nMinCodeSize, options, put).Encode(pIndices, nCount);
}

// Bits least significant first into bytes.
class BitPacker {
public:
    explicit BitPacker(std::vector<uint8_t>& out) : m_out(out) {}

    void Put(uint32_t nValue, int nWidth)
    {
        assert(nWidth >= 1 && nWidth <= 16);
        m_qwBits |= uint64_t{nValue & ((uint32_t{1} << nWidth) - 1)} << m_nBits;
        m_nBits += nWidth;
        while (m_nBits >= 8) {
            m_out.push_back(static_cast<uint8_t>(m_qwBits));
            m_qwBits >>= 8;
            m_nBits -= 8;
        }
    }

    // The last byte, filled with zero bits.
    void Finish()
    {
        if (m_nBits > 0)
            m_out.push_back(static_cast<uint8_t>(m_qwBits));
        m_qwBits = 0;
        m_nBits = 0;
    }

private:
    std::vector<uint8_t>& m_out;
    uint64_t m_qwBits = 0;
    int m_nBits = 0;
};

}  // namespace

std::vector<GifCode> LzwEncodeCodes(const std::vector<uint8_t>& indices, int nMinCodeSize, const LzwOptions& options)
{
    std::vector<GifCode> codes;
    Encode(indices.data(), indices.size(), nMinCodeSize, options, [&codes](uint32_t nValue, int nWidth) {
        codes.push_back({nValue, nWidth});
    });
    return codes;
}

std::vector<uint8_t> LzwEncodeBytes(const uint8_t* pIndices, size_t nCount, int nMinCodeSize, const LzwOptions& options)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(nCount / 2 + 16);
    BitPacker packer(bytes);
    Encode(pIndices, nCount, nMinCodeSize, options,
           [&packer](uint32_t nValue, int nWidth) { packer.Put(nValue, nWidth); });
    packer.Finish();
    return bytes;
}

std::vector<uint8_t> PackCodes(const std::vector<GifCode>& codes)
{
    std::vector<uint8_t> bytes;
    BitPacker packer(bytes);
    for (const GifCode& code : codes)
        packer.Put(code.nValue, code.nWidth);
    packer.Finish();
    return bytes;
}
