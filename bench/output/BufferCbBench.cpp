// What one frame costs the streaming thread in callback mode: naming, the temporary file, three
// writes, closing and the rename over the target, for the frame sizes a capture delivers.
#include "output/GrabberCallback.h"
#include "platform/directshow/FrameFileRecord.h"
#include "platform/directshow/base/RunRecord.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Frames cycle through this many names, so the run replaces files as a long capture with a
// repeating pattern would, without filling the disk.
constexpr LONG kNamesInUse = 64;

void BM_BufferCB(benchmark::State& state)
{
    std::string folder =
        (std::filesystem::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    auto length = static_cast<LONG>(state.range(0));
    std::vector<BYTE> frame(static_cast<size_t>(length), 0x5A);
    CGrabberCallback sink;
    sink.m_width = static_cast<LONG>(state.range(1));
    sink.m_height = static_cast<LONG>(state.range(2));
    sink.m_frameCounter = 1;
    sink.m_fileNamePattern = (folder + "/frame%d.bmp").c_str();
    // The run the frames belong to, as in a capture.
    auto run = std::make_shared<CRunRecord>();
    CFrameFileRunScope current(run);

    for (auto _ : state) {
        sink.BufferCB(0.0, frame.data(), length);
        if (sink.m_frameCounter > kNamesInUse)
            sink.m_frameCounter = 1;
    }
    if (run->FilesFailed() != 0)
        state.SkipWithError("frame files failed");
    state.SetBytesProcessed(state.iterations() * (length + 54));
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_BufferCB)
    ->Args({320 * 240 * 3, 320, 240})
    ->Args({640 * 480 * 3, 640, 480})
    ->ArgNames({"bytes", "width", "height"})
    ->Unit(benchmark::kMicrosecond);

} // namespace
