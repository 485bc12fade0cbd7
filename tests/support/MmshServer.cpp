/*
 * Runs VLC as a child process streaming one file, and gives out an object only when the stream can
 * really be fetched. Start settles the port, builds the command line and launches it, then repeats
 * two checks: that the port accepts connections, and that a request is answered with a header
 * chunk. If that does not happen in time, the child's log goes into *error.
 */
#include "tests/support/MmshServer.h"

#include "tests/support/Loopback.h"
#include "tests/support/Program.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

constexpr const char* kVlc = "cvlc";
constexpr std::chrono::seconds kStartLimit{10};
// Limits the silence before each read, not the whole answer: the time starts anew with every poll.
constexpr int kAnswerLimitMs = 1000;

// VLC listens before it has the stream's header and sends nothing to a client that comes that
// early, so it is ready only when a request gets the header chunk.
bool ServesHeader(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request = "GET / HTTP/1.0\r\n"
                                "User-Agent: NSPlayer/7.10.0.3059\r\n"
                                "Pragma: no-cache,rate=1.000000,request-context=1\r\n\r\n";
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        char chunk[4096];
        pollfd reading{fd, POLLIN, 0};
        // All bytes so far are searched, so a mark split between two reads is still found. The
        // empty line is part of it, so a "$H" counts only right where the body begins.
        while (answer.find("\r\n\r\n$H") == std::string::npos &&
               poll(&reading, 1, kAnswerLimitMs) > 0) {
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            answer.append(chunk, static_cast<size_t>(n));
        }
    }
    close(fd);
    return answer.find("\r\n\r\n$H") != std::string::npos;
}

} // namespace

bool MmshServer::Available() { return !FindProgram(kVlc).empty(); }

std::unique_ptr<MmshServer> MmshServer::Start(const std::string& file, const std::string& logPath,
                                              std::string* error, int port, bool loop)
{
    if (port == 0)
        port = FreeLoopbackPort();
    if (port < 0) {
        *error = "no free port";
        return nullptr;
    }
    const std::string output =
        "#std{access=mmsh,mux=asfh,dst=127.0.0.1:" + std::to_string(port) + "}";
    std::vector<std::string> command = {kVlc, "-I", "dummy", "--no-color", file, "--sout", output};
    command.push_back(loop ? "--loop" : "vlc://quit");
    std::unique_ptr<ChildProcess> process = ChildProcess::Start(command, logPath, true, error);
    if (!process)
        return nullptr;
    // The limit decides whether another round begins. A round already under way still runs its own
    // waits to their end.
    const auto end = std::chrono::steady_clock::now() + kStartLimit;
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < end &&
           WaitUntilListening(port, *process, kStartLimit)) {
        ready = ServesHeader(port);
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ready) {
        *error = "VLC did not serve on port " + std::to_string(port) + ": " + process->Log();
        return nullptr;
    }
    return std::unique_ptr<MmshServer>(new MmshServer(port, std::move(process)));
}

std::string MmshServer::Address(const std::string& scheme) const
{
    return scheme + "://127.0.0.1:" + std::to_string(port_) + "/";
}
