// Statuses as the program shows them, the one line of a failure, notes
// under --verbose, and the host's messages kept for the command that
// caused them.
#pragma once

#include <stdio.h>

#include <nlohmann/json.hpp>
#include <string>

#include "giffilter/giffilter.h"

namespace gifimport {

// "0x3610" (four hex digits, bit 15 included).
std::string StatusHex(Status nStatus);
// The symbolic name without STATUS_REPORTED, or "" when the host has none.
std::string StatusName(Status nStatus);
std::string StatusText(Status nStatus);
// "0x3610 ERR_GIF_NOT_GIF": the code without STATUS_REPORTED and its name.
std::string StatusTag(Status nStatus);
// The status as JSON: status (as returned), code, name, reported, text.
nlohmann::json StatusJson(Status nStatus);

// Plain words for a system error number: "no such file", "permission
// denied", ... bInput chooses between "no such file" and "no such folder"
// for ENOENT on an output (whose folder is what is missing).
std::string ReasonOfErrno(int nErrno, bool fOutput);

// s with every control byte (below 0x20, and 0x7F) written as \xNN, so that
// a file name holding a new line or an escape sequence keeps a message on
// one line and the terminal as it was. The JSON forms keep names exact.
std::string EscapeControls(const std::string& s);
// Writes a line of text (a message, a success line) on pFile, escaped, with
// its new line.
void PutLine(FILE* pFile, const std::string& sLine);

// Prints the one line of a failure:
//   gifimport: WHAT PATH: REASON (0xHHHH NAME)
// WHAT says the action and the file's role ("cannot create output"); the
// status part is left out when nStatus is 0. Returns EXIT_FAILED.
int Fail(const std::string& sWhat, const std::string& sPath, const std::string& sReason, Status nStatus);
// The same for a system error number.
int FailErrno(const std::string& sWhat, const std::string& sPath, int nErrno, bool fOutput);
// With --verbose: "gifimport: note: TEXT" on stderr.
void Verbose(const std::string& sText);

// Installs the message routine. The host's messages are kept, per thread,
// until TakeHostMessages(); the commands show them with --verbose.
void InstallMessageHook();
// The messages of the calling thread since the last call, joined by "; ",
// and forgets them.
std::string TakeHostMessages();

}  // namespace gifimport
