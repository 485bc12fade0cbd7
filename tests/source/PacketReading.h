// PacketReading: reading a source to its end and counting what came out, for the source's suites.
#pragma once

#include "platform/directshow/ffmpeg/AsfSource.h"

#include <string>

struct ReadResult {
    HRESULT opened = S_OK; // when the reader opened the source itself
    HRESULT end = S_OK; // what the last ReadPacket returned
    int videoPackets = 0;
    int audioPackets = 0;
    int64_t lastVideoPts = AV_NOPTS_VALUE;
    // Why the address did not open (the reason the source recorded), or why the read failed (the
    // sentence made from the facts the source kept); empty otherwise.
    std::string reason;
};

// Reads up to limit packets (a source that never ends cannot hang the test); stops early after
// stopAfter packets, leaving end S_OK, when stopAfter > 0.
ReadResult ReadAll(AsfSource& source, int limit = 100000, int stopAfter = 0);
// Opens the address with the default time-outs and reads it to its end.
ReadResult ReadAll(const std::string& address);
