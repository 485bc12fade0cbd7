// AsfHeader: what the header at the start of an ASF stream says about the data packets after it:
// where they start, their size, and how many there are. The reader counts whole packets with
// these facts, to tell a stream that ended from one that broke. Every size, count and offset in
// it is checked against what the bytes hold before any arithmetic, since a forged one must not
// lead a reader past its buffer. A pure function of the bytes; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct AsfHeaderFacts {
    int64_t dataStart = 0; // the first data packet's offset from the start of the stream
    int64_t packetSize = 0; // 0: the header gives the packets no single size
    int64_t declaredPackets = 0; // 0: not declared (a broadcast, or no single packet size)
    bool broadcast = false; // a live stream: its header knows nothing of where it ends
    std::vector<uint8_t> streamNumbers; // of every stream, in header order
    // Every stream's number and format, in header order: its stream type and type-specific data
    // (for video its size and codec). Two headers whose video streams give the same formats, in
    // order, carry video that one decoder can go on with, whatever their numbers.
    struct Stream {
        uint8_t number = 0;
        bool video = false;
        std::string format;
    };
    std::vector<Stream> streams;
    // Where the data object ends and the index objects may start; 0 when its size is not given.
    int64_t dataEnd = 0;
    // The stream number of the header's first video stream; 0 when it names none.
    int videoStream = 0;
    // The header holds a content encryption object (DRM): the payloads are scrambled.
    bool protectedContent = false;
    // The data packets' least and greatest size, as the file properties declare them; packetSize
    // is their size where the two are one.
    uint32_t minPacketSize = 0;
    uint32_t maxPacketSize = 0;
};

// What is wrong with the size that a header declares for its data packets, where that is why it
// cannot be read by.
struct AsfPacketSizeFault {
    enum class Kind {
        None,
        Zero, // packets of 0 bytes
        BelowPacketHeader, // fewer bytes than a packet's own header and a payload's take
        BeyondData, // more packets of that size than the data object holds
        Misfit, // the packets that follow do not start where packets of that size would
        // Where each packet comes in a chunk of its own, padded out to the one size (MMS): a
        // header that declares two sizes, or more than a chunk carries.
        NoOneSize,
        BeyondChunk,
    } kind = Kind::None;
    uint32_t minimum = 0; // the sizes declared
    uint32_t maximum = 0;
    uint64_t packets = 0; // BeyondData: the packets declared
    // BeyondData: the bytes the data object holds for them; BeyondChunk: the most a chunk carries.
    uint64_t room = 0;
};

enum class AsfHeaderRead {
    NeedMore, // the bytes end before the header and the data object's own header
    Unknown, // not an ASF header, or one without file properties: the demuxer decides
    Invalid, // an ASF header with a size, count or offset that cannot be: not an ASF stream
    Known, // *facts set
};

// The little-endian number of width bytes (1 to 8) at bytes + at, as ASF stores its numbers; the
// caller has checked that they lie within its bytes.
uint64_t ReadAsfNumber(const uint8_t* bytes, size_t at, int width);

// Reads the header object and the data object's header from the first size bytes of a stream.
// Where it is Invalid because of the packet size it declares, *fault (when given) says how.
AsfHeaderRead ReadAsfHeader(const uint8_t* bytes, size_t size, AsfHeaderFacts* facts,
                            AsfPacketSizeFault* fault = nullptr);

// Whether the data packets among the first size bytes of a stream whose header gives facts start
// where packets of the declared size (the greater, where two are declared) would put them.
// Encoders that write error correction data write it first in every packet, in the one form the
// demuxer expects, so a packet that begins so is where one begins. Unknown where the first
// packet does not begin so, or fewer than two packets after it are held.
enum class AsfPacketFit { Unknown, Fits, Misfits };
AsfPacketFit FitAsfPackets(const uint8_t* bytes, size_t size, const AsfHeaderFacts& facts);
