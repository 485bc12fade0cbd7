#include "platform/directshow/ffmpeg/AsfHeader.h"

#include <cstdint>
#include <cstring>

namespace {

// ASF headers beyond this size are not examined; such a stream is read without knowing its
// packet count.
constexpr size_t kHeaderLimit = 4u << 20;
// The ASF header object, the file properties object and the data object (GUIDs as stored).
constexpr char kHeaderGuid[] = "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C";
constexpr char kFilePropertiesGuid[] = "\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11"
                                       "\x8E\xE4\x00\xC0\x0C\x20\x53\x65";
constexpr char kDataGuid[] = "\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C";
constexpr char kStreamPropertiesGuid[] = "\x91\x07\xDC\xB7\xB7\xA9\xCF\x11"
                                         "\x8E\xE6\x00\xC0\x0C\x20\x53\x65";
constexpr char kVideoMediaGuid[] = "\xC0\xEF\x19\xBC\x4D\x5B\xCF\x11"
                                   "\xA8\xFD\x00\x80\x5F\x5C\x44\x2B";
constexpr size_t kGuidSize = 16;
constexpr size_t kObjectHeader = 24; // GUID and size
constexpr size_t kHeaderObjectHeader = 30;
constexpr size_t kDataObjectHeader = 50;
// Within the file properties object.
constexpr size_t kPacketCountAt = 56;
constexpr size_t kFlagsAt = 88;
constexpr size_t kMinPacketSizeAt = 92;
constexpr size_t kMaxPacketSizeAt = 96;
constexpr size_t kFilePropertiesSize = 104;
constexpr uint32_t kBroadcastFlag = 0x01;
// Within a stream properties object: its stream type, and the flags that hold its number.
constexpr size_t kStreamTypeAt = 24;
constexpr size_t kStreamFlagsAt = 72;
constexpr size_t kStreamPropertiesSize = 78;
constexpr uint32_t kStreamNumberMask = 0x7F;
// Within the data object.
constexpr size_t kDataPacketCountAt = 40;

uint64_t ReadLe(const uint8_t* bytes, size_t at, int width)
{
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | bytes[at + i];
    return value;
}

bool IsGuid(const uint8_t* bytes, size_t at, const char* guid)
{
    return std::memcmp(bytes + at, guid, kGuidSize) == 0;
}

} // namespace

AsfHeaderRead ReadAsfHeader(const uint8_t* bytes, size_t size, AsfHeaderFacts* facts)
{
    if (size < kHeaderObjectHeader)
        return AsfHeaderRead::NeedMore;
    if (!IsGuid(bytes, 0, kHeaderGuid))
        return AsfHeaderRead::Unknown;
    const uint64_t headerSize = ReadLe(bytes, kGuidSize, 8);
    if (headerSize < kHeaderObjectHeader || headerSize + kDataObjectHeader > kHeaderLimit)
        return AsfHeaderRead::Unknown;
    if (size < headerSize + kDataObjectHeader)
        return AsfHeaderRead::NeedMore;

    uint64_t filePackets = 0;
    uint32_t flags = 0;
    uint32_t minPacket = 0;
    uint32_t maxPacket = 0;
    bool properties = false;
    int videoStream = 0;
    for (uint64_t at = kHeaderObjectHeader; at + kObjectHeader <= headerSize;) {
        const uint64_t objectSize = ReadLe(bytes, at + kGuidSize, 8);
        if (objectSize < kObjectHeader || at + objectSize > headerSize)
            break;
        if (objectSize >= kFilePropertiesSize && IsGuid(bytes, at, kFilePropertiesGuid)) {
            filePackets = ReadLe(bytes, at + kPacketCountAt, 8);
            flags = static_cast<uint32_t>(ReadLe(bytes, at + kFlagsAt, 4));
            minPacket = static_cast<uint32_t>(ReadLe(bytes, at + kMinPacketSizeAt, 4));
            maxPacket = static_cast<uint32_t>(ReadLe(bytes, at + kMaxPacketSizeAt, 4));
            properties = true;
        }
        if (videoStream == 0 && objectSize >= kStreamPropertiesSize &&
            IsGuid(bytes, at, kStreamPropertiesGuid) &&
            IsGuid(bytes, at + kStreamTypeAt, kVideoMediaGuid))
            videoStream =
                static_cast<int>(ReadLe(bytes, at + kStreamFlagsAt, 2) & kStreamNumberMask);
        at += objectSize;
    }
    if (!properties || !IsGuid(bytes, headerSize, kDataGuid))
        return AsfHeaderRead::Unknown;
    const uint64_t dataPackets = ReadLe(bytes, headerSize + kDataPacketCountAt, 8);
    const uint64_t dataSize = ReadLe(bytes, headerSize + kGuidSize, 8);
    *facts = {};
    facts->dataStart = static_cast<int64_t>(headerSize + kDataObjectHeader);
    // A data object of unknown length (a broadcast's) gives 0 or less than its own header.
    if (dataSize >= kDataObjectHeader && dataSize <= static_cast<uint64_t>(INT64_MAX) - headerSize)
        facts->dataEnd = static_cast<int64_t>(headerSize + dataSize);
    facts->videoStream = videoStream;
    // ASF packets all have one size; a header that says otherwise cannot be counted in.
    facts->packetSize = minPacket == maxPacket ? maxPacket : 0;
    // A broadcast's header knows nothing of where it ends.
    if ((flags & kBroadcastFlag) == 0 && facts->packetSize > 0)
        facts->declaredPackets = static_cast<int64_t>(filePackets != 0 ? filePackets : dataPackets);
    return AsfHeaderRead::Known;
}
