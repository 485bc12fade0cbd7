// One picture from a local file: `tarnwick-capture --buffer --frames 1 FILE first.bmp` beside
// `ffmpeg -i FILE -frames:v 1 out.bmp`, on Windows Media Video 8 files with WMA sound that the
// ffmpeg command makes (10 s at 30 fps, at 640 x 480, 1280 x 720 and 1920 x 1080). Both open the
// file, decode its first key picture and write it as a 24-bit BMP file.
// Every run is a process of its own, timed from the outside, its CPU time and peak memory read
// from wait4. Runs alternate, each system first in every other round; the first round is a
// warm-up whose times are dropped, after which both read the clip from the page cache alike.
// After every run its picture is checked (a BMP file of the clip's size) and deleted.
//
//   first_picture_bench [--runs N] [--folder DIR]
//
// DIR (default: first-picture in the working folder) takes the clips and the pictures.

#include "bench/support/BenchClip.h"
#include "bench/support/TimedProcess.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Workload {
    const char* name;
    int width;
    int height;
};

const Workload kWorkloads[] = {
    {"640x480", 640, 480}, {"1280x720", 1280, 720}, {"1920x1080", 1920, 1080}};
constexpr int kFrameRate = 30;
constexpr int kSeconds = 10;

struct System {
    const char* name;
    std::vector<std::string> (*command)(const std::string& clip, const std::string& picture);
};

std::vector<std::string> Command(const std::string& clip, const std::string& picture)
{
    return {TARNWICK_CAPTURE_PROGRAM, "--buffer", "--frames", "1", "--quiet", clip, picture};
}

std::vector<std::string> Ffmpeg(const std::string& clip, const std::string& picture)
{
    return {"ffmpeg", "-nostdin", "-loglevel", "error", "-y",
            "-i",     clip,       "-frames:v", "1",     picture};
}

const System kSystems[] = {{"command", Command}, {"ffmpeg", Ffmpeg}};

std::string MakeClip(const fs::path& folder, const Workload& w)
{
    ClipShape shape;
    shape.videoCodec = "wmv2";
    shape.width = w.width;
    shape.height = w.height;
    shape.frameRate = kFrameRate;
    shape.frames = kFrameRate * kSeconds;
    shape.audio = true;
    return BenchClip(folder.string(), std::string("wmv8_wma_") + w.name + "_30fps_10s.asf", shape);
}

// A 24-bit BMP file of width x height: its signature and its size.
bool IsPicture(const fs::path& path, const Workload& w)
{
    std::ifstream in(path, std::ios::binary);
    char signature[2] = {};
    in.read(signature, 2);
    const long long stride = (static_cast<long long>(w.width) * 3 + 3) & ~3LL;
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return in && signature[0] == 'B' && signature[1] == 'M' && !error &&
           static_cast<long long>(size) == 54 + stride * w.height;
}

struct Samples {
    std::vector<double> seconds, cpu, peaks;
};

} // namespace

int main(int argc, char** argv)
{
    int runs = 11;
    fs::path folder = "first-picture";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--folder") == 0)
            folder = argv[i + 1];
    }
    fs::create_directories(folder);
    const fs::path errors = folder / "errors.txt";

    std::printf("| workload | system | median s | min s | max s | / ffmpeg | cpu s | peak MB |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|\n");
    for (const Workload& w : kWorkloads) {
        const std::string clip = MakeClip(folder, w);
        std::map<std::string, Samples> samples;
        for (int round = 0; round <= runs; ++round) {
            for (size_t k = 0; k < std::size(kSystems); ++k) {
                const System& system = kSystems[(k + static_cast<size_t>(round)) % 2];
                const fs::path picture = folder / (std::string(system.name) + ".bmp");
                TimedRun run =
                    RunTimed(system.command(clip, picture.string()), {}, errors.string());
                if (!run.ok || !IsPicture(picture, w)) {
                    std::ifstream log(errors);
                    std::fprintf(stderr, "%s on %s failed:\n%s\n", system.name, w.name,
                                 std::string(std::istreambuf_iterator<char>(log), {}).c_str());
                    return 1;
                }
                fs::remove(picture);
                sync();
                if (round == 0)
                    continue;
                Samples& s = samples[system.name];
                s.seconds.push_back(run.seconds);
                s.cpu.push_back(run.cpuSeconds);
                s.peaks.push_back(run.peakMegabytes);
            }
        }
        const double ffmpeg = Median(samples["ffmpeg"].seconds);
        for (const System& system : kSystems) {
            const Samples& s = samples[system.name];
            const double median = Median(s.seconds);
            std::printf("| %s | %s | %.3f | %.3f | %.3f | %.2f | %.3f | %.1f |\n", w.name,
                        system.name, median, Min(s.seconds), Max(s.seconds), median / ffmpeg,
                        Median(s.cpu), Max(s.peaks));
        }
        std::fflush(stdout);
    }
    fs::remove(errors);
    return 0;
}
