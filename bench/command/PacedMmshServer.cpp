// paced-mmsh-server: one ASF file served as COUNT live MMS-over-HTTP broadcasts on 127.0.0.1,
// ports FIRST_PORT to FIRST_PORT + COUNT - 1, each at the file's own pace (its data packets' send
// times), looping it, so that a bench of hundreds of streams measures the captures and not the
// servers. The broadcasts are shared out among threads, each serving its own run of ports with
// its own poll loop, so that the server's pacing holds at many hundreds of streams. The
// broadcasts are spread over the file: broadcast i starts
// i / COUNT of the way into it, so their key pictures do not all come at once. Every request is
// answered as a broadcast server answers it: the header chunk, then the data chunks from the
// broadcast's current packet on; a client whose unsent data passes 1 MB is dropped, as a server
// drops one that does not read. Prints "ready" on standard output once every port listens; runs
// until SIGINT or SIGTERM.
//
//   paced-mmsh-server FILE FIRST_PORT COUNT
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
// Unsent bytes after which a client counts as gone: 4 s of a 2 Mbit/s stream. Hundreds of
// clients that fell behind must not take the machine's memory.
constexpr size_t kMostUnsent = 1u << 20;
// How often the broadcasts are moved on: finer than the packets of a 720p stream come.
constexpr int kTickMs = 5;
// The most broadcasts one thread serves: each poll round walks all of a thread's sockets every
// tick, and one thread for all of 800 broadcasts fell behind their pace.
constexpr int kBroadcastsPerThread = 100;

// Set by the signal handler, read by every serving thread.
std::atomic<bool> g_stop{false};

void Stop(int) { g_stop.store(true); }

uint64_t ReadLe(const std::string& bytes, size_t at, int width)
{
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

void AppendLe(std::string* out, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        out->push_back(static_cast<char>(value >> (8 * i)));
}

// A header or data chunk: '$', its letter, the length of what follows the first four bytes, the
// sequence number, two more words, the payload.
void AppendChunk(std::string* out, char type, uint32_t sequence, const char* payload, size_t size)
{
    constexpr size_t kExtension = 8;
    out->push_back('$');
    out->push_back(type);
    AppendLe(out, kExtension + size, 2);
    AppendLe(out, sequence, 4);
    AppendLe(out, 0, 2);
    AppendLe(out, kExtension + size, 2);
    out->append(payload, size);
}

struct Stream {
    std::string header; // the header object and the data object's own header, as a broadcast's
    std::string data; // the packets
    size_t packetSize = 0;
    std::vector<int64_t> sendMs; // each packet's send time
    int64_t loopMs = 0; // from one loop's first packet to the next one's
};

// The send time of the data packet at bytes (one packet), from its parsing information; -1 when
// the packet's header is not understood.
int64_t SendTime(const uint8_t* bytes, size_t size)
{
    size_t at = 0;
    if (size < 1)
        return -1;
    if ((bytes[0] & 0x80) != 0)
        at += 1 + (bytes[0] & 0x0F);
    if (at + 2 > size)
        return -1;
    const uint8_t lengthTypes = bytes[at];
    at += 2;
    const auto fieldSize = [](int type) { return type == 3 ? 4 : type; };
    at +=
        static_cast<size_t>(fieldSize((lengthTypes >> 5) & 3) + fieldSize((lengthTypes >> 1) & 3) +
                            fieldSize((lengthTypes >> 3) & 3));
    if (at + 6 > size)
        return -1;
    return static_cast<int64_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                static_cast<uint32_t>(bytes[at + 3]) << 24);
}

bool ReadStream(const char* path, Stream* stream)
{
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 30 + kDataObjectHeader)
        return false;
    const uint64_t headerSize = ReadLe(file, kGuidSize, 8);
    if (headerSize > file.size() - kDataObjectHeader)
        return false;
    const uint64_t dataSize = ReadLe(file, headerSize + kGuidSize, 8);
    const uint64_t packets = ReadLe(file, headerSize + 2 * kGuidSize + 8, 8);
    if (packets == 0 || dataSize > file.size() - headerSize || dataSize < kDataObjectHeader)
        return false;
    stream->packetSize = (dataSize - kDataObjectHeader) / packets;
    stream->header = file.substr(0, headerSize + kDataObjectHeader);
    const size_t properties = stream->header.find(kFilePropertiesGuid, 0, kGuidSize);
    if (properties == std::string::npos || properties + kFlagsOffset >= headerSize)
        return false;
    stream->header[properties + kFlagsOffset] |= kBroadcastFlag;
    stream->data = file.substr(headerSize + kDataObjectHeader, packets * stream->packetSize);
    int64_t last = 0;
    for (uint64_t i = 0; i < packets; ++i) {
        const int64_t sent =
            SendTime(reinterpret_cast<const uint8_t*>(stream->data.data()) + i * stream->packetSize,
                     stream->packetSize);
        if (sent < 0)
            return false;
        last = std::max(last, sent);
        stream->sendMs.push_back(last);
    }
    // One packet's spacing after the last, as the file would go on.
    stream->loopMs = last + std::max<int64_t>(1, last / static_cast<int64_t>(packets));
    return true;
}

struct Client {
    int fd = -1;
    int broadcast = 0;
    std::string request;
    bool streaming = false;
    std::string unsent;
    size_t sentOfUnsent = 0;
    // The next packet to send, and the loop it belongs to.
    size_t next = 0;
    int64_t loop = 0;
    uint32_t sequence = 0;
};

int Listen(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

const char kResponse[] = "HTTP/1.0 200 OK\r\n"
                         "Content-Type: application/octet-stream\r\n"
                         "Pragma: no-cache\r\n"
                         "Pragma: features=\"broadcast\"\r\n"
                         "Connection: close\r\n\r\n";

// The broadcasts first to first + served - 1 of count, on their ports, from one thread.
class Server {
public:
    Server(const Stream& stream, int count, int first, int served,
           std::chrono::steady_clock::time_point start)
        : m_stream(stream), m_count(count), m_first(first), m_served(served), m_start(start)
    {}

    bool Open(int firstPort)
    {
        for (int i = m_first; i < m_first + m_served; ++i) {
            const int fd = Listen(firstPort + i);
            if (fd < 0) {
                std::fprintf(stderr, "paced-mmsh-server: port %d: %s\n", firstPort + i,
                             std::strerror(errno));
                return false;
            }
            m_listeners.push_back(fd);
        }
        return true;
    }

    void Run()
    {
        std::vector<pollfd> polled;
        while (!g_stop.load()) {
            polled.clear();
            for (int fd : m_listeners)
                polled.push_back({fd, POLLIN, 0});
            for (const auto& client : m_clients) {
                short events = client->streaming ? 0 : POLLIN;
                if (client->sentOfUnsent < client->unsent.size())
                    events |= POLLOUT;
                polled.push_back({client->fd, static_cast<short>(events | POLLRDHUP), 0});
            }
            if (poll(polled.data(), polled.size(), kTickMs) < 0 && errno != EINTR)
                return;
            // Clients accepted now are polled from the next round on.
            const size_t clients = m_clients.size();
            for (size_t i = 0; i < m_listeners.size(); ++i) {
                if ((polled[i].revents & POLLIN) != 0)
                    Accept(static_cast<int>(i));
            }
            const int64_t now = ElapsedMs();
            for (size_t i = 0; i < clients; ++i) {
                Client& client = *m_clients[i];
                const short revents = polled[m_listeners.size() + i].revents;
                bool keep = (revents & (POLLERR | POLLHUP)) == 0;
                if (keep && (revents & POLLIN) != 0 && !client.streaming)
                    keep = ReadRequest(client);
                if (keep && client.streaming)
                    keep = Pace(client, now) && Flush(client);
                if (!keep) {
                    close(client.fd);
                    client.fd = -1;
                }
            }
            m_clients.erase(std::remove_if(m_clients.begin(), m_clients.end(),
                                           [](const auto& client) { return client->fd < 0; }),
                            m_clients.end());
        }
    }

private:
    int64_t ElapsedMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - m_start)
            .count();
    }

    // Broadcast b's position at now: its loop and the time within it.
    void Position(int broadcast, int64_t now, int64_t* loop, int64_t* within) const
    {
        const int64_t offset = m_stream.loopMs * broadcast / m_count;
        *loop = (now + offset) / m_stream.loopMs;
        *within = (now + offset) % m_stream.loopMs;
    }

    void Accept(int broadcast)
    {
        for (;;) {
            const int fd = accept4(m_listeners[static_cast<size_t>(broadcast)], nullptr, nullptr,
                                   SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return;
            auto client = std::make_unique<Client>();
            client->fd = fd;
            client->broadcast = m_first + broadcast;
            m_clients.push_back(std::move(client));
        }
    }

    bool ReadRequest(Client& client)
    {
        char buffer[4096];
        const ssize_t got = read(client.fd, buffer, sizeof buffer);
        if (got <= 0)
            return got < 0 && (errno == EAGAIN || errno == EINTR);
        client.request.append(buffer, static_cast<size_t>(got));
        if (client.request.size() > 65536)
            return false;
        if (client.request.find("\r\n\r\n") == std::string::npos)
            return true;
        client.streaming = true;
        client.unsent = kResponse;
        AppendChunk(&client.unsent, 'H', client.sequence++, m_stream.header.data(),
                    m_stream.header.size());
        int64_t within = 0;
        Position(client.broadcast, ElapsedMs(), &client.loop, &within);
        client.next = static_cast<size_t>(
            std::lower_bound(m_stream.sendMs.begin(), m_stream.sendMs.end(), within) -
            m_stream.sendMs.begin());
        return true;
    }

    // Queues the packets whose send time has come.
    bool Pace(Client& client, int64_t now)
    {
        int64_t loop = 0;
        int64_t within = 0;
        Position(client.broadcast, now, &loop, &within);
        while (client.loop < loop || (client.loop == loop && client.next < m_stream.sendMs.size() &&
                                      m_stream.sendMs[client.next] <= within)) {
            if (client.next == m_stream.sendMs.size()) {
                client.next = 0;
                ++client.loop;
                continue;
            }
            AppendChunk(&client.unsent, 'D', client.sequence++,
                        m_stream.data.data() + client.next * m_stream.packetSize,
                        m_stream.packetSize);
            ++client.next;
        }
        return client.unsent.size() - client.sentOfUnsent <= kMostUnsent;
    }

    bool Flush(Client& client)
    {
        while (client.sentOfUnsent < client.unsent.size()) {
            const ssize_t sent = send(client.fd, client.unsent.data() + client.sentOfUnsent,
                                      client.unsent.size() - client.sentOfUnsent, MSG_NOSIGNAL);
            if (sent < 0)
                return errno == EAGAIN || errno == EINTR;
            client.sentOfUnsent += static_cast<size_t>(sent);
        }
        client.unsent.clear();
        client.sentOfUnsent = 0;
        return true;
    }

    const Stream& m_stream;
    const int m_count;
    const int m_first;
    const int m_served;
    const std::chrono::steady_clock::time_point m_start;
    std::vector<int> m_listeners;
    std::vector<std::unique_ptr<Client>> m_clients;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: paced-mmsh-server FILE FIRST_PORT COUNT\n");
        return 2;
    }
    const int firstPort = std::atoi(argv[2]);
    const int count = std::atoi(argv[3]);
    if (firstPort < 1024 || count < 1 || firstPort + count > 65536) {
        std::fprintf(stderr, "paced-mmsh-server: ports from 1024 to 65535\n");
        return 2;
    }
    Stream stream;
    if (!ReadStream(argv[1], &stream)) {
        std::fprintf(stderr, "paced-mmsh-server: %s is no ASF file it can serve\n", argv[1]);
        return 1;
    }
    // A listener and a client or two for each broadcast.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    std::signal(SIGINT, Stop);
    std::signal(SIGTERM, Stop);
    std::signal(SIGPIPE, SIG_IGN);
    // One clock for all threads, so that the broadcasts keep their places in the file.
    const auto start = std::chrono::steady_clock::now();
    const int threads = (count + kBroadcastsPerThread - 1) / kBroadcastsPerThread;
    std::vector<std::unique_ptr<Server>> servers;
    for (int t = 0; t < threads; ++t) {
        const int first = count * t / threads;
        const int last = count * (t + 1) / threads;
        servers.push_back(std::make_unique<Server>(stream, count, first, last - first, start));
        if (!servers.back()->Open(firstPort))
            return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::vector<std::thread> running;
    for (const auto& server : servers)
        running.emplace_back([&server] { server->Run(); });
    for (std::thread& thread : running)
        thread.join();
    return 0;
}
