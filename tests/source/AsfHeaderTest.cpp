// The facts of an ASF header, read from bytes: headers built here field by field, and one that
// ffmpeg wrote.
#include "platform/directshow/ffmpeg/AsfHeader.h"

#include "tests/support/AsfFixture.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

const std::string kHeaderGuid("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C",
                              16);
const std::string
    kFilePropertiesGuid("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16);
const std::string kDataGuid("\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
const std::string kOtherGuid(16, '\x55');

std::string Le(uint64_t value, int width)
{
    std::string bytes;
    for (int i = 0; i < width; ++i)
        bytes += static_cast<char>(value >> (8 * i) & 0xFF);
    return bytes;
}

// The fields of a header that the reader looks at; the rest is zero.
struct Fields {
    uint64_t filePackets = 40;
    uint32_t flags = 0x02; // seekable, not a broadcast
    uint32_t minPacket = 3200;
    uint32_t maxPacket = 3200;
    uint64_t dataPackets = 40;
    bool properties = true;
    size_t otherObject = 0; // an object of another kind of that size before the properties
};

std::string FileProperties(const Fields& fields)
{
    std::string object = kFilePropertiesGuid + Le(104, 8);
    object += std::string(16, '\0') + Le(0, 8) + Le(0, 8); // file id, size, date
    object += Le(fields.filePackets, 8);
    object += std::string(24, '\0'); // play and send durations, preroll
    object += Le(fields.flags, 4) + Le(fields.minPacket, 4) + Le(fields.maxPacket, 4);
    object += Le(0, 4); // maximum bitrate
    return object;
}

std::string Header(const Fields& fields)
{
    std::string objects;
    if (fields.otherObject > 0)
        objects +=
            kOtherGuid + Le(fields.otherObject, 8) + std::string(fields.otherObject - 24, 'x');
    if (fields.properties)
        objects += FileProperties(fields);
    const std::string header = kHeaderGuid + Le(30 + objects.size(), 8) +
                               Le(objects.empty() ? 0 : 1, 4) + "\x01\x02" + objects;
    const std::string data = kDataGuid + Le(50 + 3200 * fields.dataPackets, 8) +
                             std::string(16, '\0') + Le(fields.dataPackets, 8) + "\x01\x01";
    return header + data;
}

AsfHeaderRead Read(const std::string& bytes, AsfHeaderFacts* facts)
{
    return ReadAsfHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), facts);
}

TEST(AsfHeader, GivesWhereThePacketsStartTheirSizeAndTheirCount)
{
    const struct {
        const char* name;
        Fields fields;
        int64_t packetSize;
        int64_t declared;
    } cases[] = {
        {"a file", {}, 3200, 40},
        {"a file whose properties count no packets",
         {.filePackets = 0, .dataPackets = 17},
         3200,
         17},
        {"a broadcast", {.flags = 0x01}, 3200, 0},
        {"packets of no single size", {.minPacket = 1000, .maxPacket = 3200}, 0, 0},
        {"another object first", {.otherObject = 100}, 3200, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = Header(c.fields);
        AsfHeaderFacts facts;
        ASSERT_EQ(Read(bytes, &facts), AsfHeaderRead::Known);
        EXPECT_EQ(facts.dataStart, static_cast<int64_t>(bytes.size()));
        EXPECT_EQ(facts.packetSize, c.packetSize);
        EXPECT_EQ(facts.declaredPackets, c.declared);
    }
}

TEST(AsfHeader, WaitsForTheWholeHeaderAndTheDataObjectsOwn)
{
    const std::string bytes = Header({});
    for (size_t size : {size_t{0}, size_t{29}, size_t{30}, bytes.size() - 50, bytes.size() - 1}) {
        SCOPED_TRACE(size);
        AsfHeaderFacts facts;
        EXPECT_EQ(Read(bytes.substr(0, size), &facts), AsfHeaderRead::NeedMore);
    }
}

TEST(AsfHeader, WhatIsNotAnAsfHeaderWithFilePropertiesIsUnknown)
{
    std::string otherStart = Header({});
    otherStart[0] = 'X';
    std::string noData = Header({});
    noData[noData.size() - 50] = 'X';
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"another object first", otherStart},
        {"no file properties", Header({.properties = false})},
        {"no data object after the header", noData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AsfHeaderFacts facts;
        EXPECT_EQ(Read(c.bytes, &facts), AsfHeaderRead::Unknown);
    }
}

void PutLe(std::string* bytes, size_t at, uint64_t value, int width)
{
    bytes->replace(at, static_cast<size_t>(width), Le(value, width));
}

// Where the objects of Header({.otherObject = 100}) lie.
constexpr size_t kOtherAt = 30;
constexpr size_t kPropertiesAt = 130;
constexpr size_t kDataAt = 234;

// Each size, count or offset that cannot be true, whatever the bytes after it; none may lead the
// reader past the bytes it was given, which the sanitizer run would report.
TEST(AsfHeader, SizesAndCountsThatCannotBeAreInvalid)
{
    const std::string good = Header({.otherObject = 100});
    ASSERT_EQ(good.size(), kDataAt + 50);
    const struct {
        const char* name;
        size_t at;
        uint64_t value;
        int width;
    } cases[] = {
        {"header size 2^64-1", 16, ~uint64_t{0}, 8},
        {"header size 2^64-50, wrapping when the data object is added", 16, ~uint64_t{0} - 49, 8},
        {"header size 2^63", 16, uint64_t{1} << 63, 8},
        {"header size below its own", 16, 29, 8},
        {"header size past every object", 16, kDataAt + 8, 8},
        {"header size inside the last object", 16, kDataAt - 8, 8},
        {"object size 0", kOtherAt + 16, 0, 8},
        {"object size 2^64-1", kOtherAt + 16, ~uint64_t{0}, 8},
        {"object size wrapping back to the header's start", kOtherAt + 16, ~uint64_t{0} - 99, 8},
        {"object size past the header", kOtherAt + 16, 205, 8},
        {"file properties size too small for its fields", kPropertiesAt + 16, 96, 8},
        {"file properties size 2^64-1", kPropertiesAt + 16, ~uint64_t{0}, 8},
        {"packet size 0", kPropertiesAt + 92, 0, 8},
        {"packet count 2^64-1", kPropertiesAt + 56, ~uint64_t{0}, 8},
        {"packet count 2^63", kPropertiesAt + 56, uint64_t{1} << 63, 8},
        {"more packets than the data object holds", kPropertiesAt + 56, 41, 8},
        {"data object size below its header", kDataAt + 16, 49, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string forged = good;
        PutLe(&forged, c.at, c.value, c.width);
        // Whatever the header says, the bytes given end where the good one's do, and more.
        forged += std::string(64, '\0');
        AsfHeaderFacts facts;
        EXPECT_EQ(Read(forged, &facts), AsfHeaderRead::Invalid);
    }
}

TEST(AsfHeader, ABroadcastsDataObjectAndCountsAreNotChecked)
{
    std::string broadcast = Header({.filePackets = 0, .flags = 0x01, .dataPackets = 0});
    PutLe(&broadcast, broadcast.size() - 50 + 16, 0, 8);
    AsfHeaderFacts facts;
    ASSERT_EQ(Read(broadcast, &facts), AsfHeaderRead::Known);
    EXPECT_EQ(facts.declaredPackets, 0);
}

TEST(AsfHeader, AClipFfmpegWroteIsKnownAndHoldsItsPackets)
{
    TempDir folder;
    const std::string path = folder.File("clip.asf");
    std::string error;
    ASSERT_TRUE(MakeAsfFile(path, SmallClip(25, false), &error)) << error;
    const std::string bytes = ReadWholeFile(path);
    AsfHeaderFacts facts;
    ASSERT_EQ(Read(bytes, &facts), AsfHeaderRead::Known);
    EXPECT_GT(facts.packetSize, 0);
    EXPECT_GT(facts.declaredPackets, 0);
    // The data packets end the data object; the file's index follows them.
    EXPECT_LE(facts.dataStart + facts.declaredPackets * facts.packetSize,
              static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(Read(bytes.substr(0, static_cast<size_t>(facts.dataStart)), &facts),
              AsfHeaderRead::Known);
}

} // namespace
