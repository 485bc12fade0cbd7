// DecodeAlone: the video of a file decoded on one thread and thrown away, timed inside the process
// (opening the file included, the process's start-up left out): the floor a capture that decodes
// as one stream cannot go under.
#pragma once

#include <string>

struct DecodeAloneResult {
    bool ok = false;
    double seconds = 0;
    long long frames = 0;
    std::string error;
};

DecodeAloneResult DecodeAlone(const std::string& path);
