// AsfMediaObjects: the media objects of each stream followed through the payload headers of an
// ASF stream's data packets, as their bytes pass on to the demuxer, to tell which of the objects
// the demuxer hands out come after a gap in their stream's data. libavformat keeps the media
// object numbers and fragment offsets to itself, and a picture lost whole leaves nothing else
// amiss. A gap is an object number skipped (objects lost whole), an object whose fragments do not
// run on from offset 0 to its size (part of it lost), or a stream that starts inside an object
// (a broadcast joined). Packets that cannot be read are passed over: what they held shows as a
// gap in the objects after them, if it was lost. The demuxer gives each object the position of
// the packet where its first fragment was; objects that start in one packet are told apart by
// their order. Reading thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class AsfMediaObjects {
public:
    enum class Mark {
        None,
        FollowsGap, // data of its stream before it was lost
        Damaged, // part of the object itself was lost
    };

    // Data packets of packetSize bytes from dataStart to dataEnd (0: no end known).
    AsfMediaObjects(int64_t dataStart, int64_t packetSize, int64_t dataEnd);

    // The packets' sizes that are followed; a stream with larger ones is not.
    static bool Follows(int64_t packetSize);

    // Bytes of the stream from offset at on. Bytes already taken are passed over; after a hole,
    // reading goes on at the next whole packet. Without memory for a packet's bytes, nothing more
    // is followed. Throws nothing: it runs inside the demuxer's read.
    void Take(int64_t at, const uint8_t* bytes, size_t count) noexcept;

    // The demuxer handed out an object of the stream with that number at position pos: how it
    // stands. Objects are handed out in their stream's order.
    Mark Handed(int streamNumber, int64_t pos);

private:
    // A gap noted for the object of a stream at pos, the ordinal-th of the stream that starts in
    // that packet.
    struct Gap {
        int64_t pos;
        uint32_t ordinal;
        bool damaged;
    };
    struct Stream {
        bool seen = false;
        // The object last begun: its number, and the last number it may be followed by without a
        // gap (several for a compressed payload).
        uint32_t number = 0;
        uint32_t lastFollowing = 0;
        int64_t size = -1; // -1: not given
        int64_t expected = 0; // the offset its next fragment must have
        bool inProgress = false;
        bool damaged = false;
        int64_t startPos = 0;
        uint32_t startOrdinal = 0;
        // The packet where objects were last begun, and how many began there.
        int64_t beganIn = -1;
        uint32_t begun = 0;
        // Noted, not yet handed out, oldest first from gapsAt: only a stream whose objects the
        // demuxer never hands out can gather more than these, and its oldest go.
        std::array<Gap, 64> gaps{};
        size_t gapsAt = 0;
        size_t gapCount = 0;
        // The demuxer's side: the position last handed out, and the objects handed out there.
        int64_t handedPos = -1;
        uint32_t handed = 0;
    };
    // One payload's fields.
    struct Payload {
        int stream;
        uint32_t number;
        uint64_t modulus; // of the object numbers; 0 when they are not given
        int64_t offset;
        int64_t size;
        int64_t length;
    };

    void ReadPacket(const uint8_t* packet, size_t size, int64_t pos);
    void Fragment(const Payload& payload, int64_t pos);
    // A compressed payload of whole objects, count of them.
    void WholeObjects(const Payload& payload, uint32_t count, int64_t pos);
    // An object begins at pos; false when the object numbers skip from the one before.
    bool Begin(Stream& stream, const Payload& payload, int64_t pos, uint32_t span);
    void Note(Stream& stream, const Gap& gap);
    void NoteDamaged(Stream& stream);

    const int64_t m_dataStart;
    const int64_t m_packetSize;
    const int64_t m_dataEnd;
    std::array<Stream, 128> m_streams;
    // The bytes of the packet being gathered, which starts at m_packetAt.
    std::string m_packet;
    int64_t m_packetAt;
    bool m_following = true;
};
