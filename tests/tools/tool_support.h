// Helpers for the tests that run the gifimport program: running it with its
// output captured, building records files by hand, a small JSON reader and
// a PNG reader.
#pragma once

#include <ctype.h>
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/byte_compare.h"

extern char** environ;

struct ToolRun {
    int nExit = -1;  // exit code; 128 + signal when killed
    std::string sOut;
    std::string sErr;
};

inline std::string ReadText(const std::string& sPath)
{
    std::vector<uint8_t> bytes = ReadFileBytes(sPath);
    return std::string(bytes.begin(), bytes.end());
}

// Starts gifimport with args, stdout and stderr going to files in sDir;
// FinishTool waits for it and collects them.
inline pid_t StartTool(const std::string& sDir, const std::vector<std::string>& args)
{
    std::string sOutPath = sDir + "/.tool-stdout";
    std::string sErrPath = sDir + "/.tool-stderr";
    std::vector<std::string> argv = {GIFIMPORT_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pArgv;
    for (std::string& s : argv)
        pArgv.push_back(&s[0]);
    pArgv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, sOutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, sErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int nErr = posix_spawn(&pid, pArgv[0], &actions, nullptr, pArgv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return nErr == 0 ? pid : -1;
}

inline ToolRun FinishTool(const std::string& sDir, pid_t pid)
{
    std::string sOutPath = sDir + "/.tool-stdout";
    std::string sErrPath = sDir + "/.tool-stderr";
    ToolRun run;
    if (pid < 0)
        return run;
    int nWait = 0;
    waitpid(pid, &nWait, 0);
    run.nExit = WIFEXITED(nWait) ? WEXITSTATUS(nWait) : 128 + WTERMSIG(nWait);
    run.sOut = ReadText(sOutPath);
    run.sErr = ReadText(sErrPath);
    remove(sOutPath.c_str());
    remove(sErrPath.c_str());
    return run;
}

// Runs gifimport with args and waits for it.
inline ToolRun RunTool(const std::string& sDir, const std::vector<std::string>& args)
{
    return FinishTool(sDir, StartTool(sDir, args));
}

inline bool Contains(const std::string& s, const std::string& sPart)
{
    return s.find(sPart) != std::string::npos;
}

// Builds a records file byte by byte, little-endian.
class RecordBuilder {
public:
    RecordBuilder& LeadingWord() { return U16(1); }
    RecordBuilder& U8(uint8_t b)
    {
        m_b.push_back(b);
        return *this;
    }
    RecordBuilder& U16(uint16_t n) { return U8(n & 0xFF).U8(n >> 8); }
    RecordBuilder& U32(uint32_t n) { return U16(n & 0xFFFF).U16(n >> 16); }
    RecordBuilder& Raw(const std::vector<uint8_t>& bytes)
    {
        m_b.insert(m_b.end(), bytes.begin(), bytes.end());
        return *this;
    }
    RecordBuilder& Zeros(size_t n) { return Raw(std::vector<uint8_t>(n, 0)); }
    RecordBuilder& PadIfOdd() { return m_b.size() % 2 != 0 ? U8(0x3F) : *this; }
    RecordBuilder& Graphic() { return U16(153).U32(28).Zeros(18).U8(2).U8(0).Zeros(2); }
    RecordBuilder& BitmapHeader(uint16_t nWidth, uint16_t nHeight, uint16_t nColors, uint16_t nPatterns = 0)
    {
        bool fPalette = nColors != 0;
        return U16(149)
            .U32(38)
            .Zeros(16)
            .U16(nWidth)
            .U16(nHeight)
            .U16(fPalette ? 8 : 16)
            .U16(fPalette ? 1 : 3)
            .U16(fPalette ? 8 : 5)
            .U16(1)
            .U16(nColors)
            .U16(nPatterns);
    }
    RecordBuilder& Transparency(uint8_t r, uint8_t g, uint8_t b)
    {
        return U16(197).U32(13).U16(0).U16(1).U8(r).U8(g).U8(b).U8(0);
    }
    // A band of Form 1 (one byte a pixel) or 2 (16-bit words, given as bytes).
    RecordBuilder& Band(uint16_t nForm, uint16_t nWidth, uint16_t nFirstRow, uint16_t nRows,
                        const std::vector<uint8_t>& data)
    {
        U16(0xB0).U32(static_cast<uint32_t>(14 + data.size() + data.size() % 2)).U16(nForm).U16(nWidth);
        U16(nFirstRow).U16(nRows).Raw(data);
        return data.size() % 2 != 0 ? U8(0x3F) : *this;
    }
    RecordBuilder& ColorTable(const std::vector<uint8_t>& rgb)
    {
        return PadIfOdd().U16(151).U32(static_cast<uint32_t>(6 + rgb.size())).Raw(rgb);
    }
    RecordBuilder& ImageHeader(uint16_t nWidth, uint16_t nHeight, uint32_t dwDataSize, uint32_t dwSegments)
    {
        return U16(125).U32(28).U16(1).U16(nWidth).U16(nHeight).U32(dwDataSize).U32(dwSegments).Zeros(8);
    }
    RecordBuilder& Segment(const std::vector<uint8_t>& data)
    {
        uint16_t nPadded = static_cast<uint16_t>(data.size() + data.size() % 2);
        U16(124).U32(nPadded + 10u).U16(static_cast<uint16_t>(data.size())).U16(nPadded).Raw(data);
        return data.size() % 2 != 0 ? U8(0x3F) : *this;
    }
    const std::vector<uint8_t>& Bytes() const { return m_b; }
    size_t Size() const { return m_b.size(); }

private:
    std::vector<uint8_t> m_b;
};

// A JSON value, enough to check the program's JSON output.
struct Json {
    enum Type { Null, Bool, Number, String, Array, Object } type = Null;
    bool fBool = false;
    double dNumber = 0;
    std::string sString;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    const Json& operator[](const std::string& sKey) const
    {
        static const Json none;
        auto it = members.find(sKey);
        return it != members.end() ? it->second : none;
    }
    const Json& operator[](size_t i) const { return items.at(i); }
    bool Has(const std::string& sKey) const { return members.count(sKey) != 0; }
};

class JsonParser {
public:
    explicit JsonParser(const std::string& s) : m_s(s) {}
    // False when s is not exactly one JSON value (whitespace around it).
    bool Parse(Json* pValue)
    {
        if (!Value(pValue, 0))
            return false;
        Space();
        return m_i == m_s.size();
    }

private:
    void Space()
    {
        while (m_i < m_s.size() && (m_s[m_i] == ' ' || m_s[m_i] == '\n' || m_s[m_i] == '\t' || m_s[m_i] == '\r'))
            ++m_i;
    }
    bool Literal(const char* psz)
    {
        std::string s(psz);
        if (m_s.compare(m_i, s.size(), s) != 0)
            return false;
        m_i += s.size();
        return true;
    }
    bool Str(std::string* ps)
    {
        if (m_i >= m_s.size() || m_s[m_i] != '"')
            return false;
        ++m_i;
        while (m_i < m_s.size() && m_s[m_i] != '"') {
            char c = m_s[m_i++];
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c == '\\') {
                if (m_i >= m_s.size())
                    return false;
                char e = m_s[m_i++];
                if (e == 'u') {
                    if (m_i + 4 > m_s.size())
                        return false;
                    *ps += static_cast<char>(std::stoi(m_s.substr(m_i, 4), nullptr, 16));
                    m_i += 4;
                    continue;
                }
                const char* pszFrom = "\"\\/bfnrt";
                const char* pszTo = "\"\\/\b\f\n\r\t";
                const char* p = strchr(pszFrom, e);
                if (p == nullptr)
                    return false;
                c = pszTo[p - pszFrom];
            }
            *ps += c;
        }
        if (m_i >= m_s.size())
            return false;
        ++m_i;
        return true;
    }
    bool Value(Json* p, int nDepth)
    {
        if (nDepth > 64)
            return false;
        Space();
        if (m_i >= m_s.size())
            return false;
        char c = m_s[m_i];
        if (c == '{') {
            p->type = Json::Object;
            ++m_i;
            Space();
            if (m_i < m_s.size() && m_s[m_i] == '}')
                return ++m_i, true;
            for (;;) {
                Space();
                std::string sKey;
                if (!Str(&sKey))
                    return false;
                Space();
                if (!Literal(":"))
                    return false;
                if (!Value(&p->members[sKey], nDepth + 1))
                    return false;
                Space();
                if (Literal("}"))
                    return true;
                if (!Literal(","))
                    return false;
            }
        }
        if (c == '[') {
            p->type = Json::Array;
            ++m_i;
            Space();
            if (m_i < m_s.size() && m_s[m_i] == ']')
                return ++m_i, true;
            for (;;) {
                p->items.emplace_back();
                if (!Value(&p->items.back(), nDepth + 1))
                    return false;
                Space();
                if (Literal("]"))
                    return true;
                if (!Literal(","))
                    return false;
            }
        }
        if (c == '"') {
            p->type = Json::String;
            return Str(&p->sString);
        }
        if (Literal("true")) {
            p->type = Json::Bool;
            p->fBool = true;
            return true;
        }
        if (Literal("false")) {
            p->type = Json::Bool;
            return true;
        }
        if (Literal("null"))
            return true;
        size_t nStart = m_i;
        if (m_i < m_s.size() && m_s[m_i] == '-')
            ++m_i;
        while (m_i < m_s.size() && (isdigit(static_cast<unsigned char>(m_s[m_i])) || m_s[m_i] == '.' ||
                                    m_s[m_i] == 'e' || m_s[m_i] == 'E' || m_s[m_i] == '+' || m_s[m_i] == '-'))
            ++m_i;
        if (m_i == nStart)
            return false;
        p->type = Json::Number;
        p->dNumber = std::stod(m_s.substr(nStart, m_i - nStart));
        return true;
    }
    const std::string& m_s;
    size_t m_i = 0;
};

inline ::testing::AssertionResult ParseJson(const std::string& s, Json* pValue)
{
    if (JsonParser(s).Parse(pValue))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not valid JSON:\n" << s;
}

// A PNG read back as it stands: its colour type, 8-bit samples, palette and
// tRNS, with no transformations.
struct PngImage {
    uint32_t nWidth = 0;
    uint32_t nHeight = 0;
    int nColorType = -1;
    int nBitDepth = 0;
    std::vector<uint8_t> pixels;   // rows, png_get_rowbytes each
    std::vector<uint8_t> palette;  // rgb triples
    std::vector<uint8_t> trns;     // palette alpha
    bool fRgbTrns = false;
    png_color_16 rgbTrns = {};
};

inline bool ReadPng(const std::string& sPath, PngImage* pImage)
{
    FILE* pFile = fopen(sPath.c_str(), "rb");
    if (pFile == nullptr)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    volatile bool fOk = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_check_for_invalid_index(png, 0);
        png_init_io(png, pFile);
        png_read_info(png, info);
        pImage->nWidth = png_get_image_width(png, info);
        pImage->nHeight = png_get_image_height(png, info);
        pImage->nColorType = png_get_color_type(png, info);
        pImage->nBitDepth = png_get_bit_depth(png, info);
        png_colorp pPalette = nullptr;
        int nPalette = 0;
        if (png_get_PLTE(png, info, &pPalette, &nPalette) != 0)
            for (int i = 0; i < nPalette; ++i)
                pImage->palette.insert(pImage->palette.end(), {pPalette[i].red, pPalette[i].green, pPalette[i].blue});
        png_bytep pTrns = nullptr;
        int nTrns = 0;
        png_color_16p pTrnsColor = nullptr;
        if (png_get_tRNS(png, info, &pTrns, &nTrns, &pTrnsColor) != 0) {
            if (pImage->nColorType == PNG_COLOR_TYPE_PALETTE) {
                pImage->trns.assign(pTrns, pTrns + nTrns);
            } else {
                pImage->fRgbTrns = true;
                pImage->rgbTrns = *pTrnsColor;
            }
        }
        size_t nRowBytes = png_get_rowbytes(png, info);
        pImage->pixels.assign(nRowBytes * pImage->nHeight, 0);
        for (uint32_t y = 0; y < pImage->nHeight; ++y)
            png_read_row(png, pImage->pixels.data() + y * nRowBytes, nullptr);
        png_read_end(png, nullptr);
        fOk = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(pFile);
    return fOk;
}
