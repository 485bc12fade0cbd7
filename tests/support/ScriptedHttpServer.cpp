#include "tests/support/ScriptedHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

std::string ScriptedHttpServer::Response(const std::string& body, const std::string& contentType,
                                         bool length)
{
    std::string head = "HTTP/1.0 200 OK\r\nContent-Type: " + contentType + "\r\n";
    if (length)
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return head + "Connection: close\r\n\r\n" + body;
}

ScriptedHttpServer::ScriptedHttpServer(Script script) : script_(std::move(script))
{
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        listen(listener_, 8) ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length))
        return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread(&ScriptedHttpServer::Serve, this);
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0)
        close(listener_);
}

std::string ScriptedHttpServer::Address(const std::string& scheme, const std::string& name) const
{
    return scheme + "://127.0.0.1:" + std::to_string(port_) + "/" + name;
}

std::chrono::steady_clock::time_point ScriptedHttpServer::FirstPartSent() const
{
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(firstPartSent_.load()));
}

// False once the server is stopping or the socket has an error.
bool ScriptedHttpServer::Wait(int fd, short events) const
{
    while (!stopping_) {
        pollfd waiting{fd, events, 0};
        const int ready = poll(&waiting, 1, 50);
        if (ready > 0)
            return (waiting.revents & (POLLERR | POLLNVAL)) == 0;
        if (ready < 0)
            return false;
    }
    return false;
}

bool ScriptedHttpServer::Send(int fd, const char* bytes, size_t count) const
{
    while (count > 0) {
        if (!Wait(fd, POLLOUT))
            return false;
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

void ScriptedHttpServer::Serve()
{
    while (Wait(listener_, POLLIN)) {
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // The request ends with an empty line; what it asks for does not matter.
        std::string request;
        char chunk[1024];
        bool asked = false;
        while (!asked && Wait(client, POLLIN)) {
            const ssize_t n = recv(client, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            request.append(chunk, static_cast<size_t>(n));
            asked = request.find("\r\n\r\n") != std::string::npos;
        }
        const std::string& response = script_.response;
        const size_t atOnce = std::min(script_.sendAtOnce, response.size());
        bool open = asked && Send(client, response.data(), atOnce);
        if (open)
            firstPartSent_ = std::chrono::steady_clock::now().time_since_epoch().count();
        if (open && (script_.after == After::Hold || response.empty())) {
            while (Wait(client, POLLIN) && recv(client, chunk, sizeof chunk, 0) > 0) {
            }
        } else if (open && script_.after == After::Trickle) {
            for (size_t i = atOnce; open && i < response.size(); ++i) {
                const auto next = std::chrono::steady_clock::now() + script_.interval;
                while (!stopping_ && std::chrono::steady_clock::now() < next)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                open = !stopping_ && Send(client, &response[i], 1);
            }
        } else if (open && script_.after == After::Reset) {
            const linger abrupt{1, 0};
            setsockopt(client, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
        }
        close(client);
    }
}
