// tarnwick-capture on files whose pictures the test loses or damages (FilePayloads.h), against the
// ffmpeg command's decode: a picture lost from the data makes those built on it, up to the next
// key picture, withheld; damage with no gap in the data is concealed and delivered as the
// independent decoder gives it, on all cores (intervals decoded apart) and on one; a file whose
// key picture is lost, or a live stream that ends before one came, gives no picture and says
// why. The details say how many pictures and from which stream time.

#include "tests/command/CommandRun.h"

#include "tests/support/AsfFixture.h"
#include "tests/support/FilePayloads.h"
#include "tests/support/Files.h"
#include "tests/support/MmshReplayServer.h"
#include "tests/support/PictureFile.h"
#include "tests/support/ReferenceDecode.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

constexpr int kFrames = 40;
constexpr int kKeyInterval = 12;
// The clip's one video stream, as the ffmpeg command numbers it.
constexpr int kVideoStream = 1;

std::string Numbered(int number)
{
    char name[32];
    std::snprintf(name, sizeof name, "f%05d.bmp", number);
    return name;
}

class DamagedFiles : public testing::Test {
protected:
    void SetUp() override
    {
        ClipShape shape;
        shape.videoCodec = "wmv2";
        shape.frames = kFrames;
        shape.keyInterval = kKeyInterval;
        std::string error;
        ASSERT_TRUE(MakeAsfFile(m_clip, shape, &error)) << error;
        ASSERT_TRUE(DecodeWithFfmpeg(m_clip, shape.width, shape.height, &m_whole, &error)) << error;
        ASSERT_EQ(m_whole.size(), static_cast<size_t>(kFrames));
        m_bytes = ReadWholeFile(m_clip);
        m_payloads = FilePayloads(m_bytes);
        ASSERT_FALSE(m_payloads.empty());
    }

    // The object's payloads given a stream number that the header does not have, as a lost
    // packet leaves them.
    void Lose(int object)
    {
        const std::vector<FilePayload> lost = FileObject(m_payloads, kVideoStream, object);
        ASSERT_FALSE(lost.empty());
        for (const FilePayload& payload : lost)
            m_bytes[payload.streamByte] =
                static_cast<char>((m_bytes[payload.streamByte] & 0x80) | 9);
        WriteWholeFile(m_clip, m_bytes);
    }

    // The picture files a run wrote, read back.
    std::vector<Picture> Written(const TempDir& out) const
    {
        std::vector<Picture> pictures;
        const size_t count = FolderEntries(out.Path()).size();
        for (size_t n = 1; n <= count; ++n)
            pictures.push_back(ReadPicture(out.File(Numbered(static_cast<int>(n)))));
        return pictures;
    }

    TempDir m_dir;
    const std::string m_clip = m_dir.File("clip.asf");
    std::vector<std::vector<BYTE>> m_whole;
    std::string m_bytes;
    std::vector<FilePayload> m_payloads;
};

TEST_F(DamagedFiles, APictureLostWithholdsThoseBuiltOnItUpToTheNextKeyPicture)
{
    ASSERT_NO_FATAL_FAILURE(Lose(5));
    for (const bool oneCore : {false, true}) {
        SCOPED_TRACE(oneCore ? "one core" : "all cores");
        TempDir out;
        const CommandResult run =
            RunCommandOn(oneCore, {m_clip, out.File("f%05d.bmp")}, m_dir.Path());
        ASSERT_TRUE(run.exited) << run.err;
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("6 pictures were withheld from 0.240 s of the stream on: they were "
                               "decoded without their key picture"),
                  std::string::npos)
            << run.err;
        const std::vector<Picture> written = Written(out);
        std::vector<size_t> expected;
        for (size_t frame = 0; frame < kFrames; ++frame) {
            if (frame < 5 || frame >= kKeyInterval)
                expected.push_back(frame);
        }
        ASSERT_EQ(written.size(), expected.size());
        for (size_t i = 0; i < written.size(); ++i)
            EXPECT_GE(Psnr(written[i].pixels, m_whole[expected[i]], 320, 240), 40.0)
                << "picture " << i + 1 << " is not frame " << expected[i];
    }
}

TEST_F(DamagedFiles, DamageWithNoGapIsConcealedAsTheReferenceDecodesItOnAllCoresAndOnOne)
{
    // Bytes early in the third picture after a key picture, where the codec finds them wrong.
    const std::vector<FilePayload> object = FileObject(m_payloads, kVideoStream, 14);
    ASSERT_FALSE(object.empty());
    const FilePayload& hit = object.front();
    ASSERT_GT(hit.length, 40u);
    for (size_t i = 0; i < 8; ++i)
        m_bytes[hit.data + hit.length / 5 + i] = '\xAA';
    WriteWholeFile(m_clip, m_bytes);
    TempDir reference;
    std::string error;
    ASSERT_TRUE(RunFfmpeg({"-threads", "1", "-i", m_clip, "-fps_mode", "passthrough", "-f",
                           "image2", "-c:v", "bmp", reference.File("f%05d.bmp")},
                          &error))
        << error;
    const std::vector<Picture> expected = Written(reference);
    ASSERT_EQ(expected.size(), static_cast<size_t>(kFrames));
    for (const bool oneCore : {false, true}) {
        SCOPED_TRACE(oneCore ? "one core" : "all cores");
        TempDir out;
        const CommandResult run =
            RunCommandOn(oneCore, {m_clip, out.File("f%05d.bmp")}, m_dir.Path());
        ASSERT_TRUE(run.exited) << run.err;
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("1 picture was concealed at 0.560 s of the stream: its data is "
                               "damaged, and the decoder patched it up as players show it."),
                  std::string::npos)
            << run.err;
        const std::vector<Picture> written = Written(out);
        ASSERT_EQ(written.size(), expected.size());
        for (size_t i = 0; i < written.size(); ++i)
            EXPECT_TRUE(written[i].pixels == expected[i].pixels) << "picture " << i + 1;
    }
}

TEST_F(DamagedFiles, AFileWhoseKeyPictureIsLostSaysThatNoKeyPictureCame)
{
    ClipShape shape;
    shape.videoCodec = "wmv2";
    shape.frames = 10;
    shape.keyInterval = 100;
    std::string error;
    ASSERT_TRUE(MakeAsfFile(m_clip, shape, &error)) << error;
    m_bytes = ReadWholeFile(m_clip);
    m_payloads = FilePayloads(m_bytes);
    ASSERT_NO_FATAL_FAILURE(Lose(0));
    for (const char* mode : {"", "--buffer"}) {
        SCOPED_TRACE(mode);
        TempDir out;
        std::vector<std::string> arguments{m_clip, out.File("f%05d.bmp")};
        if (*mode != '\0')
            arguments.insert(arguments.begin(), mode);
        const CommandResult run = RunCommand(arguments, m_dir.Path());
        ASSERT_TRUE(run.exited) << run.err;
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("  no key picture came before the stream ended (9 video packets)\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(FolderEntries(out.Path()), std::vector<std::string>());
    }
    // The same as a live stream served once, which ends before a key picture reaches the capture.
    MmshReplayServer server(m_clip, MmshReplayServer::Ending::EndMarker);
    ASSERT_GT(server.Port(), 0);
    TempDir out;
    const CommandResult run =
        RunCommand({server.Address("mmsh", "clip.asf"), out.File("f%05d.bmp")}, m_dir.Path());
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("  no key picture came before the stream ended (9 video packets)\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(FolderEntries(out.Path()), std::vector<std::string>());
}

} // namespace
