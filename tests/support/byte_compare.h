// Byte comparison for tests: names the first differing offset and shows the
// bytes around it in hex.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

::testing::AssertionResult BytesEqual(const std::vector<uint8_t>& have, const std::vector<uint8_t>& want);

// Reads a whole file; an empty vector when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string& sPath);
bool WriteFileBytes(const std::string& sPath, const std::vector<uint8_t>& bytes);
bool FileExists(const std::string& sPath);
