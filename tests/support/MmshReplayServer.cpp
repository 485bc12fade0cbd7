#include "tests/support/MmshReplayServer.h"

#include "tests/support/Files.h"

#include <algorithm>
#include <random>

namespace {

constexpr size_t kGuidSize = 16;
// The data object's own header: GUID, size, file id, packet count, reserved.
constexpr size_t kDataObjectHeader = 50;
// The file properties object (GUID 8CABDCA1-A947-11CF-8EE4-00C00C205365, as stored) and where its
// flags lie in it.
constexpr char kFilePropertiesGuid[] = "\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11"
                                       "\x8E\xE4\x00\xC0\x0C\x20\x53\x65";
constexpr size_t kFlagsOffset = 88;
constexpr char kBroadcastFlag = 0x01;

uint64_t ReadLe(const std::string& bytes, size_t at, int width)
{
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

void AppendLe(std::string* out, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        out->push_back(static_cast<char>(value >> (8 * i)));
}

// A chunk: type letter after '$', length of what follows the first four bytes, then the
// extension (sequence number and, for header and data, two more words) and the payload.
void AppendChunk(std::string* out, char type, uint32_t sequence, const std::string& payload)
{
    const bool shortExtension = type == 'E' || type == 'C';
    const size_t extension = shortExtension ? 4 : 8;
    out->push_back('$');
    out->push_back(type);
    AppendLe(out, extension + payload.size(), 2);
    AppendLe(out, sequence, 4);
    if (!shortExtension) {
        AppendLe(out, 0, 2);
        AppendLe(out, extension + payload.size(), 2);
    }
    *out += payload;
}

// The segment's header chunk and data chunks appended to body; false when the file cannot be
// cut so. *packetSize: the segment's.
bool AppendSegment(const MmshReplayServer::Segment& segment, uint32_t* sequence, std::string* body,
                   int* sent, size_t* packetSize)
{
    const std::string file = ReadWholeFile(segment.path);
    if (file.size() < 30 + kDataObjectHeader)
        return false;
    // The header object holds its size after its GUID; the data object follows it.
    const size_t headerSize = ReadLe(file, kGuidSize, 8);
    if (headerSize > file.size() - kDataObjectHeader)
        return false;
    const uint64_t dataSize = ReadLe(file, headerSize + kGuidSize, 8);
    const uint64_t filePackets = ReadLe(file, headerSize + 2 * kGuidSize + 8, 8);
    const uint64_t count = segment.packets == MmshReplayServer::kAllPackets
                               ? filePackets
                               : static_cast<uint64_t>(segment.packets);
    if (filePackets == 0 || count > filePackets || dataSize > file.size() - headerSize)
        return false;
    *packetSize = (dataSize - kDataObjectHeader) / filePackets;

    // Marked as a broadcast, as live servers send it, the reader cannot know from the header
    // where the data ends.
    std::string header = file.substr(0, headerSize + kDataObjectHeader);
    const size_t properties = header.find(kFilePropertiesGuid, 0, kGuidSize);
    if (properties == std::string::npos || properties + kFlagsOffset >= headerSize)
        return false;
    if (segment.broadcast)
        header[properties + kFlagsOffset] |= kBroadcastFlag;

    if (segment.begins == MmshReplayServer::Segment::Begins::ChangeNotice)
        AppendChunk(body, 'C', (*sequence)++, {});
    AppendChunk(body, 'H', (*sequence)++, header);
    for (uint64_t i = 0; i < count; ++i)
        AppendChunk(body, 'D', (*sequence)++,
                    file.substr(headerSize + kDataObjectHeader + i * *packetSize, *packetSize));
    *sent += static_cast<int>(count);
    std::minstd_rand random(static_cast<unsigned>(segment.junkPackets));
    std::string junk(*packetSize, '\0');
    for (int i = 0; i < segment.junkPackets; ++i) {
        for (char& byte : junk)
            byte = static_cast<char>(random());
        AppendChunk(body, 'D', (*sequence)++, junk);
    }
    return true;
}

std::string Response(const std::string& body)
{
    return "HTTP/1.0 200 OK\r\n"
           "Content-Type: application/octet-stream\r\n"
           "Pragma: no-cache\r\n"
           "Pragma: features=\"broadcast\"\r\n"
           "Connection: close\r\n\r\n" +
           body;
}

} // namespace

MmshReplayServer::MmshReplayServer(const std::string& path, Ending ending, int packets)
    : MmshReplayServer({{path, Segment::Begins::Connection, packets}}, ending)
{}

MmshReplayServer::MmshReplayServer(const std::vector<Segment>& segments, Ending ending, bool again)
{
    std::string body;
    uint32_t sequence = 0;
    size_t packetSize = 0;
    const auto end = [&] {
        switch (ending) {
        case Ending::EndMarker:
            AppendChunk(&body, 'E', sequence, {});
            break;
        case Ending::CloseAfterChunk:
        case Ending::GoSilent:
            break;
        case Ending::CloseInsideChunk: {
            std::string last;
            AppendChunk(&last, 'D', sequence, std::string(packetSize, '\0'));
            body += last.substr(0, last.size() / 2);
            break;
        }
        }
        responses_.push_back(Response(body));
        body.clear();
    };
    for (const Segment& segment : segments) {
        if (segment.begins == Segment::Begins::Connection && !body.empty())
            end();
        if (!AppendSegment(segment, &sequence, &body, &packets_, &packetSize))
            return;
    }
    end();
    // The first answer also goes to the describing request.
    responses_.insert(responses_.begin(), responses_.front());

    listener_.Start([this, ending, again](int client) {
        size_t turn = 0;
        {
            std::lock_guard lock(lock_);
            turn = std::min(static_cast<size_t>(answered_++), responses_.size() - 1);
            answerTimes_.push_back(std::chrono::steady_clock::now());
        }
        const std::string& response = responses_[turn];
        listener_.Send(client, response.data(), response.size());
        if (ending == Ending::GoSilent)
            return LoopbackListener::Then::KeepOpen;
        return turn + 1 == responses_.size() && !again ? LoopbackListener::Then::CloseAndStop
                                                       : LoopbackListener::Then::Close;
    });
}

std::string MmshReplayServer::Address(const std::string& scheme, const std::string& name) const
{
    return scheme + "://127.0.0.1:" + std::to_string(Port()) + "/" + name;
}

int MmshReplayServer::Answered() const
{
    std::lock_guard lock(lock_);
    return answered_;
}

std::vector<std::chrono::steady_clock::time_point> MmshReplayServer::AnswerTimes() const
{
    std::lock_guard lock(lock_);
    return answerTimes_;
}
