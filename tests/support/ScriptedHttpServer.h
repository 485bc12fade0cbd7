// ScriptedHttpServer: a server on 127.0.0.1 that answers every request it gets, one connection at
// a time, with the same bytes and then behaves as the test chooses: it closes, sends the rest a
// byte at a time, resets the connection, or holds it open and says nothing more. With an empty
// response it never answers at all. For the ways a download can end, break or stall.
#pragma once

#include "tests/support/Loopback.h"

#include <atomic>
#include <chrono>
#include <string>

class ScriptedHttpServer {
public:
    enum class After {
        Close, // close once the response has been sent
        Trickle, // send what is left of the response a byte per interval, then close
        Reset, // reset the connection (RST) after the part sent
        Hold, // keep the connection open, silent, until the server goes
    };

    struct Script {
        std::string response; // status line, headers and body, as sent
        size_t sendAtOnce = std::string::npos; // how much of it goes at once
        After after = After::Close;
        std::chrono::milliseconds interval{1000};
    };

    // "HTTP/1.0 200 OK" with the content type and, when length is true, the body's length.
    static std::string Response(const std::string& body, const std::string& contentType,
                                bool length = true);

    // Serves from a thread of its own until destroyed. Port() is -1 when no socket can be had.
    explicit ScriptedHttpServer(Script script);
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    int Port() const { return listener_.Port(); }
    // scheme://127.0.0.1:port/name
    std::string Address(const std::string& scheme, const std::string& name = "clip.asf") const;
    // When the server last sent a byte of the body's first part (the part sent at once).
    std::chrono::steady_clock::time_point FirstPartSent() const;

private:
    LoopbackListener::Then Answer(int client);

    const Script script_;
    std::atomic<std::chrono::steady_clock::rep> firstPartSent_{0};
    LoopbackListener listener_; // last: its thread ends before the script goes
};
