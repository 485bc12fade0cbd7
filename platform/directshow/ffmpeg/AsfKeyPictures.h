// AsfKeyPictures: which data packets of a local ASF file hold the start of a key picture of its
// video stream, found without decoding: from the file's simple index object where it has one
// (its entries point at the packet of the key picture before each index time), else by reading
// the packet headers and the key-picture flags of their payloads; and how far apart its key
// pictures lie. The platform's decoder may decode the pictures from one key picture of such a
// file to the next apart from the others, where the key pictures lie close enough. The parsers
// are pure functions of the bytes; any thread.
#pragma once

#include "platform/directshow/ffmpeg/AsfHeader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The packet numbers that the simple index objects among the objects in bytes (what follows the
// data object) point at, ascending, each once; those not below packetCount are left out. Empty
// when there is no simple index object.
std::vector<int64_t> ReadAsfSimpleIndex(const uint8_t* bytes, size_t size, int64_t packetCount);

// Whether the data packet in bytes (one packet, size bytes) holds the first fragment of a key
// picture of stream, or a compressed payload of such pictures. False also for a packet whose
// header is not understood.
bool AsfPacketStartsKeyPicture(const uint8_t* bytes, size_t size, int stream);
// The pictures of stream whose first fragment the data packet in bytes holds (each of a
// compressed payload's), and the key pictures among them; as far as the packet's header is
// understood.
struct AsfPictureStarts {
    int pictures = 0;
    int keyPictures = 0;
};
AsfPictureStarts AsfPacketPictureStarts(const uint8_t* bytes, size_t size, int stream);

// The key-picture packets of one file.
struct AsfKeyPicturePackets {
    std::vector<int64_t> packets; // ascending
    // The video pictures per key picture in the file's first packets (up to 8 MB of them): the
    // mean length of its key-picture intervals. 0 when no key picture starts there.
    double picturesPerKeyPicture = 0;
};

// The key-picture packets of the ASF file open at fd (read with pread; the file position is left
// alone). None when the file is no ASF file with a single packet size, a declared packet count
// and a video stream, when it cannot be read, or when it has no index and more than 64 MB of
// packets to scan.
AsfKeyPicturePackets FindAsfKeyPicturePackets(int fd);
