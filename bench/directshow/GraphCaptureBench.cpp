// A file capture through the media graph beside the ffmpeg command doing the same job: a
// 640 x 480, 30 fps Windows Media Video 8 file with WMA audio, every frame written as a bitmap file
// (the graph through the frame callback sink, ffmpeg with its BMP encoder). Each side runs in a
// child process of its own, so that its wall time and peak memory are its alone. Reported per
// clip length: both wall times, their ratio, the graph's frames per second and both peaks.
#include "output/GrabberCallback.h"
#include "platform/directshow/ComPtr.h"
#include "platform/directshow/DShow.h"
#include "tests/support/AsfFixture.h"
#include "tests/support/TempDir.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrameRate = 30;

// The status stays -1 when the child could not be started or waited for, or was ended by a signal;
// otherwise it holds the child's exit code, 0 meaning success.
struct ChildRun {
    double seconds = 0;
    double peakMegabytes = 0;
    int status = -1;
};

// Runs body in a child process and measures it from the outside.
ChildRun InChild(const std::function<int()>& body)
{
    // Pending stdio output is written before the fork; otherwise the child would inherit a copy of
    // it and could print it a second time.
    std::fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    // _exit ends the child without running the exit handlers and static destructors it inherited,
    // such as the one of the static TempDir in BM_CaptureBesideFfmpeg, which belong to the parent.
    if (pid == 0)
        _exit(body());
    ChildRun run;
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Linux reports ru_maxrss in kilobytes, so 512000 becomes 500 MB.
    run.peakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The iid must be the one of interface T: the reinterpret_cast hides the type, so the compiler
// cannot catch a mismatch.
template <class T>
ComPtr<T> Make(REFCLSID clsid, REFIID iid)
{
    ComPtr<T> object;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(object.Put()));
    return object;
}

// Asks the pins in the enumerator's order and gives the first one with the wanted direction, or a
// null pointer when the filter has none.
ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted)
{
    ComPtr<IEnumPins> pins;
    filter->EnumPins(pins.Put());
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
        PIN_DIRECTION direction;
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted)
            return pin;
    }
    return nullptr;
}

// The capture procedure's graph in callback mode; 0 when every frame file was written.
int CaptureWithGraph(const std::string& clip, const std::string& pattern, int frames)
{
    CoInitialize(nullptr);
    // The sink is declared outside the block below, so it outlives the graph that calls it and its
    // counts can still be read once the interfaces are released.
    CGrabberCallback sink;
    sink.m_width = kWidth;
    sink.m_height = kHeight;
    sink.m_frameCounter = 1;
    sink.m_fileNamePattern = CString(pattern.c_str());
    sink.m_filesWritten = 0;
    sink.m_filesFailed = 0;
    {
        auto graph = Make<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
        auto reader = Make<IBaseFilter>(CLSID_WMAsfReader, IID_IBaseFilter);
        auto grabberFilter = Make<IBaseFilter>(CLSID_SampleGrabber, IID_IBaseFilter);
        auto renderer = Make<IBaseFilter>(CLSID_NullRenderer, IID_IBaseFilter);
        ComPtr<IFileSourceFilter> source;
        ComPtr<ISampleGrabber> grabber;
        ComPtr<IMediaControl> control;
        ComPtr<IMediaEvent> event;
        graph->AddFilter(reader.Get(), L"WM ASF Reader");
        reader.As(IID_IFileSourceFilter, &source);
        // The file is loaded before any pin is looked up, because the ASF reader has its output
        // pins only once it knows the streams of the file.
        if (FAILED(source->Load(AnsiToWide(clip).c_str(), nullptr)))
            return 2;
        graph->AddFilter(grabberFilter.Get(), L"Sample Grabber");
        grabberFilter.As(IID_ISampleGrabber, &grabber);
        // Set before the pins are connected: asking for RGB24 makes the graph put a decoder
        // between the reader and the grabber, so the sink gets plain pixels.
        AM_MEDIA_TYPE type{};
        type.majortype = MEDIATYPE_Video;
        type.subtype = MEDIASUBTYPE_RGB24;
        grabber->SetMediaType(&type);
        graph->AddFilter(renderer.Get(), L"Null Renderer");
        ComPtr<IPin> grabberIn = FirstPin(grabberFilter.Get(), PINDIR_INPUT);
        // Connect may add filters in between, here the decoder; Render then completes the path
        // behind the grabber, where the Null Renderer added above can take the frames without
        // showing them.
        if (FAILED(graph->Connect(FirstPin(reader.Get(), PINDIR_OUTPUT).Get(), grabberIn.Get())) ||
            FAILED(graph->Render(FirstPin(grabberFilter.Get(), PINDIR_OUTPUT).Get())))
            return 3;
        graph.As(IID_IMediaControl, &control);
        graph.As(IID_IMediaEvent, &event);
        grabber->SetBufferSamples(TRUE);
        // The 1 selects BufferCB rather than SampleCB as the method the grabber calls. It is set
        // before Run, so the first frame is not missed.
        grabber->SetCallback(&sink, 1);
        control->Run();
        LONG code = 0;
        // Waits without a time limit; code receives the event that ended the stream, and an
        // outcome other than EC_COMPLETE becomes status 4.
        event->WaitForCompletion(INFINITE, &code);
        grabber->SetCallback(nullptr, 1);
        control->Stop();
        if (code != EC_COMPLETE)
            return 4;
    }
    // A 30 s clip must give exactly 900 files and no failure. The numbers 2 to 5 become the
    // child's exit status, so the benchmark's error text tells which step failed.
    return sink.m_filesWritten == frames && sink.m_filesFailed == 0 ? 0 : 5;
}

// Makes the clip of each length once per process. The returned reference stays valid when another
// length is added, since a std::map does not move its elements; a failed clip throws before it is
// stored.
const std::string& Clip(int seconds, TempDir& folder)
{
    static std::map<int, std::string> clips;
    auto found = clips.find(seconds);
    if (found != clips.end())
        return found->second;
    ClipShape shape;
    shape.videoCodec = "wmv2";
    shape.width = kWidth;
    shape.height = kHeight;
    shape.frameRate = kFrameRate;
    shape.frames = seconds * kFrameRate;
    shape.audio = true;
    std::string path = folder.File("clip" + std::to_string(seconds) + ".asf");
    std::string error;
    if (!MakeAsfFile(path, shape, &error))
        throw std::runtime_error(error);
    return clips.emplace(seconds, path).first->second;
}

// Emptying the folder first means neither side spends time replacing the pictures of an earlier
// pass.
void FreshFolder(const std::string& path)
{
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
}

void BM_CaptureBesideFfmpeg(benchmark::State& state)
{
    // Static because Clip keeps paths into this folder from one call to the next.
    static TempDir folder;
    const int seconds = static_cast<int>(state.range(0));
    const int frames = seconds * kFrameRate;
    const std::string clip = Clip(seconds, folder);
    const std::string graphFrames = folder.File("graph");
    const std::string ffmpegFrames = folder.File("ffmpeg");
    ChildRun graph, ffmpeg;
    for (auto _ : state) {
        FreshFolder(graphFrames);
        FreshFolder(ffmpegFrames);
        graph = InChild([&] { return CaptureWithGraph(clip, graphFrames + "/frame%d.bmp", frames); });
        // execlp returns only when ffmpeg could not be started, so 127 stands for that case. On
        // success ffmpeg takes over the child process, and its own exit code and peak memory are
        // what InChild reads.
        ffmpeg = InChild([&] {
            execlp("ffmpeg", "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", clip.c_str(),
                   "-f", "image2", "-c:v", "bmp", (ffmpegFrames + "/frame%d.bmp").c_str(), static_cast<char*>(nullptr));
            return 127;
        });
        if (graph.status != 0 || ffmpeg.status != 0) {
            state.SkipWithError(("graph " + std::to_string(graph.status) + ", ffmpeg " +
                                 std::to_string(ffmpeg.status)).c_str());
            break;
        }
        // Only the graph's time becomes the benchmark's own time; ffmpeg's appears in the counters
        // alone.
        state.SetIterationTime(graph.seconds);
    }
    std::filesystem::remove_all(graphFrames);
    std::filesystem::remove_all(ffmpegFrames);
    state.counters["graph_s"] = graph.seconds;
    state.counters["ffmpeg_s"] = ffmpeg.seconds;
    // Above 1 the graph is the slower side: 6 s against 4 s gives 1.5. The test keeps a run
    // without a time from dividing by zero.
    state.counters["ratio"] = ffmpeg.seconds > 0 ? graph.seconds / ffmpeg.seconds : 0;
    state.counters["graph_fps"] = graph.seconds > 0 ? frames / graph.seconds : 0;
    state.counters["graph_peak_MB"] = graph.peakMegabytes;
    state.counters["ffmpeg_peak_MB"] = ffmpeg.peakMegabytes;
}

// The lengths are 30 s and 120 s, so 900 and 3600 frames, which shows whether peak memory grows
// with the clip. UseManualTime makes the value given to SetIterationTime count.
BENCHMARK(BM_CaptureBesideFfmpeg)->Arg(30)->Arg(120)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
