// libFuzzer target: the ASF header's facts from any bytes. Besides what the sanitizers catch, the
// facts it gives must describe a stream that the bytes begin.
#include "platform/directshow/ffmpeg/AsfHeader.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AsfHeaderFacts facts;
    if (ReadAsfHeader(data, size, &facts) != AsfHeaderRead::Known)
        return 0;
    const bool sane =
        facts.dataStart > 0 && static_cast<uint64_t>(facts.dataStart) <= size &&
        facts.packetSize >= 0 && facts.declaredPackets >= 0 &&
        (facts.packetSize > 0 || facts.declaredPackets == 0) &&
        (facts.packetSize == 0 ||
         facts.declaredPackets <=
             (std::numeric_limits<int64_t>::max() - facts.dataStart) / facts.packetSize);
    if (!sane)
        std::abort();
    return 0;
}
