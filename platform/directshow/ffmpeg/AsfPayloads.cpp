#include "platform/directshow/ffmpeg/AsfPayloads.h"

#include "platform/directshow/ffmpeg/AsfHeader.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kKeyPictureFlag = 0x80;
constexpr uint32_t kStreamNumberMask = 0x7F;
constexpr uint8_t kErrorCorrectionPresent = 0x80;
constexpr uint8_t kErrorCorrectionLengthMask = 0x0F;
constexpr uint8_t kErrorCorrectionTypeMask = 0x60;
constexpr uint32_t kPayloadCountMask = 0x3F;
// The two bits of the length flags that give the padding field's width.
constexpr uint8_t kPaddingTypeMask = 0x18;
// Replicated data of one byte marks a compressed payload: whole pictures only.
constexpr uint64_t kCompressedPayload = 1;
// Replicated data of this length or more begins with the picture's size (four bytes).
constexpr uint64_t kReplicatedWithSize = 8;

// Reads the fields of a packet in order, each of the width its two-bit length type gives; a read
// past the end leaves the reader failed and gives 0.
class FieldReader {
public:
    FieldReader(const uint8_t* bytes, size_t size) : m_bytes(bytes), m_size(size) {}

    uint64_t Fixed(int width)
    {
        if (m_failed || m_size - m_at < static_cast<size_t>(width)) {
            m_failed = true;
            return 0;
        }
        const uint64_t value = ReadAsfNumber(m_bytes, m_at, width);
        m_at += static_cast<size_t>(width);
        return value;
    }
    uint64_t Typed(unsigned lengthType)
    {
        static constexpr int kWidths[] = {0, 1, 2, 4};
        return Fixed(kWidths[lengthType & 3]);
    }
    void Skip(uint64_t count)
    {
        if (m_failed || count > m_size - m_at) {
            m_failed = true;
            return;
        }
        m_at += static_cast<size_t>(count);
    }
    size_t At() const { return m_at; }
    bool Failed() const { return m_failed; }

private:
    const uint8_t* m_bytes;
    size_t m_size;
    size_t m_at = 0;
    bool m_failed = false;
};

} // namespace

void ReadAsfPayloads(const uint8_t* bytes, size_t size, AsfPacketPayloads* packet)
{
    *packet = {};
    FieldReader in(bytes, size);
    uint64_t lengthFlags = in.Fixed(1);
    if ((lengthFlags & kErrorCorrectionPresent) != 0) {
        if ((lengthFlags & kErrorCorrectionTypeMask) != 0)
            return;
        in.Skip(lengthFlags & kErrorCorrectionLengthMask);
        packet->lengthFlagsAt = in.At();
        lengthFlags = in.Fixed(1);
    }
    const uint64_t propertyFlags = in.Fixed(1);
    packet->multiple = (lengthFlags & 1) != 0;
    packet->hasLength = ((lengthFlags >> 5) & 3) != 0;
    uint64_t packetLength = in.Typed(static_cast<unsigned>(lengthFlags >> 5));
    in.Typed(static_cast<unsigned>(lengthFlags >> 1)); // sequence
    packet->paddingAt = in.At();
    const uint64_t padding = in.Typed(static_cast<unsigned>(lengthFlags >> 3));
    packet->paddingWidth = static_cast<int>(in.At() - packet->paddingAt);
    packet->padding = padding;
    in.Fixed(4); // send time
    in.Fixed(2); // duration
    if (packetLength == 0 || packetLength > size)
        packetLength = size;
    uint64_t payloads = 1;
    unsigned payloadLengthType = 0;
    if (packet->multiple) {
        const uint64_t payloadFlags = in.Fixed(1);
        payloads = payloadFlags & kPayloadCountMask;
        payloadLengthType = static_cast<unsigned>(payloadFlags >> 6);
    }
    for (uint64_t i = 0; i < payloads && !in.Failed(); ++i) {
        AsfPayload payload;
        payload.streamAt = in.At();
        const uint64_t streamFlags = in.Fixed(1);
        const size_t numberAt = in.At();
        payload.number = in.Typed(static_cast<unsigned>(propertyFlags >> 4));
        payload.numberWidth = static_cast<int>(in.At() - numberAt);
        payload.offset = in.Typed(static_cast<unsigned>(propertyFlags >> 2));
        const uint64_t replicated = in.Typed(static_cast<unsigned>(propertyFlags));
        payload.compressed = replicated == kCompressedPayload;
        if (replicated >= kReplicatedWithSize) {
            payload.objectSize = static_cast<int64_t>(in.Fixed(4));
            in.Skip(replicated - 4);
        } else {
            in.Skip(payload.compressed ? 1
                                       : replicated); // the presentation time delta, or the data
        }
        uint64_t length = 0;
        if (packet->multiple) {
            length = in.Typed(payloadLengthType);
        } else if (!in.Failed() && packetLength >= in.At() + padding) {
            length = packetLength - in.At() - padding;
        }
        if (in.Failed())
            return;
        payload.stream = static_cast<int>(streamFlags & kStreamNumberMask);
        payload.key = (streamFlags & kKeyPictureFlag) != 0;
        payload.data = bytes + in.At();
        // A payload said to run past the packet is the packet's last.
        payload.length = std::min<uint64_t>(length, size - in.At());
        packet->payloads[static_cast<size_t>(packet->count++)] = payload;
        in.Skip(length);
    }
}

bool RenumberAsfPacket(uint8_t* bytes, size_t size, size_t written, const AsfStreamNumbers& numbers)
{
    AsfPacketPayloads packet;
    ReadAsfPayloads(bytes, written, &packet);
    for (int i = 0; i < packet.count; ++i) {
        uint8_t& flags = bytes[packet.payloads[static_cast<size_t>(i)].streamAt];
        flags =
            static_cast<uint8_t>((flags & kKeyPictureFlag) | numbers[flags & kStreamNumberMask]);
    }
    // Payloads with lengths of their own, or a packet that says its length, end where they say;
    // the demuxer reads the zeros after them as padding.
    if (written >= size || packet.count == 0 || packet.multiple || packet.hasLength)
        return true;
    // The narrowest padding field, from the one the packet has, that holds what the zeros add
    // less the bytes that widening it takes from them.
    const uint64_t extra = size - written;
    static constexpr struct {
        int width;
        uint8_t type;
    } kFields[] = {{1, 1}, {2, 2}, {4, 3}};
    for (const auto& field : kFields) {
        if (field.width < packet.paddingWidth)
            continue;
        const auto grow = static_cast<uint64_t>(field.width - packet.paddingWidth);
        if (grow > extra)
            return false;
        const uint64_t padding = packet.padding + extra - grow;
        if (padding >> (8 * field.width) != 0)
            continue;
        const size_t fieldEnd = packet.paddingAt + static_cast<size_t>(packet.paddingWidth);
        std::memmove(bytes + fieldEnd + grow, bytes + fieldEnd, written - fieldEnd);
        for (int i = 0; i < field.width; ++i)
            bytes[packet.paddingAt + static_cast<size_t>(i)] =
                static_cast<uint8_t>(padding >> (8 * i));
        uint8_t& lengthFlags = bytes[packet.lengthFlagsAt];
        lengthFlags = static_cast<uint8_t>((lengthFlags & ~kPaddingTypeMask) | field.type << 3);
        return true;
    }
    return false;
}
