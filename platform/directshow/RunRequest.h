// RunRequest: what a program asks of the runs of one graph beyond what its filters are: when a
// run ends by itself, which pictures it takes and the size they are delivered at. Handed to the
// graph once, through its run interface (GraphRun.h), before the graph is connected.
#pragma once

#include "platform/directshow/FrameFileTally.h"
#include "platform/win32/WinTypes.h"

#include <functional>
#include <string>

struct RunRequest {
    // Pictures after which a run ends as if stopped by the user; 0 for no limit.
    LONG frameLimit = 0;
    // Seconds of the stream's own time between the pictures a run takes (the first picture, then
    // the first at or after each further interval), 0 for every picture.
    double pictureInterval = 0;
    // The size the video decoders deliver, in pixels; -1 for one side keeps the stream's aspect
    // ratio; 0 x 0 (or -1 x -1) for the stream's own size.
    LONG width = 0;
    LONG height = 0;
    // An earlier run of the same capture wrote a frame file: the disk guard's allowance for a
    // capture's first new file is spent.
    bool filesWrittenBefore = false;
    // The program never asks the grabber for its current buffer (it takes each picture through
    // the grabber's callback): the grabber keeps no picture between pictures for it.
    bool currentBufferUnread = false;
    // The words in which a run's frame files are told at its Stop, added to the stopping
    // thread's error information; none: they are not told.
    std::function<std::string(const FrameFileTally&)> describeFiles;

    // The size a width x height stream is delivered at under this request; a side computed for
    // the aspect ratio is rounded to the nearest pixel, at least 1.
    void DeliveredSize(LONG streamWidth, LONG streamHeight, LONG* outWidth, LONG* outHeight) const;

    // Whether pictures of width x height pixels are within what a capture holds in memory, for a
    // program that checks the size it asks for before any stream is opened. Any thread.
    static bool SizeFits(LONG width, LONG height);
};
