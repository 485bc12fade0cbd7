// MediaSuite: the fixture of the media graph suites: one folder for the suite holding clip.asf, a
// 176 x 144 clip with sound of the suite's length, made once before its first test; COM ready for
// each test; and no platform object left alive by any test.
#pragma once

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

class MediaSuite : public testing::Test {
protected:
    // From a suite's SetUpTestSuite: makes the folder and a clip of that many frames in it.
    static void MakeSuiteClip(int frames);
    static void TearDownTestSuite();
    // The suite's clip, and other files in its folder.
    static std::string Clip();
    static std::string SuiteFile(const std::string& name);

    void SetUp() override;
    void TearDown() override;

private:
    static std::unique_ptr<TempDir> s_folder;
    long m_alive = 0;
};
