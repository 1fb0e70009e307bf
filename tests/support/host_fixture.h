// A test fixture over the stand-in host: every test starts with the host's
// test control reset and a fresh scratch folder, and ends by checking that
// nothing is still held (blocks, locks, open files, temporary files) and
// that the host saw no misuse.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "giffilter/velmora/velmora_control.h"

class HostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A path in this test's scratch folder (removed after the test).
    std::string Path(const std::string& sName) const;
    // Writes bytes to a scratch file and returns its path.
    std::string WriteScratch(const std::string& sName, const std::vector<uint8_t>& bytes) const;

    std::string m_sDir;
};

// Fails the current test, with a listing, when the host still holds
// anything or saw misuse. HostTest calls it in TearDown; sweeps call it
// after each run.
::testing::AssertionResult NothingHeld();
