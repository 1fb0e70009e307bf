// File names in the program's JSON documents, and writing a document.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace gifimport {

// A file name as JSON: valid UTF-8 always. A name that is not UTF-8 is
// written with U+FFFD for every byte that does not fit, and its bytes are
// added in hex under KEY_hex, so that it can be recovered exactly.
void PutName(nlohmann::json* pObject, const std::string& sKey, const std::string& sName);
// Writes one JSON document on stdout, ending with a new line.
void WriteJson(const nlohmann::json& document);

}  // namespace gifimport
