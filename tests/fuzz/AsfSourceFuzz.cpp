// libFuzzer target: the source as a whole, opening any bytes as a local file (a file in memory)
// and reading every packet: it must answer, and never read out of bounds, leak or hang.
#include "platform/directshow/ffmpeg/AsfSource.h"

#include "platform/com/ErrorInfo.h"

#include "tests/fuzz/MemoryFile.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// More packets than any input within the fuzzer's length limit holds.
constexpr int kPacketLimit = 100000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = MemoryFileOf(data, size);
    {
        AsfSource source({std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)});
        if (SUCCEEDED(source.Connect("/proc/self/fd/" + std::to_string(fd)))) {
            AVPacket* packet = av_packet_alloc();
            if (packet == nullptr)
                std::abort();
            for (int i = 0; i < kPacketLimit && source.ReadPacket(packet) == S_OK; ++i)
                av_packet_unref(packet);
            av_packet_free(&packet);
        }
    }
    TakeErrorReason();
    close(fd);
    return 0;
}
