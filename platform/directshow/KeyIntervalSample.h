// IKeyIntervalSample: the platform's own interface of a compressed video sample that may start a
// key-picture interval: the first sample of a key picture of a local file whose key pictures its
// index or packets name. From such a sample on, a decoder may decode apart from everything before
// it. Samples from other sources are never marked. Any thread, before the sample is delivered.
#pragma once

#include "platform/com/Unknown.h"

inline constexpr IID IID_IKeyIntervalSample{
    0x5E1C4D2A, 0x7B39, 0x4C61, {0x8A, 0x47, 0x1F, 0xD2, 0x90, 0x6B, 0x33, 0xE8}};

struct IKeyIntervalSample : IUnknown {
    // S_OK when marked, S_FALSE when not.
    virtual HRESULT IsKeyIntervalStart() = 0;
    virtual HRESULT SetKeyIntervalStart(BOOL bStart) = 0;

protected:
    ~IKeyIntervalSample() = default;
};
