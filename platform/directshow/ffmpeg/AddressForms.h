// AddressForms: what opening an address tries, in order. Only the protocols that the address
// forms need are ever allowed:
//   a local path, file://...          the file (no host or localhost, percent escapes decoded)
//   http://host:port/...              MMS over HTTP, then a plain HTTP download of an ASF file
//   mms://host/...                    MMS over HTTP, then MMS over TCP
//   mmsh://host/..., mmst://host/...  that protocol only
// The scheme is matched without regard to case. Any other scheme (concat:, pipe:, data:,
// subfile:, https:...) is refused without being opened.
// Pure functions of the text; any thread.
#pragma once

#include "platform/com/HResult.h"

#include <string>
#include <vector>

// One way of opening an address: a local file, or the URL handed to libavformat with the
// protocols it may use.
struct SourceAttempt {
    std::string url; // the path, for a local file
    const char* protocols; // libavformat's protocol whitelist
    bool mms; // MMS over HTTP or TCP: the protocol hands out whole packets only
    bool local;
};

// The attempts for an address, in the order they are tried. E_ACCESSDENIED for a scheme that no
// address form uses, E_INVALIDARG for a malformed file:// address; *attempts is then left empty.
HRESULT AttemptsFor(const std::string& address, std::vector<SourceAttempt>* attempts);

// The scheme of an address in lower case, or empty for a local path.
std::string SchemeOf(const std::string& address);

// "host:port" of a network URL, with the protocol's own port when the URL names none.
std::string HostPortOf(const std::string& url);
