// ClipFolder: the source suites' fixture: a temporary folder holding clip.asf, the small clip
// (video only, 25 frames), made before each test.
#pragma once

#include "tests/support/AsfFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

class ClipFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(MakeAsfFile(clip, SmallClip(25, false), &error)) << error;
    }

    TempDir folder;
    const std::string clip = folder.File("clip.asf");
};
