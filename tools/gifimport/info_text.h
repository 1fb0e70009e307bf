// gifimport info: the text form of info's document, printed from the
// document itself so that both forms say the same.
#pragma once

#include <stdint.h>

#include <nlohmann/json.hpp>
#include <string>

namespace gifimport {

// "0x3B": a byte as two hex digits.
std::string Hex2(unsigned n);
// A number in decimal.
std::string Num(uint64_t n);

// Prints doc, as info builds it, on standard output.
void PrintInfoText(const nlohmann::ordered_json& doc);
// Prints the one line of --brief for doc: name (control bytes escaped),
// verdict and its offset, the filter's status, size, frames and the break.
void PrintBriefText(const nlohmann::ordered_json& doc);

}  // namespace gifimport
