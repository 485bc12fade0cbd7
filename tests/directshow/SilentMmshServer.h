// SilentMmshServer: a Windows Media server on 127.0.0.1 that goes silent: it answers every
// MMS-over-HTTP request with the header of one ASF file and its first few data packets (a client
// opening the stream waits for the first), then sends nothing more, holding the connection open
// until the server is destroyed.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class SilentMmshServer {
public:
    // Serves the header and that many packets of the ASF file at path from a thread of its own.
    // Port() is -1 when the file cannot be cut or no socket can be had.
    SilentMmshServer(const std::string& path, int packets);
    ~SilentMmshServer();
    SilentMmshServer(const SilentMmshServer&) = delete;
    SilentMmshServer& operator=(const SilentMmshServer&) = delete;

    int Port() const { return port_; }
    std::string Address() const { return "mmsh://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    void Serve();

    std::string response_;
    int listener_ = -1;
    int port_ = -1;
    std::vector<int> clients_;  // the server thread's
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};
