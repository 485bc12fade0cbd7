// The sentence for an address that did not open, from how each protocol tried failed.
#include "platform/directshow/ffmpeg/SourceReasons.h"
#include "platform/win32/File.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Both codes are Win32 errors wrapped as failing HRESULTs, the form in which the table gives an
// attempt's outcome as well as the open's own.
const HRESULT kRefused = HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED);
const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// One reason where the protocols tried failed alike (refusing hosts named together), both, each
// named by its protocol, where they failed differently; what a failed attempt's code cannot say
// is said in its words or, at the last, in the media library's.
TEST(SourceReasons, AFailedOpenSaysWhatEachProtocolMet)
{
    std::vector<SourceAttempt> http;
    ASSERT_EQ(AttemptsFor("http://host:8080/live", &http), S_OK);
    std::vector<SourceAttempt> mms;
    ASSERT_EQ(AttemptsFor("mms://host/live", &mms), S_OK);
    const struct {
        const char* name;
        std::string address;
        std::vector<SourceAttempt> attempts;
        HRESULT hr;
        std::vector<AttemptOutcome> results;
        std::string reason;
    } cases[] = {
        {"both refused, one host",
         "http://host:8080/live",
         http,
         kRefused,
         {{kRefused, "", ""}, {kRefused, "", ""}},
         "Cannot open http://host:8080/live: connection refused by host:8080."},
        {"both refused, two ports",
         "mms://host/live",
         mms,
         kRefused,
         {{kRefused, "", ""}, {kRefused, "", ""}},
         "Cannot open mms://host/live: connection refused by host:80 and host:1755."},
        {"both not found",
         "http://host:8080/live",
         http,
         kNotFound,
         {{kNotFound, "", ""}, {kNotFound, "", ""}},
         "Cannot open http://host:8080/live: the server has no such file or folder."},
        {"neither an ASF stream",
         "http://host:8080/live",
         http,
         VFW_E_INVALID_FILE_FORMAT,
         {{VFW_E_INVALID_FILE_FORMAT, "", ""}, {VFW_E_INVALID_FILE_FORMAT, "", ""}},
         "http://host:8080/live is not a Windows Media (ASF) stream."},
        {"refused as MMS, the download answered with nothing",
         "http://host:8080/live",
         http,
         E_FAIL,
         {{kRefused, "", ""}, {E_FAIL, "", "Stream ends prematurely at 0"}},
         "Cannot open http://host:8080/live: as MMS over HTTP: connection refused by host:8080; "
         "as a plain download (the media library reported: Stream ends prematurely at 0)."},
        {"not found as MMS, no answer over TCP",
         "mms://host/live",
         mms,
         kNotFound,
         {{kNotFound, "", ""}, {VFW_E_TIMEOUT, "", ""}},
         "Cannot open mms://host/live: as MMS over HTTP: the server has no such file or folder; "
         "as MMS over TCP: the server did not answer within 10 seconds."},
        {"sent on to a file: address, once tried",
         "mms://host/live",
         mms,
         E_ACCESSDENIED,
         {{E_ACCESSDENIED, RefusedRedirectWhy("file:///etc/passwd"), ""}},
         "Cannot open mms://host/live: the server sent it on to a file: address, and only local "
         "files and http://, mms://, mmsh:// and mmst:// addresses are opened."},
        // The demuxer refused a header this source understood: malformed, never "permission
        // denied".
        {"a malformed download",
         "http://host:8080/live",
         http,
         VFW_E_INVALID_FILE_FORMAT,
         {{VFW_E_INVALID_FILE_FORMAT, "", ""},
          {VFW_E_INVALID_FILE_FORMAT, MalformedStreamWhy(), ""}},
         "Cannot open http://host:8080/live: as MMS over HTTP: it is not a Windows Media (ASF) "
         "stream; as a plain download: it is not a valid Windows Media stream."},
        {"memory ran out while opening",
         "mms://host/live",
         {},
         E_OUTOFMEMORY,
         {},
         "Cannot open mms://host/live: not enough memory."},
        {"a scheme no form uses",
         "rtsp://host/live",
         {},
         E_ACCESSDENIED,
         {},
         "Cannot open rtsp://host/live: only local files and http://, mms://, mmsh:// and mmst:// "
         "addresses are opened."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConnectReason({c.hr, c.address, c.attempts, c.results, 10s}), c.reason);
    }
}

// A read that failed for want of memory says so, counting what came before.
TEST(SourceReasons, AReadWithoutMemorySaysSo)
{
    ReadFailure failure{E_OUTOFMEMORY, "clip.asf", 38, 14, 10s, 20, 100, 200000, 900000, ""};
    EXPECT_EQ(ReadReason(failure),
              "Reading clip.asf stopped after 14 frames (38 video packets): not enough memory.");
}

} // namespace
