// AsfFixture: ASF files (and files that are not ASF) made at test time by the ffmpeg command from
// its synthetic sources: testsrc2 for video, a sine tone for audio.
#pragma once

#include <string>
#include <vector>

struct ClipShape {
    std::string videoCodec = "wmv2"; // an ffmpeg encoder: wmv1, wmv2, msmpeg4, msmpeg4v2, mpeg4...
    int width = 320;
    int height = 240;
    int frames = 10;
    int frameRate = 25;
    bool audio = false; // a WMA (wmav2) stream as long as the video
    int keyInterval = 0; // frames from one key picture to the next; 0 for the encoder's default
    bool audioFirst = false; // with audio: the sound stream comes before the video in the file
    bool deblocked = false; // with wmv2: the pictures deblocked (the encoder's loop filter)
};

// The small clip that the source, graph and capture suites play: 160x120 at 25 frames a second,
// frames long, with a sound stream when audio is true.
ClipShape SmallClip(int frames, bool audio);

// Writes the ASF file at path. False when ffmpeg failed; *error (may be null) then holds its
// output.
bool MakeAsfFile(const std::string& path, const ClipShape& shape, std::string* error);

// An ASF file with one second of WMA sound and no video.
bool MakeSoundOnlyAsfFile(const std::string& path, std::string* error);
// A short MP4 file (five 160x120 pictures): a video that is no ASF file.
bool MakeMp4File(const std::string& path, std::string* error);

// Runs ffmpeg with the arguments given (inputs, codecs, the output path...) after its usual
// quiet, overwriting, non-interactive options; for files of other kinds (a WAV, an MP4).
bool RunFfmpeg(const std::vector<std::string>& arguments, std::string* error);
