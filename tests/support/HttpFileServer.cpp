/*
 * Launches Python's http.server on a free loopback port and hands out an object only once that
 * port accepts connections. Start asks for the port, passes it on the command line and then waits
 * for the child to listen. The object owns the process from then on and builds its addresses from
 * the same port.
 */
#include "tests/support/HttpFileServer.h"

#include "tests/support/Loopback.h"
#include "tests/support/Program.h"

namespace {

// The system's interpreter, not one that a user's PATH may put first: the server runs under
// another account.
constexpr const char* kPython = "/usr/bin/python3";
constexpr std::chrono::seconds kStartLimit{10};

} // namespace

bool HttpFileServer::Available() { return !FindProgram(kPython).empty(); }

std::unique_ptr<HttpFileServer>
HttpFileServer::Start(const std::string& folder, const std::string& logPath, std::string* error)
{
    const int port = FreeLoopbackPort();
    if (port < 0) {
        *error = "no free port";
        return nullptr;
    }
    std::unique_ptr<ChildProcess> process =
        ChildProcess::Start({kPython, "-m", "http.server", std::to_string(port), "--bind",
                             "127.0.0.1", "--directory", folder},
                            logPath, true, error);
    if (!process)
        return nullptr;
    // The process goes along so that a server which exits early ends the wait at once. Its log is
    // copied into the message before the return destroys the process object.
    if (!WaitUntilListening(port, *process, kStartLimit)) {
        *error = "the HTTP server did not listen on port " + std::to_string(port) + ": " +
                 process->Log();
        return nullptr;
    }
    return std::unique_ptr<HttpFileServer>(new HttpFileServer(port, std::move(process)));
}

std::string HttpFileServer::Address(const std::string& name) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
}
