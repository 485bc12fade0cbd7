// Loopback: ports on 127.0.0.1 for the servers that tests start, and the listening side of the
// servers that run inside the test's own process.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class ChildProcess;

// A port on 127.0.0.1 that nothing listens on right now (the system picks it), or -1.
int FreeLoopbackPort();

// Waits until something accepts connections on 127.0.0.1:port. False when the time is up or the
// server process ended first.
bool WaitUntilListening(int port, ChildProcess& server, std::chrono::milliseconds limit);

// LoopbackListener: once started, a socket listening on a port of 127.0.0.1 that the system
// picks, and a thread of its own that accepts one connection at a time, reads the request up to
// the empty line that ends it (what it asks for does not matter) and hands the connection to the
// server's handler. A connection that goes before its request has ended is closed unanswered.
// Destroying the listener stops the thread (the handler's waits and sends end with it) and closes
// every socket. Start and the destructor are called on the thread that owns the server.
class LoopbackListener {
public:
    // What becomes of the connection once the handler returns.
    enum class Then {
        Close,
        KeepOpen, // held open, silent, until the listener is destroyed
        CloseAndStop, // closed, and no more connections are taken: later ones are refused
    };
    // Runs on the listener's thread; the socket stays the listener's.
    using Handler = std::function<Then(int client)>;

    LoopbackListener() = default;
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // Serves with the handler from now on; called once. Port() is -1 until then, and when no
    // socket can be had.
    void Start(Handler handler);
    int Port() const { return port_; }
    bool Stopping() const { return stopping_; }
    // Whether fd became ready for events; false once the listener is stopping or the socket has
    // an error.
    bool Wait(int fd, short events) const;
    // Sends all count bytes; false when the connection or the listener goes first.
    bool Send(int fd, const char* bytes, size_t count) const;

private:
    void Serve();
    bool ReadRequest(int client) const;

    Handler handler_;
    int listener_ = -1;
    int port_ = -1;
    std::vector<int> kept_; // the listener thread's until it has been joined
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};
