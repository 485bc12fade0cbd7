// tarnwick-capture on real files made by Windows encoders, read from ../shared/fixtures/real/
// beside the source tree (each skipped where it is absent): every picture, their count and
// the last picture are those of the ffmpeg command's one-thread decode, with and without --buffer,
// on all cores and on one.

#include "tests/command/CommandRun.h"

#include "tests/support/PictureFile.h"
#include "tests/support/RealFixtures.h"
#include "tests/support/ReferenceDecode.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A real file in the folder, and its pictures' size.
struct RealFile {
    const char* name;
    int width;
    int height;
};

const RealFile kRealFiles[] = {
    // WMV8, deblocked: its key pictures are deblocked after what the P pictures before them
    // skipped.
    {"timecode-long.wmv", 208, 160},
    // Windows Media Screen 9 (MSS2), decoded as one stream.
    {"timecode-short-screen.wmv", 720, 480},
    // WMV9 Main from Windows Movie Maker: the codec conceals six P pictures of whole data.
    {"xbox.wmv", 320, 240},
};

enum class Cores { All, One };

struct RealCase {
    RealFile file;
    Cores cores;
};

std::ostream& operator<<(std::ostream& out, const RealCase& c)
{
    return out << c.file.name << (c.cores == Cores::All ? " on all cores" : " on one core");
}

// The file's pictures as the ffmpeg command decodes them, once for all the cases of the file.
const std::vector<std::vector<BYTE>>& Reference(const RealFile& file, const std::string& path)
{
    static std::map<std::string, std::vector<std::vector<BYTE>>> decoded;
    auto found = decoded.find(file.name);
    if (found != decoded.end())
        return found->second;
    // The decode is written beside its input: a link in a folder of the test's.
    TempDir dir;
    const std::string link = dir.File(file.name);
    std::filesystem::create_symlink(path, link);
    std::vector<std::vector<BYTE>> frames;
    std::string error;
    EXPECT_TRUE(DecodeWithFfmpeg(link, file.width, file.height, &frames, &error)) << error;
    return decoded[file.name] = std::move(frames);
}

// Runs the program with the arguments in folder, on the cores the case says.
CommandResult RunOn(Cores cores, const std::vector<std::string>& arguments,
                    const std::string& folder)
{
    cpu_set_t before;
    CPU_ZERO(&before);
    sched_getaffinity(0, sizeof before, &before);
    if (cores == Cores::One) {
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &before)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    }
    CommandResult run = RunCommand(arguments, folder);
    sched_setaffinity(0, sizeof before, &before);
    return run;
}

// The pictures that differ from the reference, as "N (first at byte B)" lines of the first few.
std::string Differences(const std::vector<Picture>& pictures,
                        const std::vector<std::vector<BYTE>>& reference)
{
    std::string text;
    int shown = 0;
    for (size_t i = 0; i < pictures.size() && i < reference.size(); ++i) {
        if (pictures[i].pixels == reference[i])
            continue;
        size_t at = 0;
        while (at < pictures[i].pixels.size() && at < reference[i].size() &&
               pictures[i].pixels[at] == reference[i][at])
            ++at;
        if (shown++ < 5)
            text += "picture " + std::to_string(i + 1) + " (first at byte " + std::to_string(at) +
                    ")\n";
    }
    if (shown > 5)
        text += std::to_string(shown) + " pictures in all\n";
    return text;
}

class RealFiles : public testing::TestWithParam<RealCase> {
protected:
    TempDir m_dir;
};

TEST_P(RealFiles, EveryPictureAndTheLastAreTheReferenceDecodes)
{
    const RealCase& c = GetParam();
    const std::string path = RealFixture(c.file.name);
    if (path.empty())
        GTEST_SKIP() << c.file.name << " is not in ../shared/fixtures/real/ beside the source tree";
    const std::vector<std::vector<BYTE>>& reference = Reference(c.file, path);
    ASSERT_FALSE(reference.empty());

    std::filesystem::create_directory(m_dir.File("frames"));
    CommandResult run = RunOn(c.cores, {"--quiet", path, "frames/f%05d.bmp"}, m_dir.Path());
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<Picture> pictures;
    for (size_t i = 1; i <= reference.size() + 1; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frames/f%05zu.bmp", i);
        if (!std::filesystem::exists(m_dir.File(name)))
            break;
        pictures.push_back(ReadPicture(m_dir.File(name)));
        EXPECT_EQ(pictures.back().infoHeader.biWidth, c.file.width) << name;
        EXPECT_EQ(pictures.back().infoHeader.biHeight, c.file.height) << name;
    }
    EXPECT_EQ(pictures.size(), reference.size()) << "pictures written";
    EXPECT_EQ(Differences(pictures, reference), "");

    CommandResult buffer = RunOn(c.cores, {"--quiet", "--buffer", path, "last.bmp"}, m_dir.Path());
    ASSERT_TRUE(buffer.exited) << buffer.err;
    EXPECT_EQ(buffer.status, 0) << buffer.err;
    const Picture last = ReadPicture(m_dir.File("last.bmp"));
    EXPECT_TRUE(last.pixels == reference.back()) << "the last picture, with --buffer";
}

std::vector<RealCase> RealCases()
{
    std::vector<RealCase> cases;
    for (const RealFile& file : kRealFiles) {
        cases.push_back(RealCase{file, Cores::All});
        cases.push_back(RealCase{file, Cores::One});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, RealFiles, testing::ValuesIn(RealCases()),
                         [](const testing::TestParamInfo<RealCase>& info) {
                             std::string name;
                             for (const char* at = info.param.file.name; *at != '\0'; ++at)
                                 name += std::isalnum(static_cast<unsigned char>(*at)) ? *at : '_';
                             return name +
                                    (info.param.cores == Cores::All ? "_AllCores" : "_OneCore");
                         });

} // namespace
