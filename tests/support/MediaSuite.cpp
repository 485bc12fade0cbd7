/*
 * Shares one generated clip among a suite's tests and checks that each test leaves as many
 * platform objects alive as it found. MakeSuiteClip has to run before any path is asked for: paths
 * come from s_folder, which is null before it and after the suite's tear-down.
 */
#include "tests/support/MediaSuite.h"

#include "platform/com/ComObject.h"
#include "platform/com/ComRuntime.h"
#include "tests/support/AsfFixture.h"

std::unique_ptr<TempDir> MediaSuite::s_folder;

void MediaSuite::MakeSuiteClip(int frames)
{
    s_folder = std::make_unique<TempDir>();
    ClipShape shape;
    shape.width = 176;
    shape.height = 144;
    shape.frames = frames;
    shape.audio = true;
    std::string error;
    ASSERT_TRUE(MakeAsfFile(Clip(), shape, &error)) << error;
}

void MediaSuite::TearDownTestSuite() { s_folder.reset(); }

std::string MediaSuite::Clip() { return SuiteFile("clip.asf"); }

std::string MediaSuite::SuiteFile(const std::string& name) { return s_folder->File(name); }

void MediaSuite::SetUp()
{
    CoInitialize(nullptr);
    m_alive = PlatformObjectsAlive();
}

void MediaSuite::TearDown() { EXPECT_EQ(PlatformObjectsAlive(), m_alive) << "objects left alive"; }
