#include "platform/directshow/ffmpeg/AsfKeyPictures.h"

#include "platform/directshow/ffmpeg/AsfPayloads.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr char kSimpleIndexGuid[] = "\x90\x08\x00\x33\xB1\xE5\xCF\x11"
                                    "\x89\xF4\x00\xA0\xC9\x03\x49\xCB";
constexpr size_t kGuidSize = 16;
constexpr size_t kObjectHeader = 24;
// Within a simple index object: the entry count, then entries of a packet number (4 bytes) and a
// packet count (2).
constexpr size_t kEntryCountAt = 52;
constexpr size_t kEntriesAt = 56;
constexpr size_t kEntrySize = 6;
// The header is read in steps, up to 4 MB: a file whose header is larger still plays, but as one
// stream, since its key pictures are not looked for.
constexpr size_t kFirstHeaderRead = 64 * 1024;
constexpr size_t kHeaderReadLimit = (4u << 20) + 64;
// What follows the data object, and what one read of the packets takes, at most. Of a packet
// larger than one read, only its first piece is looked at: its header and first payloads are
// there, and a header's packet size never decides more memory than that.
constexpr int64_t kIndexReadLimit = 16 << 20;
constexpr int64_t kScanChunk = 4 << 20;
// Packets scanned at most: the scan runs while the file loads, and a longer file without an index
// decodes as one stream rather than keep the loading thread waiting.
constexpr int64_t kScanLimit = 64 << 20;
// How far apart the key pictures lie is sampled from this many bytes of the first packets.
constexpr int64_t kSampleLimit = 8 << 20;
bool ReadWhole(int fd, uint8_t* into, size_t size, int64_t offset)
{
    while (size > 0) {
        const ssize_t n = pread(fd, into, size, offset);
        if (n <= 0)
            return false;
        into += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

bool ReadHeader(int fd, int64_t fileSize, AsfHeaderFacts* facts)
{
    std::vector<uint8_t> bytes;
    for (size_t want = kFirstHeaderRead;; want *= 4) {
        // The sizes tried are 64 KB, 256 KB, 1 MB, 4 MB and then the limit, each cut to the file's
        // size. Each step reads again from offset 0, because ReadAsfHeader needs the header in one
        // piece.
        want = std::min<size_t>({want, kHeaderReadLimit, static_cast<size_t>(fileSize)});
        bytes.resize(want);
        if (!ReadWhole(fd, bytes.data(), want, 0))
            return false;
        const AsfHeaderRead read = ReadAsfHeader(bytes.data(), want, facts);
        if (read != AsfHeaderRead::NeedMore)
            return read == AsfHeaderRead::Known;
        // Nothing more can be read, so the header stays incomplete.
        if (want >= kHeaderReadLimit || want >= static_cast<size_t>(fileSize))
            return false;
    }
}

// Calls each with the bytes of every one of the first packets of the file (or the first piece of
// each, for packets larger than a read), in order, read a chunk at a time. False when the
// packets could not all be read.
template <class Each>
bool ForEachPacket(int fd, const AsfHeaderFacts& facts, int64_t packets, Each each)
{
    if (facts.packetSize > kScanChunk) {
        std::vector<uint8_t> piece(static_cast<size_t>(kScanChunk));
        for (int64_t i = 0; i < packets; ++i) {
            if (!ReadWhole(fd, piece.data(), piece.size(), facts.dataStart + i * facts.packetSize))
                return false;
            each(i, piece.data(), piece.size());
        }
        return true;
    }
    const int64_t perChunk = kScanChunk / facts.packetSize;
    std::vector<uint8_t> chunk;
    for (int64_t first = 0; first < packets; first += perChunk) {
        const int64_t count = std::min(perChunk, packets - first);
        chunk.resize(static_cast<size_t>(count * facts.packetSize));
        if (!ReadWhole(fd, chunk.data(), chunk.size(), facts.dataStart + first * facts.packetSize))
            return false;
        for (int64_t i = 0; i < count; ++i)
            each(first + i, chunk.data() + i * facts.packetSize,
                 static_cast<size_t>(facts.packetSize));
    }
    return true;
}

std::vector<int64_t> ScanPackets(int fd, const AsfHeaderFacts& facts)
{
    std::vector<int64_t> keys;
    ForEachPacket(fd, facts, facts.declaredPackets,
                  [&](int64_t packet, const uint8_t* bytes, size_t size) {
                      if (AsfPacketStartsKeyPicture(bytes, size, facts.videoStream))
                          keys.push_back(packet);
                  });
    return keys;
}

// The video pictures per key picture in the file's first packets; 0 when no key picture starts
// there or they cannot be read.
double PicturesPerKeyPicture(int fd, const AsfHeaderFacts& facts)
{
    const int64_t packets =
        std::min(facts.declaredPackets, std::max<int64_t>(1, kSampleLimit / facts.packetSize));
    long pictures = 0;
    long keyPictures = 0;
    const bool read =
        ForEachPacket(fd, facts, packets, [&](int64_t, const uint8_t* bytes, size_t size) {
            const AsfPictureStarts starts = AsfPacketPictureStarts(bytes, size, facts.videoStream);
            pictures += starts.pictures;
            keyPictures += starts.keyPictures;
        });
    if (!read || keyPictures == 0)
        return 0;
    return static_cast<double>(pictures) / static_cast<double>(keyPictures);
}

} // namespace

std::vector<int64_t> ReadAsfSimpleIndex(const uint8_t* bytes, size_t size, int64_t packetCount)
{
    std::vector<int64_t> packets;
    // Each object's size is checked against the bytes left before the step, so the offset cannot
    // pass the size. A size below 24 also ends the walk, which would otherwise stand still on a
    // size of 0.
    for (size_t at = 0; size - at >= kObjectHeader;) {
        const uint64_t objectSize = ReadAsfNumber(bytes, at + kGuidSize, 8);
        if (objectSize < kObjectHeader || objectSize > size - at)
            break;
        if (objectSize >= kEntriesAt && std::memcmp(bytes + at, kSimpleIndexGuid, kGuidSize) == 0) {
            const uint64_t entries = ReadAsfNumber(bytes, at + kEntryCountAt, 4);
            // The entry count is not relied on beyond what the object can hold: an object of 80
            // bytes has room for (80 - 56) / 6 = 4 entries.
            const uint64_t room = (objectSize - kEntriesAt) / kEntrySize;
            for (uint64_t i = 0; i < std::min(entries, room); ++i) {
                const auto packet =
                    static_cast<int64_t>(ReadAsfNumber(bytes, at + kEntriesAt + i * kEntrySize, 4));
                if (packet < packetCount)
                    packets.push_back(packet);
            }
        }
        at += static_cast<size_t>(objectSize);
    }
    // Several entries may name the same packet, and unique removes only neighbours, so the sort
    // has to come first.
    std::sort(packets.begin(), packets.end());
    packets.erase(std::unique(packets.begin(), packets.end()), packets.end());
    return packets;
}

bool AsfPacketStartsKeyPicture(const uint8_t* bytes, size_t size, int stream)
{
    AsfPacketPayloads packet;
    ReadAsfPayloads(bytes, size, &packet);
    for (int i = 0; i < packet.count; ++i) {
        const AsfPayload& payload = packet.payloads[i];
        if (payload.stream == stream && payload.key && (payload.compressed || payload.offset == 0))
            return true;
    }
    return false;
}

AsfPictureStarts AsfPacketPictureStarts(const uint8_t* bytes, size_t size, int stream)
{
    AsfPictureStarts starts;
    AsfPacketPayloads packet;
    ReadAsfPayloads(bytes, size, &packet);
    for (int i = 0; i < packet.count; ++i) {
        const AsfPayload& payload = packet.payloads[i];
        if (payload.stream != stream)
            continue;
        int pictures = payload.offset == 0 ? 1 : 0;
        if (payload.compressed) {
            // Whole pictures, each behind a byte of its length.
            pictures = 0;
            for (uint64_t at = 0; at < payload.length; at += 1 + uint64_t{payload.data[at]})
                ++pictures;
        }
        starts.pictures += pictures;
        starts.keyPictures += payload.key ? pictures : 0;
    }
    return starts;
}

AsfKeyPicturePackets FindAsfKeyPicturePackets(int fd)
{
    AsfKeyPicturePackets found;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return found;
    const int64_t fileSize = status.st_size;
    AsfHeaderFacts facts;
    if (!ReadHeader(fd, fileSize, &facts) || facts.packetSize <= 0 || facts.declaredPackets <= 0 ||
        facts.videoStream == 0 || facts.dataStart >= fileSize)
        return found;
    // A file cut short is scanned as far as it goes; one shorter than a packet has none, however
    // large its header says its packets are (the scan's buffer is a packet at least).
    facts.declaredPackets =
        std::min(facts.declaredPackets, (fileSize - facts.dataStart) / facts.packetSize);
    if (facts.declaredPackets == 0)
        return found;
    if (facts.dataEnd > 0 && facts.dataEnd < fileSize &&
        fileSize - facts.dataEnd <= kIndexReadLimit) {
        std::vector<uint8_t> tail(static_cast<size_t>(fileSize - facts.dataEnd));
        if (ReadWhole(fd, tail.data(), tail.size(), facts.dataEnd))
            found.packets = ReadAsfSimpleIndex(tail.data(), tail.size(), facts.declaredPackets);
    }
    if (found.packets.empty() && facts.declaredPackets <= kScanLimit / facts.packetSize)
        found.packets = ScanPackets(fd, facts);
    if (!found.packets.empty())
        found.picturesPerKeyPicture = PicturesPerKeyPicture(fd, facts);
    return found;
}
