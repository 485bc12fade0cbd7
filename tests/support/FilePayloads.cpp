#include "tests/support/FilePayloads.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

uint64_t Number(const std::string& bytes, size_t at, int width)
{
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

int Width(unsigned type) { return type == 0 ? 0 : type == 1 ? 1 : type == 2 ? 2 : 4; }

constexpr char kFilePropertiesGuid[] = "\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11"
                                       "\x8E\xE4\x00\xC0\x0C\x20\x53\x65";

} // namespace

std::vector<FilePayload> FilePayloads(const std::string& file)
{
    std::vector<FilePayload> payloads;
    if (file.size() < 30) {
        ADD_FAILURE() << "no ASF header";
        return payloads;
    }
    const size_t headerSize = Number(file, 16, 8);
    const size_t properties = file.find(std::string(kFilePropertiesGuid, 16));
    if (properties == std::string::npos || properties + 100 > file.size()) {
        ADD_FAILURE() << "no file properties";
        return payloads;
    }
    const size_t packetSize = Number(file, properties + 96, 4);
    const size_t packets = Number(file, properties + 56, 8);
    const size_t dataStart = headerSize + 50;
    for (size_t k = 0; k < packets; ++k) {
        const size_t start = dataStart + k * packetSize;
        if (start + packetSize > file.size() || file.compare(start, 3, "\x82\x00\x00", 3) != 0) {
            ADD_FAILURE() << "packet " << k << " is not laid out as the ffmpeg command lays it";
            return {};
        }
        size_t at = start + 3;
        const auto lengthTypes = static_cast<uint8_t>(file[at]);
        const auto propertyFlags = static_cast<uint8_t>(file[at + 1]);
        if (propertyFlags != 0x5D) {
            ADD_FAILURE() << "packet " << k << " has property flags " << int{propertyFlags};
            return {};
        }
        at += 2;
        const size_t packetLength = Width((lengthTypes >> 5) & 3) == 0
                                        ? packetSize
                                        : Number(file, at, Width((lengthTypes >> 5) & 3));
        at += static_cast<size_t>(Width((lengthTypes >> 5) & 3));
        at += static_cast<size_t>(Width((lengthTypes >> 1) & 3));
        const size_t padding = Number(file, at, Width((lengthTypes >> 3) & 3));
        at += static_cast<size_t>(Width((lengthTypes >> 3) & 3));
        at += 6;
        const bool multiple = (lengthTypes & 1) != 0;
        size_t count = 1;
        int lengthWidth = 0;
        if (multiple) {
            const auto flags = static_cast<uint8_t>(file[at++]);
            count = flags & 0x3F;
            lengthWidth = Width(flags >> 6);
        }
        for (size_t i = 0; i < count; ++i) {
            FilePayload payload{};
            payload.streamByte = at;
            payload.stream = static_cast<uint8_t>(file[at]) & 0x7F;
            payload.key = (static_cast<uint8_t>(file[at]) & 0x80) != 0;
            payload.object = static_cast<uint8_t>(file[at + 1]);
            payload.offset = static_cast<uint32_t>(Number(file, at + 2, 4));
            const size_t replicated = static_cast<uint8_t>(file[at + 6]);
            payload.objectSize =
                replicated >= 8 ? static_cast<uint32_t>(Number(file, at + 7, 4)) : 0;
            at += 7 + replicated;
            if (multiple) {
                payload.length = Number(file, at, lengthWidth);
                at += static_cast<size_t>(lengthWidth);
            } else {
                payload.length = start + packetLength - padding - at;
            }
            payload.data = at;
            at += payload.length;
            payloads.push_back(payload);
        }
    }
    return payloads;
}

std::vector<FilePayload> FileObject(const std::vector<FilePayload>& payloads, int stream, int index)
{
    std::vector<FilePayload> object;
    int seen = -1;
    for (const FilePayload& payload : payloads) {
        if (payload.stream != stream)
            continue;
        if (payload.offset == 0)
            ++seen;
        if (seen == index)
            object.push_back(payload);
    }
    return object;
}
