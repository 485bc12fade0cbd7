// Data packets of a stream that started again, rewritten for the first header's demuxer: stream
// numbers followed, and where a packet's one payload has no length of its own, the padding grown
// (a field made or widened out of the zeros) so that the payload keeps its length.
#include "platform/directshow/ffmpeg/AsfPayloads.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Property flags: replicated data length, offset and media object number as one, four and one
// bytes, stream numbers one byte.
constexpr uint8_t kPropertyFlags = 0x5D;

struct Part {
    uint8_t stream; // with the key flag (0x80)
    std::string data;
};

// A packet with error correction data, the padding field of paddingWidth bytes (0: none), and
// its payloads: one whose length is implied, or several with lengths of their own.
std::vector<uint8_t> Packet(int paddingWidth, uint64_t padding, const std::vector<Part>& parts)
{
    const bool multiple = parts.size() > 1;
    static const uint8_t kTypes[] = {0, 1, 2, 0, 3};
    std::vector<uint8_t> bytes = {0x82, 0, 0};
    bytes.push_back(static_cast<uint8_t>((multiple ? 1 : 0) | kTypes[paddingWidth] << 3));
    bytes.push_back(kPropertyFlags);
    for (int i = 0; i < paddingWidth; ++i)
        bytes.push_back(static_cast<uint8_t>(padding >> (8 * i)));
    bytes.insert(bytes.end(), 6, 0); // send time, duration
    if (multiple)
        bytes.push_back(static_cast<uint8_t>(0x80 | parts.size())); // lengths of one word
    for (const Part& part : parts) {
        bytes.push_back(part.stream);
        bytes.push_back(7); // media object number
        bytes.insert(bytes.end(), 4, 0); // offset
        bytes.push_back(8); // replicated data: size and presentation time
        bytes.insert(bytes.end(), 8, 0);
        if (multiple) {
            bytes.push_back(static_cast<uint8_t>(part.data.size()));
            bytes.push_back(static_cast<uint8_t>(part.data.size() >> 8));
        }
        bytes.insert(bytes.end(), part.data.begin(), part.data.end());
    }
    bytes.insert(bytes.end(), padding, 0);
    return bytes;
}

AsfStreamNumbers Swapped()
{
    AsfStreamNumbers numbers{};
    for (size_t i = 0; i < numbers.size(); ++i)
        numbers[i] = static_cast<uint8_t>(i);
    numbers[1] = 2;
    numbers[2] = 1;
    return numbers;
}

TEST(AsfPayloads, ARewrittenPacketKeepsItsPayloadsUnderTheFirstHeadersNumbers)
{
    const struct {
        const char* what;
        std::vector<uint8_t> packet;
        size_t size; // what the demuxer reads
        bool rewritten;
        int paddingWidth; // after the rewrite
    } cases[] = {
        {"the same size", Packet(1, 3, {{0x82, "picture"}}), 0, true, 1},
        {"no padding field", Packet(0, 0, {{0x82, "picture"}}), 40, true, 1},
        {"a byte of padding too narrow", Packet(1, 250, {{0x02, "picture"}}), 400, true, 2},
        {"a word of padding too narrow", Packet(2, 65534, {{0x02, "x"}}), 65534 + 40, true, 4},
        {"no zeros to widen it with", Packet(2, 65535, {{0x02, "x"}}), 1, false, 2},
        {"payloads with lengths", Packet(0, 0, {{0x82, "key"}, {0x01, "sound"}}), 100, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AsfPacketPayloads before;
        ReadAsfPayloads(c.packet.data(), c.packet.size(), &before);
        ASSERT_GT(before.count, 0);
        std::vector<uint8_t> bytes = c.packet;
        const size_t size = c.size == 1 ? bytes.size() + 1 : std::max(c.size, bytes.size());
        bytes.resize(size, 0);
        ASSERT_EQ(RenumberAsfPacket(bytes.data(), size, c.packet.size(), Swapped()), c.rewritten);
        if (!c.rewritten)
            continue;
        AsfPacketPayloads after;
        ReadAsfPayloads(bytes.data(), size, &after);
        ASSERT_EQ(after.count, before.count);
        EXPECT_EQ(after.paddingWidth, c.paddingWidth);
        for (int i = 0; i < before.count; ++i) {
            const AsfPayload& was = before.payloads[static_cast<size_t>(i)];
            const AsfPayload& is = after.payloads[static_cast<size_t>(i)];
            EXPECT_EQ(is.stream, was.stream == 1 ? 2 : was.stream == 2 ? 1 : was.stream);
            EXPECT_EQ(is.key, was.key);
            EXPECT_EQ(is.offset, was.offset);
            ASSERT_EQ(is.length, was.length);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(is.data), is.length),
                      std::string(reinterpret_cast<const char*>(was.data), was.length));
        }
    }
}

} // namespace
