// The committed test files, each rebuilt here with the test GIF writer:
// tests/data/ (GIFs whose bytes show a case better than code does, for the
// tests and for any other decoder to open) and fuzz/regressions/ (inputs
// that found faults, replayed through the fuzz harness). The test in
// test_files_test.cpp rebuilds every file and compares; make_test_files
// writes them after a change:
//
//   build/release/tests/make_test_files .
#pragma once

#include <stdint.h>

#include <vector>

struct TestFile {
    const char* pszPath;  // from the project's root
    std::vector<uint8_t> (*make)();
};

// Every committed test file, in path order.
const std::vector<TestFile>& CommittedTestFiles();

// The picture of the deferred-clear file encoded the usual way (a clear
// code whenever the table is full).
std::vector<uint8_t> UsualClearGif();

// The picture of the refused-first-code file without the refused code.
std::vector<uint8_t> WithoutRefusedCodeGif();
