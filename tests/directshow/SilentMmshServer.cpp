/*
 * Cuts an ASF file into one prepared HTTP response and plays it to clients from a background
 * thread. The constructor does all the parsing and socket setup before it starts the thread, so
 * Serve only reads response_ and listener_. Serve handles one client at a time and keeps its
 * socket in clients_, which the destructor touches only after joining the thread.
 */
#include "tests/directshow/SilentMmshServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace {

constexpr size_t kGuidSize = 16;
// The data object's own header, which the header chunk carries after the header object.
constexpr size_t kDataObjectHeader = 50;

// Writes the lowest width bytes of value, least significant first: 0x1234 with width 2 becomes 34
// 12.
void AppendLe(std::string* out, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        out->push_back(static_cast<char>(value >> (8 * i)));
}

// Builds the value from the highest byte down. It reads eight bytes with no bounds check, so the
// caller must know that at + 8 lies within bytes.
uint64_t ReadLe(const std::string& bytes, size_t at)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// A chunk: "$", its type letter, the length of what follows the first four bytes, the sequence
// number, two reserved bytes, the length again, the payload.
void AppendChunk(std::string* out, char type, uint32_t sequence, const std::string& payload)
{
    out->push_back('$');
    out->push_back(type);
    // The 8 counts the sequence number (4), the reserved bytes (2) and the second length (2). A
    // two-byte field holds payloads up to 65527 bytes.
    AppendLe(out, 8 + payload.size(), 2);
    AppendLe(out, sequence, 4);
    AppendLe(out, 0, 2);
    AppendLe(out, 8 + payload.size(), 2);
    *out += payload;
}

void SendAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that
        // has hung up into an error return instead of a SIGPIPE that would end the test process.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

}  // namespace

SilentMmshServer::SilentMmshServer(const std::string& path, int packets)
{
    std::ifstream in(path, std::ios::binary);
    const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (file.size() < kGuidSize + 8)
        return;
    // The header object holds its size after its GUID; the data object, with its size and its
    // count of packets, follows it.
    const uint64_t headerSize = ReadLe(file, kGuidSize);
    if (headerSize + kDataObjectHeader > file.size())
        return;
    const uint64_t dataSize = ReadLe(file, headerSize + kGuidSize);
    // The count sits 40 bytes into the data object, after two GUIDs and the eight-byte size, so
    // the check above for 50 bytes covers this read too.
    const uint64_t filePackets = ReadLe(file, headerSize + 2 * kGuidSize + 8);
    if (filePackets < static_cast<uint64_t>(packets) || headerSize + dataSize > file.size())
        return;
    // Packets have one fixed size: a data object of 32050 bytes with 10 packets gives (32050 - 50)
    // / 10 = 3200, and packet 2 then starts 6400 bytes after the data object's header.
    const size_t packetSize = (dataSize - kDataObjectHeader) / filePackets;
    std::string body;
    AppendChunk(&body, 'H', 0, file.substr(0, headerSize + kDataObjectHeader));
    for (int i = 0; i < packets; ++i)
        AppendChunk(&body, 'D', static_cast<uint32_t>(i),
                    file.substr(headerSize + kDataObjectHeader + i * packetSize, packetSize));
    // There is no Content-Length, so nothing in the response tells the client that the stream is
    // over while the connection stays open.
    response_ = "HTTP/1.0 200 OK\r\n"
                "Content-Type: application/octet-stream\r\n"
                "Pragma: no-cache\r\n"
                "Pragma: features=\"broadcast\"\r\n\r\n" +
                body;

    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address was zeroed, so its port is 0 and the system picks a free one; getsockname reads
    // back which.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        listen(listener_, 8) || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length))
        return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread(&SilentMmshServer::Serve, this);
}

SilentMmshServer::~SilentMmshServer()
{
    // The thread must be gone before the sockets are closed, since it may still be polling them or
    // adding to clients_.
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    for (int client : clients_)
        close(client);
    if (listener_ >= 0)
        close(listener_);
}

void SilentMmshServer::Serve()
{
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The short timeout lets the loop see stopping_ within about 50 ms when no client comes.
        if (poll(&waiting, 1, 50) <= 0)
            continue;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        clients_.push_back(client);
        // The request ends with an empty line; what it asks for does not matter.
        std::string request;
        char bytes[1024];
        while (request.find("\r\n\r\n") == std::string::npos && !stopping_) {
            pollfd reading{client, POLLIN, 0};
            if (poll(&reading, 1, 50) <= 0)
                continue;
            const ssize_t n = recv(client, bytes, sizeof bytes, 0);
            if (n <= 0)
                break;
            request.append(bytes, static_cast<size_t>(n));
        }
        SendAll(client, response_);
    }
}
