// FilePayloads: the payloads of an ASF file's data packets as the ffmpeg command writes them
// (error correction data 82 00 00, byte-long object numbers, double-word offsets, byte-long
// replicated data lengths), found independently of the reader's own parsing, so that a test can
// lose or damage chosen media objects of a file and keep its structure whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FilePayload {
    size_t streamByte; // where the payload's stream number is, in the file
    int stream; // the stream number
    bool key;
    int object; // the media object number
    uint32_t offset; // into the object
    uint32_t objectSize;
    size_t data; // where its data is, in the file
    size_t length; // of its data
};

// Every payload of the file's bytes, in order; empty (with a test failure) when the file is not
// laid out so.
std::vector<FilePayload> FilePayloads(const std::string& file);

// The payloads of the index-th media object of stream (counted from 0 in the file's order).
std::vector<FilePayload> FileObject(const std::vector<FilePayload>& payloads, int stream,
                                    int index);
