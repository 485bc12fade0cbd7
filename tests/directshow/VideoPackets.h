// VideoPackets: for tests, the video packets of an ASF file as the reader would deliver them, with
// the type it offers, and samples made of packets.
#pragma once

#include "platform/directshow/base/BufferSample.h"
#include "platform/directshow/base/ComPtr.h"
#include "platform/directshow/base/OwnedMediaType.h"

#include <string>
#include <vector>

// The video packets of a file whose first stream is its video, and the type the reader gives them.
struct VideoStream {
    OwnedMediaType type;
    std::vector<std::vector<BYTE>> packets;
    std::vector<bool> keys;
};

VideoStream ReadVideo(const std::string& path);

// A sample holding a copy of bytes, starting at start.
ComPtr<CBufferSample> PacketSample(const std::vector<BYTE>& bytes, REFERENCE_TIME start, bool key,
                                   bool discontinuity = false);
