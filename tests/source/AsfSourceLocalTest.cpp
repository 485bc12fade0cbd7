// Opening and reading ASF files from local paths and file:// addresses.
#include "platform/directshow/ffmpeg/AsfSource.h"
#include "platform/win32/File.h"

#include "tests/source/PacketReading.h"
#include "tests/support/AsfFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

namespace {

// Returns the parameters of the first video stream in index order, or null when there is none.
// They still belong to that stream, so the caller must not free them or use them after the source
// is gone.
const AVCodecParameters* VideoOf(const AsfSource& source)
{
    for (unsigned i = 0; i < source.Format()->nb_streams; ++i)
        if (source.Format()->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            return source.Format()->streams[i]->codecpar;
    return nullptr;
}

// The encoder name goes into the clip's shape, and the codec is the id the opened file must then
// report. The two can differ in wording: "msmpeg4" must read back as AV_CODEC_ID_MSMPEG4V3.
struct CodecCase {
    const char* encoder;
    AVCodecID codec;
    bool audio;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CodecCase.
void PrintTo(const CodecCase& codecCase, std::ostream* out)
{
    *out << codecCase.encoder << (codecCase.audio ? " with audio" : "");
}

class AsfSourceCodecs : public ::testing::TestWithParam<CodecCase> {};

TEST_P(AsfSourceCodecs, OpensAndReadsEveryFrameToTheEnd)
{
    // Declared before the source, so it is destroyed after it.
    TempDir folder;
    ClipShape shape;
    shape.videoCodec = GetParam().encoder;
    shape.width = 176;
    shape.height = 144;
    shape.frames = 12;
    shape.audio = GetParam().audio;
    std::string error;
    const std::string path = folder.File("clip.asf");
    ASSERT_TRUE(MakeAsfFile(path, shape, &error)) << error;

    std::unique_ptr<AsfSource> source;
    ASSERT_EQ(AsfSource::Open(path, &source), S_OK);
    ASSERT_NE(source, nullptr);
    const AVCodecParameters* video = VideoOf(*source);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->codec_id, GetParam().codec);
    EXPECT_EQ(video->width, 176);
    EXPECT_EQ(video->height, 144);

    const ReadResult result = ReadAll(*source);
    // S_FALSE is a success code too, so only an exact comparison tells the end from S_OK.
    EXPECT_EQ(result.end, S_FALSE);
    EXPECT_EQ(result.videoPackets, 12);
    if (GetParam().audio)
        EXPECT_GT(result.audioPackets, 0);
    else
        EXPECT_EQ(result.audioPackets, 0);
    // The end stays the end.
    AVPacket* packet = av_packet_alloc();
    // EXPECT, not ASSERT: a fatal failure would return before the packet is freed.
    EXPECT_EQ(source->ReadPacket(packet), S_FALSE);
    av_packet_free(&packet);
}

INSTANTIATE_TEST_SUITE_P(Encoders, AsfSourceCodecs,
                         ::testing::Values(CodecCase{"wmv1", AV_CODEC_ID_WMV1, false},
                                           CodecCase{"wmv2", AV_CODEC_ID_WMV2, true},
                                           CodecCase{"msmpeg4", AV_CODEC_ID_MSMPEG4V3, false},
                                           CodecCase{"msmpeg4v2", AV_CODEC_ID_MSMPEG4V2, true},
                                           CodecCase{"mpeg4", AV_CODEC_ID_MPEG4, false}),
                         [](const auto& info) {
                             // Test names must be unique and may hold only letters, digits and
                             // underscores; the second case becomes "wmv2_with_audio".
                             return std::string(info.param.encoder) +
                                    (info.param.audio ? "_with_audio" : "");
                         });

class AsfSourceAddresses : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ClipShape shape;
        shape.frames = 5;
        // A fatal failure here keeps the test body from running without its clip.
        ASSERT_TRUE(MakeAsfFile(folder.File("a b%.asf"), shape, &error)) << error;
    }
    TempDir folder;
};

TEST_F(AsfSourceAddresses, LocalPathAndFileUrlsOpenTheSameFile)
{
    const std::string path = folder.File("a b%.asf");
    // Only the file name is escaped: the space becomes %20 and the percent sign %25. The plain
    // path keeps both characters raw, so decoding it as if it were a URL would be wrong.
    const std::string escaped = folder.Path() + "/a%20b%25.asf";
    for (const std::string& address :
         {path, "file://" + escaped, "file://localhost" + escaped, "FILE://" + escaped}) {
        SCOPED_TRACE(address);
        std::unique_ptr<AsfSource> source;
        ASSERT_EQ(AsfSource::Open(address, &source), S_OK);
        EXPECT_EQ(ReadAll(*source).videoPackets, 5);
    }
}

TEST_F(AsfSourceAddresses, MissingFileIsNotFound)
{
    // Starts out non-null, so that the null check below proves a failed Open clears the pointer.
    std::unique_ptr<AsfSource> source = std::make_unique<AsfSource>();
    for (const std::string& address :
         {folder.File("none.asf"), "file://" + folder.Path() + "/none.asf"}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(AsfSource::Open(address, &source), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(source, nullptr);
    }
}

} // namespace
