#include "platform/directshow/ffmpeg/AsfHeader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace {

// No real ASF header comes near this size; one that says it does is forged.
constexpr uint64_t kHeaderLimit = 16u << 20;
// The ASF header object, the file properties object and the data object (GUIDs as stored).
constexpr char kHeaderGuid[] = "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C";
constexpr char kFilePropertiesGuid[] = "\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11"
                                       "\x8E\xE4\x00\xC0\x0C\x20\x53\x65";
constexpr char kDataGuid[] = "\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C";
constexpr char kStreamPropertiesGuid[] = "\x91\x07\xDC\xB7\xB7\xA9\xCF\x11"
                                         "\x8E\xE6\x00\xC0\x0C\x20\x53\x65";
constexpr char kVideoMediaGuid[] = "\xC0\xEF\x19\xBC\x4D\x5B\xCF\x11"
                                   "\xA8\xFD\x00\x80\x5F\x5C\x44\x2B";
// The content encryption objects of the two DRM versions.
constexpr char kContentEncryptionGuid[] = "\xFB\xB3\x11\x22\x23\xBD\xD2\x11"
                                          "\xB4\xB7\x00\xA0\xC9\x55\xFC\x6E";
constexpr char kExtendedContentEncryptionGuid[] = "\x14\xE6\x8A\x29\x22\x26\x17\x4C"
                                                  "\xB9\x35\xDA\xE0\x7E\xE9\x28\x9C";
constexpr size_t kGuidSize = 16;
constexpr uint64_t kObjectHeader = 24; // GUID and size
constexpr uint64_t kHeaderObjectHeader = 30;
constexpr uint64_t kDataObjectHeader = 50;
// Within the file properties object.
constexpr size_t kPacketCountAt = 56;
constexpr size_t kFlagsAt = 88;
constexpr size_t kMinPacketSizeAt = 92;
constexpr size_t kMaxPacketSizeAt = 96;
constexpr uint64_t kFilePropertiesSize = 104;
constexpr uint32_t kBroadcastFlag = 0x01;
// Within a stream properties object: its stream type, the lengths of its type-specific and
// error correction data, the flags that hold its number, and where the type-specific data
// begins.
constexpr size_t kStreamTypeAt = 24;
constexpr size_t kTypeDataLengthAt = 64;
constexpr size_t kErrorDataLengthAt = 68;
constexpr size_t kStreamFlagsAt = 72;
constexpr uint64_t kTypeDataAt = 78;
constexpr uint32_t kStreamNumberMask = 0x7F;
// Within the data object.
constexpr size_t kDataSizeAt = 16;
constexpr size_t kDataPacketCountAt = 40;
// A data packet's own header takes at least 8 bytes (its two flag bytes, send time and duration)
// and a payload's at least one (its stream number): a packet smaller than this holds nothing.
constexpr uint32_t kLeastPacket = 10;
// The first byte of a packet with error correction data as encoders write it: two bytes of data
// follow, of the one type there is.
constexpr uint8_t kErrorCorrectionStart = 0x82;
// The packets after the first whose starts FitAsfPackets looks at.
constexpr uint64_t kPacketsFitted = 3;

bool IsGuid(const uint8_t* bytes, size_t at, const char* guid)
{
    return std::memcmp(bytes + at, guid, kGuidSize) == 0;
}

struct FileProperties {
    uint64_t packets = 0;
    uint32_t flags = 0;
    uint32_t minPacket = 0;
    uint32_t maxPacket = 0;
};

// A stream properties object of objectSize bytes at: its number and format added to the
// streams (and the first video stream's number).
bool ReadStreamProperties(const uint8_t* bytes, uint64_t at, uint64_t objectSize,
                          AsfHeaderFacts* facts)
{
    if (objectSize < kTypeDataAt)
        return false;
    const uint64_t typeData = ReadAsfNumber(bytes, at + kTypeDataLengthAt, 4);
    const uint64_t errorData = ReadAsfNumber(bytes, at + kErrorDataLengthAt, 4);
    if (typeData + errorData > objectSize - kTypeDataAt)
        return false;
    const auto number =
        static_cast<uint8_t>(ReadAsfNumber(bytes, at + kStreamFlagsAt, 2) & kStreamNumberMask);
    facts->streamNumbers.push_back(number);
    AsfHeaderFacts::Stream stream;
    stream.number = number;
    stream.video = IsGuid(bytes, at + kStreamTypeAt, kVideoMediaGuid);
    stream.format.assign(reinterpret_cast<const char*>(bytes + at + kStreamTypeAt), kGuidSize);
    stream.format.append(reinterpret_cast<const char*>(bytes + at + kTypeDataAt),
                         static_cast<size_t>(typeData));
    if (stream.video && facts->videoStream == 0)
        facts->videoStream = number;
    facts->streams.push_back(std::move(stream));
    return true;
}

// The file and stream properties among the header's objects, each of which must lie whole
// within the header. headerSize is no more than the bytes held.
AsfHeaderRead ReadProperties(const uint8_t* bytes, uint64_t headerSize, FileProperties* properties,
                             AsfHeaderFacts* facts)
{
    bool found = false;
    uint64_t at = kHeaderObjectHeader;
    while (headerSize - at >= kObjectHeader) {
        const uint64_t objectSize = ReadAsfNumber(bytes, at + kGuidSize, 8);
        if (objectSize < kObjectHeader || objectSize > headerSize - at)
            return AsfHeaderRead::Invalid;
        if (IsGuid(bytes, at, kFilePropertiesGuid)) {
            if (objectSize < kFilePropertiesSize || found)
                return AsfHeaderRead::Invalid;
            properties->packets = ReadAsfNumber(bytes, at + kPacketCountAt, 8);
            properties->flags = static_cast<uint32_t>(ReadAsfNumber(bytes, at + kFlagsAt, 4));
            properties->minPacket =
                static_cast<uint32_t>(ReadAsfNumber(bytes, at + kMinPacketSizeAt, 4));
            properties->maxPacket =
                static_cast<uint32_t>(ReadAsfNumber(bytes, at + kMaxPacketSizeAt, 4));
            found = true;
        } else if (IsGuid(bytes, at, kStreamPropertiesGuid) &&
                   !ReadStreamProperties(bytes, at, objectSize, facts)) {
            return AsfHeaderRead::Invalid;
        } else if (IsGuid(bytes, at, kContentEncryptionGuid) ||
                   IsGuid(bytes, at, kExtendedContentEncryptionGuid)) {
            facts->protectedContent = true;
        }
        at += objectSize;
    }
    // What is left is too short for an object: the objects do not fill the header.
    if (at != headerSize)
        return AsfHeaderRead::Invalid;
    return found ? AsfHeaderRead::Known : AsfHeaderRead::Unknown;
}

} // namespace

uint64_t ReadAsfNumber(const uint8_t* bytes, size_t at, int width)
{
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | bytes[at + i];
    return value;
}

AsfHeaderRead ReadAsfHeader(const uint8_t* bytes, size_t size, AsfHeaderFacts* facts,
                            AsfPacketSizeFault* fault)
{
    AsfPacketSizeFault unused;
    AsfPacketSizeFault& why = fault != nullptr ? *fault : unused;
    why = {};
    if (size < kHeaderObjectHeader)
        return AsfHeaderRead::NeedMore;
    if (!IsGuid(bytes, 0, kHeaderGuid))
        return AsfHeaderRead::Unknown;
    const uint64_t headerSize = ReadAsfNumber(bytes, kGuidSize, 8);
    if (headerSize < kHeaderObjectHeader || headerSize > kHeaderLimit)
        return AsfHeaderRead::Invalid;
    if (size < headerSize + kDataObjectHeader)
        return AsfHeaderRead::NeedMore;

    FileProperties properties;
    AsfHeaderFacts read;
    const AsfHeaderRead found = ReadProperties(bytes, headerSize, &properties, &read);
    if (found != AsfHeaderRead::Known)
        return found;
    if (!IsGuid(bytes, headerSize, kDataGuid))
        return AsfHeaderRead::Unknown;
    const uint64_t dataSize = ReadAsfNumber(bytes, headerSize + kDataSizeAt, 8);
    const uint64_t dataPackets = ReadAsfNumber(bytes, headerSize + kDataPacketCountAt, 8);
    const bool broadcast = (properties.flags & kBroadcastFlag) != 0;
    // A broadcast's data object knows nothing of its size; a file's holds at least its header.
    if (!broadcast && dataSize != 0 && dataSize < kDataObjectHeader)
        return AsfHeaderRead::Invalid;

    read.dataStart = static_cast<int64_t>(headerSize + kDataObjectHeader);
    if (dataSize >= kDataObjectHeader &&
        dataSize <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - headerSize)
        read.dataEnd = static_cast<int64_t>(headerSize + dataSize);
    read.minPacketSize = properties.minPacket;
    read.maxPacketSize = properties.maxPacket;
    why.minimum = properties.minPacket;
    why.maximum = properties.maxPacket;
    // ASF packets all have one size; a header that says otherwise cannot be counted in.
    if (properties.minPacket == properties.maxPacket) {
        if (properties.maxPacket == 0) {
            why.kind = AsfPacketSizeFault::Kind::Zero;
            return AsfHeaderRead::Invalid;
        }
        if (properties.maxPacket < kLeastPacket) {
            why.kind = AsfPacketSizeFault::Kind::BelowPacketHeader;
            return AsfHeaderRead::Invalid;
        }
        read.packetSize = properties.maxPacket;
    }
    // A broadcast's header knows nothing of where it ends.
    if (!broadcast && read.packetSize > 0) {
        const uint64_t declared = properties.packets != 0 ? properties.packets : dataPackets;
        // The packets must fit in the data object, where it gives its size, and their end must
        // be a position in a stream.
        const uint64_t endless = std::numeric_limits<int64_t>::max() - read.dataStart;
        const uint64_t room = dataSize >= kDataObjectHeader
                                  ? std::min(dataSize - kDataObjectHeader, endless)
                                  : endless;
        if (declared > room / static_cast<uint64_t>(read.packetSize)) {
            why.kind = AsfPacketSizeFault::Kind::BeyondData;
            why.packets = declared;
            why.room = room;
            return AsfHeaderRead::Invalid;
        }
        read.declaredPackets = static_cast<int64_t>(declared);
    }
    read.broadcast = broadcast;
    *facts = std::move(read);
    return AsfHeaderRead::Known;
}

AsfPacketFit FitAsfPackets(const uint8_t* bytes, size_t size, const AsfHeaderFacts& facts)
{
    // The demuxer reads packets of the greatest size, padded out to the least.
    const uint64_t packetSize = std::max(facts.minPacketSize, facts.maxPacketSize);
    if (facts.dataStart <= 0 || packetSize == 0 || static_cast<uint64_t>(facts.dataStart) >= size ||
        bytes[facts.dataStart] != kErrorCorrectionStart)
        return AsfPacketFit::Unknown;
    const uint64_t held = (size - static_cast<uint64_t>(facts.dataStart) - 1) / packetSize;
    uint64_t looked = std::min(held, kPacketsFitted);
    // Past the packets a file declares come its index objects.
    if (facts.declaredPackets > 0)
        looked = std::min(looked, static_cast<uint64_t>(facts.declaredPackets) - 1);
    if (looked < 2)
        return AsfPacketFit::Unknown;
    uint64_t fitting = 0;
    for (uint64_t i = 1; i <= looked; ++i)
        fitting +=
            bytes[static_cast<uint64_t>(facts.dataStart) + i * packetSize] == kErrorCorrectionStart
                ? 1
                : 0;
    // One packet damaged where it begins leaves the others fitting.
    return fitting * 2 < looked ? AsfPacketFit::Misfits : AsfPacketFit::Fits;
}
