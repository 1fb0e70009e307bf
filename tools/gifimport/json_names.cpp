/*
 * Turns file names of arbitrary bytes into strings a JSON document can hold, and prints documents.
 * dump() throws on a string that is not UTF-8, so PutName steps through the name with Utf8Length,
 * whose 0 marks a byte to replace.
 */
#include "tools/gifimport/json_names.h"

#include <stdint.h>
#include <stdio.h>

namespace gifimport {

namespace {

// The length of a valid UTF-8 sequence at p (at most nLeft bytes), or 0.
size_t Utf8Length(const unsigned char* p, size_t nLeft)
{
    unsigned c = p[0];
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || n > nLeft)
        return 0;
    if (n == 1)
        return 1;
    uint32_t cp = c & (0x7Fu >> n);
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3Fu);
    }
    // Indexed by n: the smallest code point that needs n bytes. C0 80 decodes to 0, below 0x80, so
    // this overlong form is refused.
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

void PutName(nlohmann::json* pObject, const std::string& sKey, const std::string& sName)
{
    std::string sValid;
    bool fValid = true;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(sName.data());
    size_t nSize = sName.size();
    for (size_t i = 0; i < nSize;) {
        size_t n = Utf8Length(p + i, nSize - i);
        if (n == 0) {
            sValid += "\xEF\xBF\xBD";  // U+FFFD
            fValid = false;
            // Skips one byte, not the length the lead byte announced, so that what follows
            // survives: E2 41 becomes U+FFFD and then A.
            ++i;
        } else {
            sValid.append(sName, i, n);
            i += n;
        }
    }
    (*pObject)[sKey] = sValid;
    if (!fValid) {
        static const char kHex[] = "0123456789abcdef";
        std::string sHex;
        for (unsigned char c : sName) {
            sHex += kHex[c >> 4];
            sHex += kHex[c & 15];
        }
        (*pObject)[sKey + "_hex"] = sHex;
    }
}

void WriteJson(const nlohmann::json& document)
{
    std::string s = document.dump(2);
    s += '\n';
    fwrite(s.data(), 1, s.size(), stdout);
}

}  // namespace gifimport
