// IEndStream: the platform's own interface of a filter that can end the stream it produces
// early, when the user stops a run or the run has all the pictures it was to take: the reader
// (its source), and the video decoder (the pictures it still has in flight). The graph asks for
// it on each of its filters when a run starts.
#pragma once

#include "platform/com/Unknown.h"

inline constexpr IID IID_IEndStream{
    0xA0A01192, 0x2CDD, 0x4530, {0x9D, 0x0D, 0x47, 0x44, 0xB7, 0x9A, 0xDF, 0xD7}};

struct IEndStream : IUnknown {
    // Any thread, while running (the waiting thread, or the streaming thread itself). Ends the
    // run's stream soon, as if it had reached its end: a blocked connect or read is aborted, no
    // more is read, and the end of stream goes downstream behind what was delivered, so the
    // filters below drain what they hold. The abort is not reported as a stream error. Returns at
    // once; a later call, or one outside a run, does nothing.
    virtual HRESULT EndStream() = 0;

protected:
    ~IEndStream() = default;
};
