// libFuzzer target: the ASF header's facts from any bytes, and whether the packets after it fit
// its packet size. Besides what the sanitizers catch, the facts it gives must describe a stream
// that the bytes begin.
#include "platform/directshow/ffmpeg/AsfHeader.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AsfHeaderFacts facts;
    AsfPacketSizeFault fault;
    const AsfHeaderRead read = ReadAsfHeader(data, size, &facts, &fault);
    // Only a header refused for its packet size says what is wrong with it.
    if (read != AsfHeaderRead::Invalid && fault.kind != AsfPacketSizeFault::Kind::None)
        std::abort();
    if (read != AsfHeaderRead::Known)
        return 0;
    // Where the packets start is looked at within the bytes only, which the sanitizer checks.
    FitAsfPackets(data, size, facts);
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
