// HttpFileServer: Python's plain HTTP file server giving out the files of one folder on
// 127.0.0.1. Runs as "nobody" when the test runs as root.
#pragma once

#include "tests/support/ChildProcess.h"

#include <memory>
#include <string>

class HttpFileServer {
public:
    // Whether Debian's python3 is installed.
    static bool Available();
    // Starts the server and waits until it listens. Null with *error set when it did not come up.
    static std::unique_ptr<HttpFileServer> Start(const std::string& folder,
                                                 const std::string& logPath, std::string* error);

    int Port() const { return port_; }
    // http://127.0.0.1:port/name
    std::string Address(const std::string& name) const;
    ChildProcess& Process() { return *process_; }

private:
    HttpFileServer(int port, std::unique_ptr<ChildProcess> process)
        : port_(port), process_(std::move(process))
    {}

    int port_;
    std::unique_ptr<ChildProcess> process_;
};
