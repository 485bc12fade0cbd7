#include "platform/directshow/ffmpeg/AddressForms.h"

namespace {

constexpr const char* kFileProtocols = "file";
constexpr const char* kMmshProtocols = "mmsh,http,tcp";
constexpr const char* kMmstProtocols = "mmst,tcp";
constexpr const char* kHttpProtocols = "http,tcp";

bool IsSchemeChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The local path of a file:// address (empty host or localhost, percent escapes decoded), or
// false when the address is not of that form.
bool PathOfFileUrl(const std::string& address, std::string* path)
{
    constexpr size_t kPrefix = 7; // "file://"
    // AttemptsFor has already matched the scheme "file", in either case, so the check starts at
    // index 4. The size test comes first because compare throws when its start lies past the end.
    if (address.size() < kPrefix || address.compare(4, 3, "://") != 0)
        return false;
    const size_t slash = address.find('/', kPrefix);
    if (slash == std::string::npos)
        return false;
    const std::string host = address.substr(kPrefix, slash - kPrefix);
    if (!host.empty() && host != "localhost")
        return false;
    path->clear();
    for (size_t i = slash; i < address.size(); ++i) {
        if (address[i] != '%') {
            *path += address[i];
            continue;
        }
        // Both digits must exist: "%4" at the end of the address is malformed.
        if (i + 2 >= address.size())
            return false;
        const int high = HexValue(address[i + 1]);
        const int low = HexValue(address[i + 2]);
        // "%00" is refused along with bad digits, since a zero byte would end the path early
        // wherever it is used as a C string.
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            return false;
        *path += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

} // namespace

HRESULT AttemptsFor(const std::string& address, std::vector<SourceAttempt>* attempts)
{
    const std::string scheme = SchemeOf(address);
    if (scheme.empty()) {
        attempts->push_back({address, kFileProtocols, false, true});
        return S_OK;
    }
    // A protocol with options ("name,options:") is never one of the address forms.
    if (address[scheme.size()] != ':')
        return E_ACCESSDENIED;
    // Every attempt names its protocol in lower case: libavformat matches protocol names as
    // they are written.
    const std::string rest = address.substr(scheme.size()); // from the colon on
    if (scheme == "file") {
        std::string path;
        if (!PathOfFileUrl(address, &path))
            return E_INVALIDARG;
        attempts->push_back({path, kFileProtocols, false, true});
    } else if (scheme == "http") {
        attempts->push_back({"mmsh" + rest, kMmshProtocols, true, false});
        attempts->push_back({"http" + rest, kHttpProtocols, false, false});
    } else if (scheme == "mms") {
        attempts->push_back({"mmsh" + rest, kMmshProtocols, true, false});
        attempts->push_back({"mmst" + rest, kMmstProtocols, true, false});
    } else if (scheme == "mmsh") {
        attempts->push_back({"mmsh" + rest, kMmshProtocols, true, false});
    } else if (scheme == "mmst") {
        attempts->push_back({"mmst" + rest, kMmstProtocols, true, false});
    } else {
        return E_ACCESSDENIED;
    }
    return S_OK;
}

// A colon that comes after a slash belongs to a path. libavformat also takes "name,options:" for a
// protocol with options (subfile), so a comma ends the scheme too.
std::string SchemeOf(const std::string& address)
{
    const size_t colon = address.find(':');
    if (colon == std::string::npos || colon == 0)
        return {};
    const char first = address[0];
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')))
        return {};
    const size_t comma = address.find(',');
    // Without a comma, find gives npos, the largest size_t, and the colon wins.
    const size_t end = comma < colon ? comma : colon;
    // With a comma before the colon, a slash before the colon marks a path, as in "a,b/c:d".
    // Without a comma the slash itself fails IsSchemeChar below.
    if (end < colon && address.find('/') < colon)
        return {};
    std::string scheme;
    for (size_t i = 0; i < end; ++i) {
        if (!IsSchemeChar(address[i]))
            return {};
        scheme += static_cast<char>(address[i] >= 'A' && address[i] <= 'Z' ? address[i] - 'A' + 'a'
                                                                           : address[i]);
    }
    return scheme;
}

std::string HostPortOf(const std::string& url)
{
    const size_t start = url.find("://");
    if (start == std::string::npos)
        return url;
    const std::string scheme = url.substr(0, start);
    // When no slash follows, the count is still larger than the text left, and substr stops at the
    // end.
    std::string authority = url.substr(start + 3, url.find('/', start + 3) - (start + 3));
    // The last "@" ends the user information, so an earlier one inside it does no harm.
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority = authority.substr(at + 1);
    const size_t bracket = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    // Colons inside brackets belong to an IPv6 address: "[::1]:8080" is returned as it is, while
    // "[::1]" still gets a port added.
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket))
        return authority;
    return authority + (scheme == "mmst" ? ":1755" : ":80");
}
