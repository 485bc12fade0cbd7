// The inputs that fuzzing found to break the reader (tests/fuzz/found), each kept as a case: the
// header's facts stay within the bytes, and the source answers, with a reason for a failure.
#include "platform/com/ErrorInfo.h"
#include "platform/directshow/ffmpeg/AsfHeader.h"
#include "platform/directshow/ffmpeg/AsfSource.h"

#include "tests/source/PacketReading.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

namespace {

TEST(FoundInputs, EachIsReadWithinItsBytesAndAnswered)
{
    int inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TARNWICK_FOUND_INPUTS)) {
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        ++inputs;
        const std::string bytes = ReadWholeFile(path);
        AsfHeaderFacts facts;
        if (ReadAsfHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &facts) ==
            AsfHeaderRead::Known) {
            EXPECT_LE(facts.dataStart, static_cast<int64_t>(bytes.size()));
            EXPECT_GE(facts.declaredPackets, 0);
            if (facts.packetSize > 0) {
                EXPECT_LE(facts.declaredPackets,
                          (std::numeric_limits<int64_t>::max() - facts.dataStart) /
                              facts.packetSize);
            }
        }
        const ReadResult result = ReadAll(path);
        if (FAILED(result.opened) || FAILED(result.end))
            EXPECT_NE(result.reason.find(path), std::string::npos);
        else
            EXPECT_EQ(result.end, S_FALSE);
    }
    EXPECT_GT(inputs, 0);
}

} // namespace
