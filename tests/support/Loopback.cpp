/*
 * Finds free ports, waits for servers to come up, and runs a small server that takes one
 * connection at a time. Its thread loops in Serve: accept, read the request, call the handler,
 * then close or keep the socket as the handler says. Accepting, reading and sending all go through
 * Wait, which looks at stopping_ between short polls. The destructor can therefore set that flag,
 * join the thread and only then close the sockets the thread was using.
 */
#include "tests/support/Loopback.h"

#include "tests/support/ChildProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

sockaddr_in LoopbackAddress(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

int FreeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Binding to port 0 lets the system choose, and getsockname tells which port it was. Nothing
    // holds that port for the caller once the socket is closed.
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

bool WaitUntilListening(int port, ChildProcess& server, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    const sockaddr_in address = LoopbackAddress(port);
    while (std::chrono::steady_clock::now() < end) {
        if (!server.Running())
            return false;
        // Each try takes a new socket, because the state of one whose connect failed is
        // unspecified.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const bool accepted =
            connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (accepted)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void LoopbackListener::Start(Handler handler)
{
    handler_ = std::move(handler);
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        listen(listener_, 8) ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length))
        return;
    port_ = ntohs(address.sin_port);
    // Started last: handler_, listener_ and port_ are set by now and need no lock. After a failure
    // above there is no thread, port_ stays -1 and the destructor closes the socket if there is
    // one.
    thread_ = std::thread(&LoopbackListener::Serve, this);
}

LoopbackListener::~LoopbackListener()
{
    // Set before the join, which would otherwise wait for a Serve loop that has no reason to end.
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    for (int client : kept_)
        close(client);
    if (listener_ >= 0)
        close(listener_);
}

bool LoopbackListener::Wait(int fd, short events) const
{
    while (!stopping_) {
        pollfd waiting{fd, events, 0};
        // A poll that times out returns 0 and the loop looks at stopping_ again, so a stop is
        // noticed after about 50 ms at the latest.
        const int ready = poll(&waiting, 1, 50);
        if (ready > 0)
            return (waiting.revents & (POLLERR | POLLNVAL)) == 0;
        if (ready < 0)
            return false;
    }
    return false;
}

bool LoopbackListener::Send(int fd, const char* bytes, size_t count) const
{
    while (count > 0) {
        if (!Wait(fd, POLLOUT))
            return false;
        // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE, and MSG_DONTWAIT
        // leaves all blocking to Wait, which can see a stop. If 4000 of 10000 bytes go, the next
        // turn sends the other 6000.
        const ssize_t n = send(fd, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EAGAIN)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool LoopbackListener::ReadRequest(int client) const
{
    std::string request;
    char chunk[1024];
    while (Wait(client, POLLIN)) {
        const ssize_t n = recv(client, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        request.append(chunk, static_cast<size_t>(n));
        // The whole request is searched, not just the new chunk, since the four closing bytes may
        // be split between two reads.
        if (request.find("\r\n\r\n") != std::string::npos)
            return true;
    }
    return false;
}

void LoopbackListener::Serve()
{
    while (Wait(listener_, POLLIN)) {
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        const Then then = ReadRequest(client) ? handler_(client) : Then::Close;
        if (then == Then::KeepOpen) {
            kept_.push_back(client);
            continue;
        }
        close(client);
        if (then == Then::CloseAndStop) {
            close(listener_);
            // Keeps the destructor from closing the same descriptor number again, which could
            // belong to another file by then.
            listener_ = -1;
            return;
        }
    }
}
