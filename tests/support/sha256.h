// SHA-256 of a byte string, as lower-case hex, for comparing decoded
// pixels with recorded digests.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

std::string Sha256Hex(const std::vector<uint8_t>& bytes);
