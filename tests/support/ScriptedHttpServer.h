// ScriptedHttpServer: a server on 127.0.0.1 that answers every request it gets, one connection at
// a time, with the same bytes and then behaves as the test chooses: it closes, sends the rest a
// byte at a time, resets the connection, or holds it open and says nothing more. With an empty
// response it never answers at all. For the ways a download can end, break or stall.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

class ScriptedHttpServer {
public:
    enum class After {
        Close,      // close once the response has been sent
        Trickle,    // send what is left of the response a byte per interval, then close
        Reset,      // reset the connection (RST) after the part sent
        Hold,       // keep the connection open, silent, until the server goes
    };

    struct Script {
        std::string response;  // status line, headers and body, as sent
        size_t sendAtOnce = std::string::npos;  // how much of it goes at once
        After after = After::Close;
        std::chrono::milliseconds interval{1000};
    };

    // "HTTP/1.0 200 OK" with the content type and, when length is true, the body's length.
    static std::string Response(const std::string& body, const std::string& contentType,
                                bool length = true);

    // Serves from a thread of its own until destroyed. Port() is -1 when no socket can be had.
    explicit ScriptedHttpServer(Script script);
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    int Port() const { return port_; }
    // scheme://127.0.0.1:port/name
    std::string Address(const std::string& scheme, const std::string& name = "clip.asf") const;
    // When the server last sent a byte of the body's first part (the part sent at once).
    std::chrono::steady_clock::time_point FirstPartSent() const;

private:
    void Serve();
    bool Wait(int fd, short events) const;
    bool Send(int fd, const char* bytes, size_t count) const;

    const Script script_;
    int listener_ = -1;
    int port_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<std::chrono::steady_clock::rep> firstPartSent_{0};
    std::thread thread_;
};
