// AsfPayloads: the payloads of one ASF data packet as its header and payload headers give them
// (each one's stream and where its number lies, whether it belongs to a key picture, its
// picture's object number and size, its offset into its picture and its data), with the packet's own length and padding fields; and a packet
// rewritten for a demuxer that reads another stream numbering or larger packets, for a stream that
// started again so. Every field is checked against the packet's bytes before it is used. Pure
// functions of the bytes; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// One payload of a packet: a compressed payload holds whole pictures, each behind a byte of its
// length; data is length bytes within the packet.
struct AsfPayload {
    int stream = 0;
    size_t streamAt = 0; // where the byte of its stream number and key flag lies in the packet
    bool key = false;
    uint64_t offset = 0; // into its picture
    uint64_t number = 0; // its picture's media object number
    int numberWidth = 0; // the number's width in bytes; 0 where the packet gives none
    int64_t objectSize = -1; // its picture's size, where its replicated data gives it
    bool compressed = false;
    const uint8_t* data = nullptr;
    uint64_t length = 0;
};

// The six bits of a packet's payload count allow no more.
constexpr int kMaxAsfPayloads = 63;

struct AsfPacketPayloads {
    bool multiple = false; // each payload gives its length; else the one payload's is implied
    bool hasLength = false; // the packet gives its own length
    size_t lengthFlagsAt = 0; // the byte whose bits give the widths of the fields below
    size_t paddingAt = 0;
    int paddingWidth = 0; // 0: the packet has no padding field
    uint64_t padding = 0;
    int count = 0; // the payloads read, up to the first whose header is not understood
    std::array<AsfPayload, kMaxAsfPayloads> payloads;
};

// Reads the data packet in bytes (one packet, size bytes).
void ReadAsfPayloads(const uint8_t* bytes, size_t size, AsfPacketPayloads* packet);

// A stream number for each stream number (the index; 0 to 127).
using AsfStreamNumbers = std::array<uint8_t, 128>;

// Rewrites in place the data packet in bytes, written as a packet of written bytes and padded
// with zeros to size bytes: each payload's stream number n becomes numbers[n], and where the
// packet's one payload has no length of its own, its padding grows by what the zeros added (the
// padding field made, or widened, out of them where it has none or too narrow a one). False when
// the zeros are too few for that; a packet whose header is not understood is left as it is, for
// the demuxer to drop.
bool RenumberAsfPacket(uint8_t* bytes, size_t size, size_t written,
                       const AsfStreamNumbers& numbers);
