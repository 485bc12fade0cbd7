// DecoderReasons: the sentences in which the video decoder tells the user why it cannot decode a
// stream, and what became of a run's pictures that did not come out whole: withheld (decoded
// without their key picture), concealed (patched up by the codec where their data is damaged),
// each with how many and from which stream time, or none at all because no key picture came.
// Any thread.
#pragma once

#include "platform/com/HResult.h"
#include "platform/win32/WinTypes.h"

#include <cstdint>
#include <string>

// Pictures of one kind: how many, and the earliest stream time among those that had one.
struct PictureTally {
    int64_t count = 0;
    bool timed = false;
    REFERENCE_TIME first = 0; // 100 ns units, when timed

    // One more, at time (null: it had none).
    void Note(const REFERENCE_TIME* time);
    void Add(const PictureTally& other);
};

// What a decoder did with the pictures of a run.
struct PictureTallies {
    PictureTally withheld;
    PictureTally concealed;
    int64_t passedOn = 0; // whole or concealed

    void Add(const PictureTallies& other);
};

// A video stream whose FourCC no codec of the decoder takes.
std::string UnknownFormatReason(DWORD fourcc);
// A video stream whose header gives its pictures a width or height (biWidth, biHeight as they
// stand) that no picture has, or that passes the most pixels a side that are decoded.
std::string PictureSizeReason(LONG width, LONG height, LONG mostPerSide);
// A codec that would not start on the stream's video of that FourCC: hr is how it failed
// (VFW_E_INVALIDMEDIATYPE: it refused the video's codec data or format), never a want of memory.
std::string CodecRefusedReason(DWORD fourcc, HRESULT hr);

// For the outcome's details; empty when there is nothing to say.
std::string WithheldReason(const PictureTally& withheld);
std::string ConcealedReason(const PictureTally& concealed);
// The run ended after videoPackets video packets, and no picture was passed on.
std::string NoKeyPictureReason(int64_t videoPackets);
