#include "command/CaptureEvents.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The length of the UTF-8 sequence that starts at text[at], or 0 when none does there (a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate, past U+10FFFF).
size_t Utf8Length(const std::string& text, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    unsigned long code = 0;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() - at < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
        return 0;
    return length;
}

std::string Number(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

std::string Time(std::optional<double> seconds)
{
    return seconds && std::isfinite(*seconds) ? Number(*seconds) : std::string("null");
}

} // namespace

std::string JsonString(const std::string& text)
{
    std::string json = "\"";
    for (size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        const size_t length = Utf8Length(text, at);
        if (length == 0) {
            json += "\xEF\xBF\xBD";
            ++at;
            continue;
        }
        if (c == '"' || c == '\\') {
            json += '\\';
            json += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            json += escaped;
        } else {
            json.append(text, at, length);
        }
        at += length;
    }
    return json + "\"";
}

bool CCaptureEvents::Open(const std::string& where, int standardOutput, std::string* problem)
{
    if (where == "-") {
        m_fd = standardOutput;
        return true;
    }
    m_fd = ::open(where.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        *problem = "cannot open " + where + " for the events: " + std::strerror(errno);
        return false;
    }
    m_owned = true;
    return true;
}

CCaptureEvents::~CCaptureEvents()
{
    if (m_owned)
        ::close(m_fd);
}

void CCaptureEvents::Line(const char* event, const std::string& fields)
{
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::string line;
    try {
        line = std::string("{\"event\":\"") + event + "\",\"time\":" + Number(now) + fields + "}\n";
    } catch (...) {
        return;
    }
    std::lock_guard lock(m_lock);
    if (m_fd < 0)
        return;
    // One write for the whole line; what a full disk or a closed reader refuses is lost, and the
    // capture goes on.
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t written = ::write(m_fd, line.data() + done, line.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        done += static_cast<size_t>(written);
    }
}

void CCaptureEvents::Picture(const std::string& file, std::optional<double> streamTime)
{
    Line("picture", ",\"file\":" + JsonString(file) + ",\"stream_time\":" + Time(streamTime));
}

void CCaptureEvents::PictureFailed(const std::string& file, std::optional<double> streamTime,
                                   const std::string& reason)
{
    Line("picture_failed", ",\"file\":" + JsonString(file) + ",\"stream_time\":" +
                               Time(streamTime) + ",\"reason\":" + JsonString(reason));
}

void CCaptureEvents::Break(const std::string& what, const std::string& reason, long pictures)
{
    Line("break", ",\"what\":" + JsonString(what) + ",\"reason\":" + JsonString(reason) +
                      ",\"pictures\":" + std::to_string(pictures));
}

void CCaptureEvents::Wait(unsigned long seconds)
{
    Line("wait", ",\"seconds\":" + std::to_string(seconds));
}

void CCaptureEvents::Reconnect(long run) { Line("reconnect", ",\"run\":" + std::to_string(run)); }

void CCaptureEvents::Request(long run, int request)
{
    Line("request", ",\"run\":" + std::to_string(run) + ",\"request\":" + std::to_string(request));
}

void CCaptureEvents::Outcome(const std::string& kind, bool saved, const std::string& reason,
                             long filesWritten, long filesFailed)
{
    Line("outcome", ",\"kind\":" + JsonString(kind) + ",\"saved\":" + (saved ? "true" : "false") +
                        ",\"reason\":" + JsonString(reason) +
                        ",\"files_written\":" + std::to_string(filesWritten) +
                        ",\"files_failed\":" + std::to_string(filesFailed));
}
