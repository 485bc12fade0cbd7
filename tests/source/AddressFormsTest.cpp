// What each form of address is tried as, from the text alone: no file is opened, no socket made.
#include "platform/directshow/ffmpeg/AddressForms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Expected {
    std::string url;
    std::string protocols;
    bool mms;
    bool local;
};

TEST(AddressForms, EachFormIsTriedAsItsProtocolsInOrder)
{
    const struct {
        std::string address;
        std::vector<Expected> attempts;
    } cases[] = {
        {"clip.asf", {{"clip.asf", "file", false, true}}},
        {"/srv/media/clip.asf", {{"/srv/media/clip.asf", "file", false, true}}},
        // A colon after a slash belongs to the path; so does one after a character no scheme
        // holds.
        {"shots/a:b.asf", {{"shots/a:b.asf", "file", false, true}}},
        {"my clip:1.asf", {{"my clip:1.asf", "file", false, true}}},
        {"file:///srv/my%20clip.asf", {{"/srv/my clip.asf", "file", false, true}}},
        {"FILE://localhost/srv/clip.asf", {{"/srv/clip.asf", "file", false, true}}},
        {"http://host:8080/live",
         {{"mmsh://host:8080/live", "mmsh,http,tcp", true, false},
          {"http://host:8080/live", "http,tcp", false, false}}},
        // libavformat knows its protocols by their names in lower case only.
        {"HTTP://host/live",
         {{"mmsh://host/live", "mmsh,http,tcp", true, false},
          {"http://host/live", "http,tcp", false, false}}},
        {"hTTp://host/live",
         {{"mmsh://host/live", "mmsh,http,tcp", true, false},
          {"http://host/live", "http,tcp", false, false}}},
        {"MMS://host/live",
         {{"mmsh://host/live", "mmsh,http,tcp", true, false},
          {"mmst://host/live", "mmst,tcp", true, false}}},
        {"MMST://host/live", {{"mmst://host/live", "mmst,tcp", true, false}}},
        {"mms://host/live",
         {{"mmsh://host/live", "mmsh,http,tcp", true, false},
          {"mmst://host/live", "mmst,tcp", true, false}}},
        {"mmsh://host/live", {{"mmsh://host/live", "mmsh,http,tcp", true, false}}},
        {"mmst://host/live", {{"mmst://host/live", "mmst,tcp", true, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        std::vector<SourceAttempt> attempts;
        ASSERT_EQ(AttemptsFor(c.address, &attempts), S_OK);
        ASSERT_EQ(attempts.size(), c.attempts.size());
        for (size_t i = 0; i < attempts.size(); ++i) {
            EXPECT_EQ(attempts[i].url, c.attempts[i].url);
            EXPECT_EQ(attempts[i].protocols, c.attempts[i].protocols);
            EXPECT_EQ(attempts[i].mms, c.attempts[i].mms);
            EXPECT_EQ(attempts[i].local, c.attempts[i].local);
        }
    }
}

TEST(AddressForms, OtherSchemesAndMalformedFileAddressesAreRefused)
{
    const struct {
        std::string address;
        HRESULT expected;
    } cases[] = {
        {"concat:a.asf|b.asf", E_ACCESSDENIED},
        {"subfile,,start,0,end,10,,:clip.asf", E_ACCESSDENIED},
        {"pipe:0", E_ACCESSDENIED},
        {"https://host/clip.asf", E_ACCESSDENIED},
        {"rtmp://host/live", E_ACCESSDENIED},
        {"http,x:clip.asf", E_ACCESSDENIED},
        {"file:clip.asf", E_INVALIDARG},
        {"file://otherhost/clip.asf", E_INVALIDARG},
        {"file:///clip%2", E_INVALIDARG},
        {"file:///clip%00.asf", E_INVALIDARG},
        {"file:///clip%zz.asf", E_INVALIDARG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        std::vector<SourceAttempt> attempts;
        EXPECT_EQ(AttemptsFor(c.address, &attempts), c.expected);
        EXPECT_TRUE(attempts.empty());
    }
}

TEST(AddressForms, HostAndPortNameTheProtocolsOwnPortWhenTheUrlHasNone)
{
    const struct {
        std::string url;
        std::string hostPort;
    } cases[] = {
        {"mmsh://host/live", "host:80"},        {"mmst://host/live", "host:1755"},
        {"http://host:8080/live", "host:8080"}, {"mmsh://user:secret@host:81/live", "host:81"},
        {"mmsh://[::1]/live", "[::1]:80"},      {"mmst://[::1]:1756/live", "[::1]:1756"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HostPortOf(c.url), c.hostPort) << c.url;
}

} // namespace
