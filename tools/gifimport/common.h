// What every command of the gifimport program shares: its exit codes, the
// options every command takes, and small parsers. The rest of the shared
// code is split by job: statuses and the messages a person reads
// (messages.h), file names in JSON (json_names.h), inputs and temporary
// files (input.h) and outputs that are only replaced once they are
// complete (output.h).
#pragma once

#include <stdint.h>

#include <string>

namespace gifimport {

// Exit codes of every subcommand.
enum : int {
    EXIT_OK = 0,
    EXIT_FAILED = 1,        // the import or the operation failed
    EXIT_USAGE = 2,         // bad command line
    EXIT_INTERRUPTED = 130  // batch stopped by SIGINT
};

// The options every command takes.
struct CommonOptions {
    bool fVerbose = false;    // host messages and status bits on stderr
    bool fQuiet = false;      // no line on success (batch: no progress)
    bool fForce = false;      // replace (or append to) a file of another kind, or with other links
    bool fNoClobber = false;  // never replace an existing file
};
extern CommonOptions g_common;

// Parses a non-negative decimal number that fits in 32 bits.
bool ParseUnsigned(const std::string& s, uint32_t* pnValue);

// Little-endian readers over a byte buffer (the caller checks bounds).
inline uint16_t Get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace gifimport
