// libFuzzer target: finding a local file's key pictures from any bytes, opened as a file in
// memory, and the index and packet parsers on the bytes themselves. Besides what the sanitizers
// catch, the packets found must be ascending, each once, and within the file; run with a limit
// on any one allocation, since the sizes in a header must not decide what is allocated. The
// bytes are also a packet rewritten for larger packets and another numbering: one whose single
// payload has no length of its own must keep that payload's stream, length and data.
#include "platform/directshow/ffmpeg/AsfKeyPictures.h"
#include "platform/directshow/ffmpeg/AsfPayloads.h"

#include "tests/fuzz/MemoryFile.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = MemoryFileOf(data, size);
    const AsfKeyPicturePackets found = FindAsfKeyPicturePackets(fd);
    close(fd);

    AsfHeaderFacts facts;
    int64_t packetsInFile = 0;
    if (ReadAsfHeader(data, size, &facts) == AsfHeaderRead::Known && facts.packetSize > 0 &&
        static_cast<uint64_t>(facts.dataStart) <= size)
        packetsInFile = (static_cast<int64_t>(size) - facts.dataStart) / facts.packetSize;
    const std::vector<int64_t>& packets = found.packets;
    if (std::adjacent_find(packets.begin(), packets.end(),
                           [](int64_t a, int64_t b) { return a >= b; }) != packets.end() ||
        (!packets.empty() && (packets.front() < 0 || packets.back() >= packetsInFile)) ||
        found.picturesPerKeyPicture < 0 ||
        (found.picturesPerKeyPicture > 0 && found.picturesPerKeyPicture < 1))
        std::abort();

    const std::vector<int64_t> indexed = ReadAsfSimpleIndex(data, size, INT64_MAX);
    if (!std::is_sorted(indexed.begin(), indexed.end()))
        std::abort();
    const AsfPictureStarts starts = AsfPacketPictureStarts(data, size, 1);
    AsfPacketStartsKeyPicture(data, size, 1);
    if (starts.keyPictures < 0 || starts.keyPictures > starts.pictures)
        std::abort();

    AsfStreamNumbers numbers{};
    for (size_t i = 0; i < numbers.size(); ++i)
        numbers[i] = static_cast<uint8_t>(numbers.size() - 1 - i);
    std::vector<uint8_t> rewritten(data, data + size);
    rewritten.resize(size + 300, 0);
    AsfPacketPayloads before;
    ReadAsfPayloads(data, size, &before);
    if (RenumberAsfPacket(rewritten.data(), rewritten.size(), size, numbers) && before.count == 1 &&
        !before.multiple && !before.hasLength) {
        AsfPacketPayloads after;
        ReadAsfPayloads(rewritten.data(), rewritten.size(), &after);
        const AsfPayload& was = before.payloads[0];
        const AsfPayload& is = after.payloads[0];
        if (after.count != 1 || is.stream != numbers[static_cast<size_t>(was.stream)] ||
            is.key != was.key || is.length != was.length ||
            std::memcmp(is.data, was.data, was.length) != 0)
            std::abort();
    }
    return 0;
}
