// IKeyIntervalSource: the platform's own interface of a source filter that marks the samples
// starting key-picture intervals (platform/directshow/KeyIntervalSample.h) on an output pin. The
// decoder asks it when a run starts, to know whether it may decode the intervals side by side, and
// whether they are short enough for that to pay.
#pragma once

#include "platform/directshow/Pin.h"

inline constexpr IID IID_IKeyIntervalSource{
    0x9D3F6B17, 0x42A8, 0x4E0C, {0xB5, 0x61, 0x7C, 0x0E, 0x24, 0xA9, 0xD8, 0x53}};

struct IKeyIntervalSource : IUnknown {
    // Any thread. S_OK when samples of pPin (one of the filter's output pins) are marked in the
    // runs to come, S_FALSE when not.
    virtual HRESULT MarksKeyIntervals(IPin* pPin) = 0;
    // Any thread. *pPictures: the pictures from one marked sample of pPin to the next, on
    // average (0 when not known). S_FALSE, and 0, when the pin's samples are not marked.
    virtual HRESULT MeanKeyInterval(IPin* pPin, double* pPictures) = 0;

protected:
    ~IKeyIntervalSource() = default;
};
