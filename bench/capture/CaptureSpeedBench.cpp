// The speed of a callback-mode capture, measured on the system's own capture procedure
// (CTarnwickDlg::CaptureImage on the real media graph) beside what the ffmpeg command needs for
// the same work. Four Windows Media Video 8 files with WMA audio, made by the ffmpeg command; on
// each, five systems:
//   capture        the capture procedure, every frame to a numbered bitmap file;
//   ffmpeg bmp     ffmpeg -i clip -fps_mode passthrough -f image2 -c:v bmp, the same frames to
//                  bitmap files (passthrough: one file per decoded frame, none repeated);
//   ffmpeg bmp t1  the same with -threads 1 (decoder and encoder);
//   decode only    ffmpeg -i clip -an -fps_mode passthrough -f null -, the video decoded and
//                  thrown away;
//   write only     the same number of files of the same size written from memory.
// Every run is a process of its own (this program started again, or ffmpeg), timed from the
// outside, its peak memory read from wait4. Runs alternate: each round starts with the next system
// in turn. Before every timed run the same amount of data is written to the disk and deleted once
// (the machine hands freed memory back to its host, and the first write into it is slow); after
// it the outputs are deleted and the disk synced. The capture procedure's 1000 ms pause is timed
// on its own through the wait pump that the pause calls, subtracted from the capture's time and
// printed beside it.
//
//   capture_speed_bench [--runs N] [--folder DIR] [--only NAME]
//
// DIR (default: capture-speed in the working folder) takes the clips and the outputs; keep it on
// a disk, not on a tmpfs.

#include "app/TarnwickDlg.h"
#include "platform/mfc/MessageBox.h"
#include "platform/win32/WaitPump.h"
#include "tests/support/AsfFixture.h"

#include <fcntl.h>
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

    int Frames() const { return frameRate * seconds; }
    long long FileBytes() const
    {
        const long long stride = (static_cast<long long>(width) * 3 + 3) & ~3LL;
        return 54 + stride * height;
    }
};

const Workload kWorkloads[] = {
    {"640x480", 640, 480, 30, 30},
    {"1280x720", 1280, 720, 30, 10},
    {"320x240", 320, 240, 25, 120},
    {"1920x1080", 1920, 1080, 30, 10},
};

// ---- The children -------------------------------------------------------------------------

// Times the capture procedure's pause: the pause pumps about every millisecond with no frame
// count, so the last unbroken run of such calls spans it (to within a millisecond).
class PauseClock final : public IWaitPump {
public:
    bool Pump(DWORD, LONG framesReceived) override
    {
        const Clock::time_point now = Clock::now();
        if (framesReceived >= 0) {
            m_first = m_last = Clock::time_point{};
            return false;
        }
        if (m_last == Clock::time_point{} || now - m_last > std::chrono::milliseconds(25))
            m_first = now;
        m_last = now;
        return false;
    }
    double Seconds() const
    {
        return m_first == Clock::time_point{}
                   ? 0
                   : std::chrono::duration<double>(m_last - m_first).count();
    }

private:
    Clock::time_point m_first{};
    Clock::time_point m_last{};
};

int PrintBox(LPCSTR text, LPCSTR details, UINT)
{
    std::fprintf(stderr, "box: %s %s\n", text, details != nullptr ? details : "");
    return IDOK;
}

// Child: one callback-mode capture of clip into pattern; writes "<result> <pause seconds>" to
// report.
int CaptureChild(const char* clip, const char* pattern, const char* report)
{
    AfxSetMessageBoxPresenter(PrintBox);
    PauseClock pause;
    SetWaitPump(&pause);
    BOOL result = FALSE;
    {
        CTarnwickDlg dlg;
        dlg.m_strURL = clip;
        dlg.m_bUseCallback = TRUE;
        dlg.m_grabberCallback.m_fileNamePattern = pattern;
        result = dlg.CaptureImage();
    }
    SetWaitPump(nullptr);
    std::ofstream(report) << (result ? 1 : 0) << " " << pause.Seconds() << "\n";
    return result ? 0 : 1;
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

struct Run {
    double seconds = 0;
    double pauseSeconds = 0;
    double peakMegabytes = 0;
    bool ok = false;
};

Run Spawn(const std::vector<std::string>& command)
{
    std::vector<char*> argv;
    for (const std::string& argument : command)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    Run run;
    const Clock::time_point start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.peakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

size_t CountFiles(const fs::path& folder)
{
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        count += entry.is_regular_file() ? 1 : 0;
    return count;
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
    const fs::path clip =
        folder / (std::string("wmv8_wma_") + w.name + "_" + std::to_string(w.frameRate) + "fps_" +
                  std::to_string(w.seconds) + "s.asf");
    if (fs::exists(clip))
        return clip.string();
    ClipShape shape;
    shape.videoCodec = "wmv2";
    shape.width = w.width;
    shape.height = w.height;
    shape.frameRate = w.frameRate;
    shape.frames = w.Frames();
    shape.audio = true;
    const fs::path partial = folder / "partial.asf";
    std::string error;
    if (!MakeAsfFile(partial.string(), shape, &error)) {
        std::fprintf(stderr, "cannot make %s: %s\n", clip.c_str(), error.c_str());
        std::exit(2);
    }
    fs::rename(partial, clip);
    return clip.string();
}

struct System {
    const char* name;
    // The command for the clip, writing into out.
    std::function<std::vector<std::string>(const std::string& clip, const std::string& out)>
        command;
    bool writesFrames;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Min(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--capture-child") == 0)
        return CaptureChild(argv[2], argv[3], argv[4]);
    if (argc == 5 && std::strcmp(argv[1], "--write-child") == 0)
        return WriteChild(argv[2], std::atoi(argv[3]), std::atoll(argv[4]));

    int runs = 5;
    fs::path folder = fs::current_path() / "capture-speed";
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--folder") == 0)
            folder = fs::absolute(argv[i + 1]);
        else if (std::strcmp(argv[i], "--only") == 0)
            only = argv[i + 1];
    }
    fs::create_directories(folder);
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string report = (folder / "capture-report.txt").string();
    const std::vector<std::string> ffmpeg = {"ffmpeg",    "-nostdin", "-hide_banner",
                                             "-loglevel", "error",    "-y"};
    auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };

    std::printf("capture speed, %d alternated runs per system; median and minimum in seconds\n",
                runs);
    std::printf("folder %s\n", folder.c_str());
    {
        std::ifstream load("/proc/loadavg");
        std::string text;
        std::getline(load, text);
        std::printf("load average at start: %s\n\n", text.c_str());
    }
    std::printf("%-10s %-13s %8s %8s %9s %9s %9s %8s\n", "workload", "system", "median", "min",
                "/ffmpeg", "/decode", "peak MB", "pause");

    for (const Workload& w : kWorkloads) {
        if (!only.empty() && only != w.name)
            continue;
        const std::string clip = MakeClip(folder, w);
        const fs::path out = folder / "out";
        const std::string pattern = (out / "frame%d.bmp").string();
        const long long bytes = w.FileBytes() * w.Frames();

        const std::vector<System> systems = {
            {"capture",
             [&](const std::string& c, const std::string& p) {
                 return std::vector<std::string>{self, "--capture-child", c, p, report};
             },
             true},
            {"ffmpeg bmp",
             [&](const std::string& c, const std::string& p) {
                 return plus(ffmpeg, {"-i", c, "-fps_mode", "passthrough", "-f", "image2", "-c:v",
                                      "bmp", p});
             },
             true},
            {"ffmpeg bmp t1",
             [&](const std::string& c, const std::string& p) {
                 return plus(ffmpeg, {"-threads", "1", "-i", c, "-threads", "1", "-fps_mode",
                                      "passthrough", "-f", "image2", "-c:v", "bmp", p});
             },
             true},
            {"decode only",
             [&](const std::string& c, const std::string&) {
                 return plus(ffmpeg,
                             {"-i", c, "-an", "-fps_mode", "passthrough", "-f", "null", "-"});
             },
             false},
            {"write only",
             [&](const std::string&, const std::string&) {
                 return std::vector<std::string>{self, "--write-child", out.string(),
                                                 std::to_string(w.Frames()),
                                                 std::to_string(w.FileBytes())};
             },
             true},
        };

        std::map<std::string, std::vector<double>> seconds, pauses, peaks;
        for (int round = 0; round < runs; ++round) {
            for (size_t k = 0; k < systems.size(); ++k) {
                const System& system = systems[(static_cast<size_t>(round) + k) % systems.size()];
                SyncedRemove(out);
                fs::create_directories(out);
                PrewriteDisk(folder, bytes);
                fs::remove(report);
                Run run = Spawn(system.command(clip, pattern));
                const size_t files = CountFiles(out);
                if (system.name == std::string("capture")) {
                    std::ifstream in(report);
                    int result = 0;
                    in >> result >> run.pauseSeconds;
                    run.ok = run.ok && result == 1;
                }
                if (!run.ok || (system.writesFrames && files != static_cast<size_t>(w.Frames()))) {
                    std::fprintf(stderr, "%s on %s failed (%zu files of %d)\n", system.name, w.name,
                                 files, w.Frames());
                    return 1;
                }
                seconds[system.name].push_back(run.seconds - run.pauseSeconds);
                pauses[system.name].push_back(run.pauseSeconds);
                peaks[system.name].push_back(run.peakMegabytes);
            }
        }
        SyncedRemove(out);

        const double ffmpegMedian = Median(seconds["ffmpeg bmp"]);
        const double decodeMedian = Median(seconds["decode only"]);
        for (const System& system : systems) {
            const std::vector<double>& s = seconds[system.name];
            const double median = Median(s);
            std::printf("%-10s %-13s %8.3f %8.3f %9.2f %9.2f %9.1f", w.name, system.name, median,
                        Min(s), median / ffmpegMedian, median / decodeMedian,
                        *std::max_element(peaks[system.name].begin(), peaks[system.name].end()));
            if (system.name == std::string("capture"))
                std::printf(" %8.3f", Median(pauses[system.name]));
            std::printf("\n");
        }
        std::printf("%-10s %d frames, %.1f MB of frame files\n\n", w.name, w.Frames(),
                    static_cast<double>(bytes) / 1e6);
        std::fflush(stdout);
    }
    return 0;
}
