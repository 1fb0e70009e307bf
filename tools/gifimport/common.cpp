#include "tools/gifimport/common.h"

namespace gifimport {

CommonOptions g_common;

bool ParseUnsigned(const std::string& s, uint32_t* pnValue)
{
    if (s.empty() || s.size() > 10)
        return false;
    uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (n > 0xFFFFFFFFu)
        return false;
    *pnValue = static_cast<uint32_t>(n);
    return true;
}

}  // namespace gifimport
