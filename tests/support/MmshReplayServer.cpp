#include "tests/support/MmshReplayServer.h"

#include "tests/support/Files.h"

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
    const bool shortExtension = type == 'E';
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

} // namespace

MmshReplayServer::MmshReplayServer(const std::string& path, Ending ending, int packets)
{
    const std::string file = ReadWholeFile(path);
    if (file.size() < 30 + kDataObjectHeader)
        return;
    // The header object holds its size after its GUID; the data object follows it.
    const size_t headerSize = ReadLe(file, kGuidSize, 8);
    if (headerSize + kDataObjectHeader > file.size())
        return;
    const uint64_t dataSize = ReadLe(file, headerSize + kGuidSize, 8);
    const uint64_t filePackets = ReadLe(file, headerSize + 2 * kGuidSize + 8, 8);
    const uint64_t sent = packets == kAllPackets ? filePackets : static_cast<uint64_t>(packets);
    if (filePackets == 0 || sent > filePackets || headerSize + dataSize > file.size())
        return;
    const size_t packetSize = (dataSize - kDataObjectHeader) / filePackets;

    // Marked as a broadcast, as live servers send it, so that the reader cannot know from the
    // header where the data ends.
    std::string header = file.substr(0, headerSize + kDataObjectHeader);
    const size_t properties = header.find(kFilePropertiesGuid, 0, kGuidSize);
    if (properties == std::string::npos || properties + kFlagsOffset >= headerSize)
        return;
    header[properties + kFlagsOffset] |= kBroadcastFlag;

    std::string body;
    AppendChunk(&body, 'H', 0, header);
    for (uint64_t i = 0; i < sent; ++i)
        AppendChunk(&body, 'D', static_cast<uint32_t>(i),
                    file.substr(headerSize + kDataObjectHeader + i * packetSize, packetSize));
    switch (ending) {
    case Ending::EndMarker:
        AppendChunk(&body, 'E', static_cast<uint32_t>(sent), {});
        break;
    case Ending::CloseAfterChunk:
    case Ending::GoSilent:
        break;
    case Ending::CloseInsideChunk: {
        std::string last;
        AppendChunk(&last, 'D', static_cast<uint32_t>(sent), std::string(packetSize, '\0'));
        body += last.substr(0, last.size() / 2);
        break;
    }
    }
    response_ = "HTTP/1.0 200 OK\r\n"
                "Content-Type: application/octet-stream\r\n"
                "Pragma: no-cache\r\n"
                "Pragma: features=\"broadcast\"\r\n"
                "Connection: close\r\n\r\n" +
                body;
    packets_ = static_cast<int>(sent);

    listener_.Start([this, ending](int client) {
        listener_.Send(client, response_.data(), response_.size());
        return ending == Ending::GoSilent ? LoopbackListener::Then::KeepOpen
                                          : LoopbackListener::Then::Close;
    });
}

std::string MmshReplayServer::Address(const std::string& scheme, const std::string& name) const
{
    return scheme + "://127.0.0.1:" + std::to_string(Port()) + "/" + name;
}
