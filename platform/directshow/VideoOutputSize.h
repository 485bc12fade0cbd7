// VideoOutputSize: the picture size asked of the video decoders that a thread connects, for a
// program that wants its pictures scaled (the capture command's --size). A decoder reads the
// request when its input is connected, on the connecting thread, and scales in the colour
// conversion it runs for every picture anyway (bicubic), so no picture is converted twice. The
// request is per thread and starts as 0 x 0: the stream's own size.
#pragma once

#include "platform/win32/WinTypes.h"

// width and height in pixels; -1 for one of them keeps the stream's aspect ratio; 0 x 0 (or
// -1 x -1) for the stream's own size.
void SetVideoOutputSize(LONG width, LONG height);

// The size a width x height stream is delivered at under the calling thread's request; a side
// computed for the aspect ratio is rounded to the nearest pixel, at least 1.
void GetVideoOutputSize(LONG width, LONG height, LONG* outWidth, LONG* outHeight);

// Whether pictures of width x height pixels are within what a capture holds in memory, for a
// program that checks the size it asks for before any stream is opened. Any thread.
bool VideoOutputSizeFits(LONG width, LONG height);
