#include "platform/directshow/ffmpeg/AsfMediaObjects.h"

#include "platform/directshow/ffmpeg/AsfPayloads.h"

#include <algorithm>
#include <new>

namespace {

// Packets larger than this are not gathered: no encoder writes them, and a forged header must
// not make the reader hold gigabytes.
constexpr int64_t kLargestPacket = 1 << 20;
// The demuxer refuses objects this large or larger.
constexpr int64_t kLargestObject = 1 << 24;

// Whether number follows the object numbers from first to last (modulo modulus).
bool Within(uint32_t number, uint32_t first, uint32_t last, uint64_t modulus)
{
    const uint64_t distance = (number + modulus - first) % modulus;
    return distance <= (last + modulus - first) % modulus;
}

} // namespace

AsfMediaObjects::AsfMediaObjects(int64_t dataStart, int64_t packetSize, int64_t dataEnd)
    : m_dataStart(dataStart), m_packetSize(packetSize), m_dataEnd(dataEnd), m_packetAt(dataStart)
{}

bool AsfMediaObjects::Follows(int64_t packetSize)
{
    return packetSize > 0 && packetSize <= kLargestPacket;
}

void AsfMediaObjects::Take(int64_t at, const uint8_t* bytes, size_t count) noexcept
{
    if (!m_following || !Follows(m_packetSize) || count == 0)
        return;
    const int64_t end = at + static_cast<int64_t>(count);
    int64_t next = m_packetAt + static_cast<int64_t>(m_packet.size());
    if (at > next) {
        // A hole: the packet it cuts is lost, and reading goes on at the next whole one.
        m_packet.clear();
        const int64_t into = (at - m_dataStart) % m_packetSize;
        m_packetAt = into == 0 ? at : at + m_packetSize - into;
        next = m_packetAt;
    }
    while (next < end) {
        if (m_dataEnd > 0 && m_packetAt + m_packetSize > m_dataEnd)
            return;
        const auto from = static_cast<size_t>(next - at);
        const auto wanted = static_cast<size_t>(m_packetSize) - m_packet.size();
        const size_t taken = std::min(wanted, count - from);
        try {
            m_packet.append(reinterpret_cast<const char*>(bytes) + from, taken);
        } catch (const std::bad_alloc&) {
            m_following = false;
            return;
        }
        next += static_cast<int64_t>(taken);
        if (m_packet.size() == static_cast<size_t>(m_packetSize)) {
            ReadPacket(reinterpret_cast<const uint8_t*>(m_packet.data()), m_packet.size(),
                       m_packetAt);
            m_packet.clear();
            m_packetAt += m_packetSize;
        }
    }
}

void AsfMediaObjects::ReadPacket(const uint8_t* packet, size_t size, int64_t pos)
{
    AsfPacketPayloads payloads;
    ReadAsfPayloads(packet, size, &payloads);
    for (int i = 0; i < payloads.count; ++i) {
        const AsfPayload& read = payloads.payloads[static_cast<size_t>(i)];
        // The demuxer refuses such an object, and reads nothing more of the packet.
        if (read.objectSize >= kLargestObject)
            return;
        const Payload payload{read.stream,
                              static_cast<uint32_t>(read.number),
                              read.numberWidth == 0 ? 0 : uint64_t{1} << (8 * read.numberWidth),
                              static_cast<int64_t>(read.offset),
                              read.compressed ? -1 : read.objectSize,
                              static_cast<int64_t>(read.length)};
        if (!read.compressed) {
            Fragment(payload, pos);
            continue;
        }
        // Whole objects, each after a byte of its length; one cut off at the end is lost.
        uint32_t count = 0;
        for (uint64_t at = 0; at < read.length; ++count) {
            at += 1 + read.data[at];
            if (at > read.length)
                break;
        }
        WholeObjects(payload, count, pos);
    }
}

void AsfMediaObjects::Fragment(const Payload& payload, int64_t pos)
{
    Stream& stream = m_streams[static_cast<size_t>(payload.stream)];
    const bool sameObject = payload.modulus == 0 || payload.number == stream.number;
    const bool runsOn = stream.inProgress || stream.size < 0;
    if (stream.seen && payload.offset != 0 && sameObject && runsOn) {
        if (payload.offset != stream.expected)
            NoteDamaged(stream);
        stream.expected = payload.offset + payload.length;
        if (stream.size >= 0 && stream.expected > stream.size)
            NoteDamaged(stream);
        stream.inProgress = stream.size >= 0 && stream.expected < stream.size;
        return;
    }
    if (stream.inProgress)
        NoteDamaged(stream);
    if (payload.offset != 0) {
        // Its first fragment was lost: the demuxer hands out nothing of it, and the object it
        // hands out next follows the gap.
        Begin(stream, payload, pos, 1);
        stream.damaged = true;
        --stream.begun;
        Note(stream, {pos, stream.begun, false});
    } else if (!Begin(stream, payload, pos, 1)) {
        Note(stream, {pos, stream.startOrdinal, false});
    }
    stream.expected = payload.offset + payload.length;
    if (stream.size >= 0 && stream.expected > stream.size)
        NoteDamaged(stream);
    stream.inProgress = stream.size >= 0 && stream.expected < stream.size;
}

void AsfMediaObjects::WholeObjects(const Payload& payload, uint32_t count, int64_t pos)
{
    if (count == 0)
        return;
    Stream& stream = m_streams[static_cast<size_t>(payload.stream)];
    if (stream.inProgress)
        NoteDamaged(stream);
    const bool follows = Begin(stream, payload, pos, count);
    stream.begun += count - 1;
    stream.size = -1;
    stream.inProgress = false;
    if (!follows)
        Note(stream, {pos, stream.startOrdinal, false});
}

bool AsfMediaObjects::Begin(Stream& stream, const Payload& payload, int64_t pos, uint32_t span)
{
    // The same number again is no gap: nothing was skipped.
    const bool follows =
        !stream.seen || payload.modulus == 0 || payload.number == stream.number ||
        Within(payload.number, stream.number + 1, stream.lastFollowing, payload.modulus);
    if (stream.beganIn != pos) {
        stream.beganIn = pos;
        stream.begun = 0;
    }
    stream.seen = true;
    stream.number = payload.number;
    stream.lastFollowing =
        payload.modulus == 0
            ? 0
            : static_cast<uint32_t>((payload.number + uint64_t{span}) % payload.modulus);
    stream.size = payload.size;
    stream.damaged = false;
    stream.startPos = pos;
    stream.startOrdinal = stream.begun++;
    return follows;
}

void AsfMediaObjects::Note(Stream& stream, const Gap& gap)
{
    const size_t kept = stream.gaps.size();
    if (stream.gapCount == kept) {
        stream.gapsAt = (stream.gapsAt + 1) % kept;
        --stream.gapCount;
    }
    stream.gaps[(stream.gapsAt + stream.gapCount) % kept] = gap;
    ++stream.gapCount;
}

void AsfMediaObjects::NoteDamaged(Stream& stream)
{
    if (stream.damaged)
        return;
    stream.damaged = true;
    Note(stream, {stream.startPos, stream.startOrdinal, true});
}

AsfMediaObjects::Mark AsfMediaObjects::Handed(int streamNumber, int64_t pos)
{
    if (streamNumber < 0 || static_cast<size_t>(streamNumber) >= m_streams.size() || pos < 0)
        return Mark::None;
    Stream& stream = m_streams[static_cast<size_t>(streamNumber)];
    if (stream.handedPos != pos) {
        stream.handedPos = pos;
        stream.handed = 0;
    }
    const uint32_t ordinal = stream.handed++;
    Mark mark = Mark::None;
    for (; stream.gapCount > 0; --stream.gapCount) {
        const Gap& gap = stream.gaps[stream.gapsAt];
        if (gap.pos > pos || (gap.pos == pos && gap.ordinal > ordinal))
            break;
        const bool here = gap.pos == pos && gap.ordinal == ordinal;
        if (here && gap.damaged)
            mark = Mark::Damaged;
        else if (mark == Mark::None)
            mark = Mark::FollowsGap;
        stream.gapsAt = (stream.gapsAt + 1) % stream.gaps.size();
    }
    return mark;
}
