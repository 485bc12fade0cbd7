// The speed of a callback-mode capture, measured on the shipped command and on the system's own
// capture procedure (CTarnwickDlg::CaptureImage on the real media graph) beside what the ffmpeg
// command needs for the same work. Five Windows Media Video 8 files with WMA audio, made by the
// ffmpeg command (the fifth as the first with one key picture every 250 frames); on each, these
// systems:
//   command        the shipped tarnwick-capture, every frame to a numbered bitmap file (it keeps
//                  no pause, so its whole life is timed);
//   capture        the capture procedure in a process of this program, the same work;
//   capture 1 str  the same with the video decoded as one stream (no key-picture intervals
//                  decoded side by side), for what those bring;
//   ffmpeg bmp     ffmpeg -i clip -fps_mode passthrough -f image2 -c:v bmp, the same frames to
//                  bitmap files (passthrough: one file per decoded frame, none repeated);
//   ffmpeg bmp t1  the same with -threads 1 (decoder and encoder);
//   decode t1      the video decoded on one thread and thrown away, timed inside the process
//                  (libavcodec, thread_count 1; process start-up left out);
//   ffmpeg dec t1  ffmpeg -threads 1 -i clip -an -fps_mode passthrough -f null -: the same with
//                  the ffmpeg command's start-up;
//   write only     the same number of files of the same size written from memory;
//   command png    tarnwick-capture writing PNG files (frame%d.png), beside
//   ffmpeg png     ffmpeg -i clip -fps_mode passthrough f%05d.png;
//   command jpeg   tarnwick-capture writing JPEG files at its default quality, beside
//   ffmpeg jpeg    ffmpeg -i clip -fps_mode passthrough -q:v 2 f%05d.jpg.
// For the PNG and JPEG rows "/same" is the time over the ffmpeg row of the same format, "MB out"
// the size of the files written and "size/same" that over the ffmpeg row's.
// Each system runs on all the cores this program may use, on 2 and on 1 (the last cores of its
// affinity mask, set in the child before it starts).
// Every run is a process of its own, timed from the outside (decode t1 from the inside), its peak
// memory and CPU time read from wait4. Runs alternate: each round starts with the next system in
// turn, and the first round is a warm-up whose times are dropped. Before every timed run the same
// amount of data is written to the disk and deleted once (the machine hands freed memory back to
// its host, and the first write into it is slow); after it the outputs are deleted and the disk
// synced. The capture procedure runs with a wait pump that, like the command's, keeps no pause:
// its 1000 ms pause is left out.
//
//   capture_speed_bench [--runs N] [--folder DIR] [--only WORKLOAD] [--cores all,2,1]
//                       [--systems NAME,NAME...]
//
// DIR (default: capture-speed in the working folder) takes the clips and the outputs; keep it on
// a disk, not on a tmpfs. A system is a row of the table in main: a name, the command line for a
// clip and an output folder, the number of files it must leave and how its time is read.

#include "app/TarnwickDlg.h"
#include "bench/capture/DecodeAlone.h"
#include "bench/support/BenchClip.h"
#include "bench/support/TimedProcess.h"
#include "platform/directshow/filters/VideoDecoder.h"
#include "platform/mfc/MessageBox.h"
#include "platform/win32/WaitPump.h"
#include "tests/support/AsfFixture.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Workload {
    const char* name;
    int width;
    int height;
    int frameRate;
    int seconds;
    int keyInterval; // 0: the encoder's default (a key picture every 12 frames)

    int Frames() const { return frameRate * seconds; }
    long long FileBytes() const
    {
        const long long stride = (static_cast<long long>(width) * 3 + 3) & ~3LL;
        return 54 + stride * height;
    }
};

const Workload kWorkloads[] = {
    {"640x480", 640, 480, 30, 30, 0},       {"1280x720", 1280, 720, 30, 10, 0},
    {"320x240", 320, 240, 25, 120, 0},      {"1920x1080", 1920, 1080, 30, 10, 0},
    {"640x480g250", 640, 480, 30, 30, 250},
};

std::string LoadAverage()
{
    std::ifstream load("/proc/loadavg");
    std::string text;
    std::getline(load, text);
    return text;
}

// ---- The children -------------------------------------------------------------------------

// The capture procedure's pump: like the command's, it keeps no pause, so the procedure's 1000 ms
// pause is left out and its whole life timed.
class NoPause final : public IWaitPump {
public:
    bool Pump(DWORD, LONG) override { return false; }
    bool KeepsPauses() override { return false; }
};

int PrintBox(LPCSTR text, LPCSTR details, UINT)
{
    std::fprintf(stderr, "box: %s %s\n", text, details != nullptr ? details : "");
    return IDOK;
}

// A child's report: "<ok> <inner seconds, or -1 when timed from outside>".
void WriteReport(const char* report, bool ok, double innerSeconds)
{
    std::ofstream(report) << (ok ? 1 : 0) << " " << innerSeconds << "\n";
}

// Child: one callback-mode capture of clip into pattern.
// With oneStream, the decoder decodes as one stream whatever the cores.
int CaptureChild(const char* clip, const char* pattern, const char* report, bool oneStream)
{
    AfxSetMessageBoxPresenter(PrintBox);
    if (oneStream)
        CVideoDecoder::SetIntervalThreadsForTesting(1);
    NoPause pump;
    SetWaitPump(&pump);
    BOOL result = FALSE;
    {
        CTarnwickDlg dlg;
        dlg.m_strURL = clip;
        dlg.m_bUseCallback = TRUE;
        dlg.m_grabberCallback.m_fileNamePattern = pattern;
        result = dlg.CaptureImage();
    }
    SetWaitPump(nullptr);
    WriteReport(report, result != FALSE, -1);
    return result ? 0 : 1;
}

// Child: the clip's video decoded on one thread, timed inside.
int DecodeChild(const char* clip, const char* report)
{
    const DecodeAloneResult result = DecodeAlone(clip);
    if (!result.ok)
        std::fprintf(stderr, "decode t1: %s\n", result.error.c_str());
    WriteReport(report, result.ok, result.seconds);
    return result.ok ? 0 : 1;
}

// Child: count files of bytes each, written as the sink writes them (create, write, close).
int WriteChild(const char* folder, int count, long long bytes)
{
    std::vector<char> data(static_cast<size_t>(bytes));
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    for (int i = 1; i <= count; ++i) {
        const std::string name = std::string(folder) + "/frame" + std::to_string(i) + ".bmp";
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return 1;
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = write(fd, data.data() + done, data.size() - done);
            if (n <= 0)
                return 1;
            done += static_cast<size_t>(n);
        }
        close(fd);
    }
    return 0;
}

// ---- The parent ---------------------------------------------------------------------------

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t CountFiles(const fs::path& folder)
{
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        count += entry.is_regular_file() ? 1 : 0;
    return count;
}

long long FolderBytes(const fs::path& folder)
{
    long long bytes = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        bytes += entry.is_regular_file() ? static_cast<long long>(entry.file_size()) : 0;
    return bytes;
}

void SyncedRemove(const fs::path& path)
{
    std::error_code ignored;
    fs::remove_all(path, ignored);
    sync();
}

// Writes and deletes bytes once, so that the timed run writes into memory the machine already has.
void PrewriteDisk(const fs::path& folder, long long bytes)
{
    const fs::path file = folder / "prewrite.bin";
    std::vector<char> chunk(8 << 20, 1);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        for (long long left = bytes; left > 0;) {
            ssize_t n = write(fd, chunk.data(),
                              static_cast<size_t>(std::min<long long>(left, chunk.size())));
            if (n <= 0)
                break;
            left -= n;
        }
        close(fd);
    }
    SyncedRemove(file);
}

std::string MakeClip(const fs::path& folder, const Workload& w)
{
    ClipShape shape;
    shape.videoCodec = "wmv2";
    shape.width = w.width;
    shape.height = w.height;
    shape.frameRate = w.frameRate;
    shape.frames = w.Frames();
    shape.audio = true;
    shape.keyInterval = w.keyInterval;
    return BenchClip(folder.string(),
                     std::string("wmv8_wma_") + w.name + "_" + std::to_string(w.frameRate) +
                         "fps_" + std::to_string(w.seconds) + "s.asf",
                     shape);
}

// What a system's command line is made from.
struct Job {
    std::string clip;
    fs::path out; // an empty folder for the outputs
    std::string report;
    std::string errors; // the child's standard error, shown when it fails
    const Workload* workload;
};

enum class Timing {
    Outside, // the child's whole life
    Inside, // the time the child reports
};

struct System {
    const char* name;
    std::function<std::vector<std::string>(const Job&)> command;
    bool writesFrames; // leaves one file per frame in the output folder
    Timing timing;
    // The ffmpeg system that writes the same kind of file, for the ratios of time and size.
    const char* sameFormat = nullptr;
    // The child writes a report: whether it succeeded, and its time when timed inside.
    bool reports = false;
};

struct Samples {
    std::vector<double> seconds, cpu, peaks, megabytes;
};

std::vector<int> AllowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            cpus.push_back(cpu);
    return cpus;
}

// "a,b c" as the names "a" and "b c".
std::vector<std::string> ParseNames(const std::string& text)
{
    std::vector<std::string> names;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        names.push_back(item);
    return names;
}

// "all,2,1" as core counts, 0 standing for all.
std::vector<int> ParseCores(const std::string& text)
{
    std::vector<int> counts;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        counts.push_back(item == "all" ? 0 : std::max(1, std::atoi(item.c_str())));
    return counts;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--capture-child") == 0)
        return CaptureChild(argv[2], argv[3], argv[4], false);
    if (argc == 5 && std::strcmp(argv[1], "--one-stream-child") == 0)
        return CaptureChild(argv[2], argv[3], argv[4], true);
    if (argc == 4 && std::strcmp(argv[1], "--decode-child") == 0)
        return DecodeChild(argv[2], argv[3]);
    if (argc == 5 && std::strcmp(argv[1], "--write-child") == 0)
        return WriteChild(argv[2], std::atoi(argv[3]), std::atoll(argv[4]));

    int runs = 5;
    fs::path folder = fs::current_path() / "capture-speed";
    std::string only;
    std::vector<int> coreCounts = {0, 2, 1};
    std::vector<std::string> chosen;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--folder") == 0)
            folder = fs::absolute(argv[i + 1]);
        else if (std::strcmp(argv[i], "--only") == 0)
            only = argv[i + 1];
        else if (std::strcmp(argv[i], "--cores") == 0)
            coreCounts = ParseCores(argv[i + 1]);
        else if (std::strcmp(argv[i], "--systems") == 0)
            chosen = ParseNames(argv[i + 1]);
    }
    fs::create_directories(folder);
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::vector<int> allowed = AllowedCpus();
    const std::vector<std::string> ffmpeg = {"ffmpeg",    "-nostdin", "-hide_banner",
                                             "-loglevel", "error",    "-y"};
    auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    auto bmpPattern = [](const Job& job) { return (job.out / "frame%d.bmp").string(); };
    auto command = [](const Job& job, const char* pattern) {
        return std::vector<std::string>{TARNWICK_CAPTURE_PROGRAM, "--quiet", job.clip,
                                        (job.out / pattern).string()};
    };

    std::vector<System> systems = {
        {"command", [&](const Job& job) { return command(job, "frame%d.bmp"); }, true,
         Timing::Outside},
        {"capture",
         [&](const Job& job) {
             return std::vector<std::string>{self, "--capture-child", job.clip, bmpPattern(job),
                                             job.report};
         },
         true, Timing::Outside, nullptr, true},
        {"capture 1 str",
         [&](const Job& job) {
             return std::vector<std::string>{self, "--one-stream-child", job.clip, bmpPattern(job),
                                             job.report};
         },
         true, Timing::Outside, nullptr, true},
        {"ffmpeg bmp",
         [&](const Job& job) {
             return plus(ffmpeg, {"-i", job.clip, "-fps_mode", "passthrough", "-f", "image2",
                                  "-c:v", "bmp", bmpPattern(job)});
         },
         true, Timing::Outside},
        {"ffmpeg bmp t1",
         [&](const Job& job) {
             return plus(ffmpeg, {"-threads", "1", "-i", job.clip, "-threads", "1", "-fps_mode",
                                  "passthrough", "-f", "image2", "-c:v", "bmp", bmpPattern(job)});
         },
         true, Timing::Outside},
        {"decode t1",
         [&](const Job& job) {
             return std::vector<std::string>{self, "--decode-child", job.clip, job.report};
         },
         false, Timing::Inside, nullptr, true},
        {"ffmpeg dec t1",
         [&](const Job& job) {
             return plus(ffmpeg, {"-threads", "1", "-i", job.clip, "-an", "-fps_mode",
                                  "passthrough", "-f", "null", "-"});
         },
         false, Timing::Outside},
        {"write only",
         [&](const Job& job) {
             return std::vector<std::string>{self, "--write-child", job.out.string(),
                                             std::to_string(job.workload->Frames()),
                                             std::to_string(job.workload->FileBytes())};
         },
         true, Timing::Outside},
        {"command png", [&](const Job& job) { return command(job, "frame%d.png"); }, true,
         Timing::Outside, "ffmpeg png"},
        {"ffmpeg png",
         [&](const Job& job) {
             return plus(ffmpeg, {"-i", job.clip, "-fps_mode", "passthrough",
                                  (job.out / "f%05d.png").string()});
         },
         true, Timing::Outside, "ffmpeg png"},
        {"command jpeg", [&](const Job& job) { return command(job, "frame%d.jpg"); }, true,
         Timing::Outside, "ffmpeg jpeg"},
        {"ffmpeg jpeg",
         [&](const Job& job) {
             return plus(ffmpeg, {"-i", job.clip, "-fps_mode", "passthrough", "-q:v", "2",
                                  (job.out / "f%05d.jpg").string()});
         },
         true, Timing::Outside, "ffmpeg jpeg"},
    };
    if (!chosen.empty()) {
        std::erase_if(systems, [&](const System& system) {
            return std::find(chosen.begin(), chosen.end(), system.name) == chosen.end();
        });
    }

    std::printf("capture speed, %d alternated runs per system after a warm-up round; median and "
                "minimum in seconds\n",
                runs);
    std::printf("folder %s, %zu cores allowed\n", folder.c_str(), allowed.size());
    std::printf("load average at start: %s\n\n", LoadAverage().c_str());
    std::printf("%-12s %5s %-13s %7s %7s %7s %7s %7s %7s %7s %7s %7s %9s\n", "workload", "cores",
                "system", "median", "min", "/ffmpeg", "/ff t1", "/decode", "cpu s", "peakMB",
                "/same", "MB out", "size/same");

    for (const Workload& w : kWorkloads) {
        if (!only.empty() && only != w.name)
            continue;
        Job job{MakeClip(folder, w), folder / "out", (folder / "report.txt").string(),
                (folder / "errors.txt").string(), &w};
        const long long bytes = w.FileBytes() * w.Frames();

        for (int coreCount : coreCounts) {
            std::vector<int> cpus;
            if (coreCount > 0 && static_cast<size_t>(coreCount) < allowed.size())
                cpus.assign(allowed.end() - coreCount, allowed.end());
            std::map<std::string, Samples> samples;
            for (int round = 0; round <= runs; ++round) {
                for (size_t k = 0; k < systems.size(); ++k) {
                    const System& system =
                        systems[(static_cast<size_t>(round) + k) % systems.size()];
                    SyncedRemove(job.out);
                    fs::create_directories(job.out);
                    PrewriteDisk(folder, bytes);
                    fs::remove(job.report);
                    TimedRun run = RunTimed(system.command(job), cpus, job.errors);
                    const size_t files = CountFiles(job.out);
                    double inner = -1;
                    if (system.reports) {
                        std::ifstream in(job.report);
                        int ok = 0;
                        in >> ok >> inner;
                        run.ok = run.ok && ok == 1;
                    }
                    if (!run.ok ||
                        (system.writesFrames && files != static_cast<size_t>(w.Frames()))) {
                        std::fprintf(stderr, "%s on %s failed (%zu files of %d):\n%s", system.name,
                                     w.name, files, w.Frames(), ReadText(job.errors).c_str());
                        return 1;
                    }
                    if (round == 0)
                        continue;
                    Samples& s = samples[system.name];
                    s.seconds.push_back(system.timing == Timing::Inside ? inner : run.seconds);
                    s.cpu.push_back(run.cpuSeconds);
                    s.peaks.push_back(run.peakMegabytes);
                    s.megabytes.push_back(static_cast<double>(FolderBytes(job.out)) / 1e6);
                }
            }
            SyncedRemove(job.out);

            const double ffmpegMedian = Median(samples["ffmpeg bmp"].seconds);
            const double ffmpegT1Median = Median(samples["ffmpeg bmp t1"].seconds);
            const double decodeMedian = Median(samples["decode t1"].seconds);
            const std::string cores = coreCount == 0 ? "all" : std::to_string(coreCount);
            for (const System& system : systems) {
                const Samples& s = samples[system.name];
                const double median = Median(s.seconds);
                std::printf("%-12s %5s %-13s %7.3f %7.3f %7.2f %7.2f %7.2f %7.2f %7.1f", w.name,
                            cores.c_str(), system.name, median, Min(s.seconds),
                            median / ffmpegMedian, median / ffmpegT1Median, median / decodeMedian,
                            Median(s.cpu), Max(s.peaks));
                if (system.sameFormat != nullptr) {
                    const Samples& same = samples[system.sameFormat];
                    std::printf(" %7.2f %7.1f %9.2f", median / Median(same.seconds),
                                Median(s.megabytes), Median(s.megabytes) / Median(same.megabytes));
                }
                std::printf("\n");
            }
            std::printf("%-12s %5s %d frames, %.1f MB of frame files; load average %s\n\n", w.name,
                        cores.c_str(), w.Frames(), static_cast<double>(bytes) / 1e6,
                        LoadAverage().c_str());
            std::fflush(stdout);
        }
    }
    std::printf("load average at the end: %s\n", LoadAverage().c_str());
    return 0;
}
