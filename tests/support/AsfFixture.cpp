#include "tests/support/AsfFixture.h"

#include "tests/support/Program.h"

#include <cstdio>

bool RunFfmpeg(const std::vector<std::string>& arguments, std::string* error)
{
    std::vector<std::string> command = {"ffmpeg",    "-nostdin", "-hide_banner",
                                        "-loglevel", "error",    "-y"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::string output;
    const int status = RunProgram(command, &output);
    if (status == 0)
        return true;
    if (error)
        *error = "ffmpeg failed (" + std::to_string(status) + "): " + output;
    return false;
}

bool MakeAsfFile(const std::string& path, const ClipShape& shape, std::string* error)
{
    const std::string video = "testsrc2=size=" + std::to_string(shape.width) + "x" +
                              std::to_string(shape.height) +
                              ":rate=" + std::to_string(shape.frameRate);
    std::vector<std::string> arguments = {"-f", "lavfi", "-i", video};
    if (shape.audio) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f",
                      static_cast<double>(shape.frames) / shape.frameRate);
        arguments.insert(arguments.end(),
                         {"-f", "lavfi", "-i",
                          std::string("sine=frequency=440:sample_rate=22050:duration=") + seconds,
                          "-c:a", "wmav2"});
    }
    if (shape.audio && shape.audioFirst)
        arguments.insert(arguments.end(), {"-map", "1:a", "-map", "0:v"});
    arguments.insert(arguments.end(),
                     {"-frames:v", std::to_string(shape.frames), "-c:v", shape.videoCodec});
    if (shape.keyInterval > 0)
        arguments.insert(arguments.end(), {"-g", std::to_string(shape.keyInterval)});
    if (shape.deblocked)
        arguments.insert(arguments.end(), {"-flags", "+loop"});
    arguments.insert(arguments.end(), {"-f", "asf", path});
    return RunFfmpeg(arguments, error);
}

ClipShape SmallClip(int frames, bool audio)
{
    ClipShape shape;
    shape.width = 160;
    shape.height = 120;
    shape.frames = frames;
    shape.audio = audio;
    return shape;
}

bool MakeSoundOnlyAsfFile(const std::string& path, std::string* error)
{
    return RunFfmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "wmav2", "-f", "asf", path},
                     error);
}

bool MakeMp4File(const std::string& path, std::string* error)
{
    // No -f precedes the output, so ffmpeg picks the container from the extension: path must end
    // in one that means MP4.
    return RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-frames:v", "5", path},
                     error);
}
