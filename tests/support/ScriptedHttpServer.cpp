/*
 * Plays one scripted response to each client that the listener passes to Answer: a first part in
 * one send, then a close, a slow remainder, a reset or silence. The time of that first send
 * crosses from the serving thread to the test as an atomic tick count, which FirstPartSent turns
 * back into a time point.
 */
#include "tests/support/ScriptedHttpServer.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <thread>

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
    // Started only after script_ is filled, since Answer reads it as soon as a client arrives.
    listener_.Start([this](int client) { return Answer(client); });
}

std::string ScriptedHttpServer::Address(const std::string& scheme, const std::string& name) const
{
    return scheme + "://127.0.0.1:" + std::to_string(Port()) + "/" + name;
}

std::chrono::steady_clock::time_point ScriptedHttpServer::FirstPartSent() const
{
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(firstPartSent_.load()));
}

LoopbackListener::Then ScriptedHttpServer::Answer(int client)
{
    const std::string& response = script_.response;
    // The default npos is cut down to the whole response. With 100 bytes and sendAtOnce 40, bytes
    // 40 to 99 are left for Trickle.
    const size_t atOnce = std::min(script_.sendAtOnce, response.size());
    bool open = listener_.Send(client, response.data(), atOnce);
    if (open)
        firstPartSent_ = std::chrono::steady_clock::now().time_since_epoch().count();
    // An empty response lands here whatever script_.after says. Incoming bytes are dropped until
    // Wait gives up, the client closes or recv fails.
    if (open && (script_.after == After::Hold || response.empty())) {
        char chunk[1024];
        while (listener_.Wait(client, POLLIN) && recv(client, chunk, sizeof chunk, 0) > 0) {}
    } else if (open && script_.after == After::Trickle) {
        for (size_t i = atOnce; open && i < response.size(); ++i) {
            const auto next = std::chrono::steady_clock::now() + script_.interval;
            // Sleeps in short slices so that a long interval does not hold up the server's stop.
            while (!listener_.Stopping() && std::chrono::steady_clock::now() < next)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            open = !listener_.Stopping() && listener_.Send(client, &response[i], 1);
        }
    } else if (open && script_.after == After::Reset) {
        // Lingering with a timeout of zero makes the close that follows send RST instead of an
        // orderly end.
        const linger abrupt{1, 0};
        setsockopt(client, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
    }
    return LoopbackListener::Then::Close;
}
