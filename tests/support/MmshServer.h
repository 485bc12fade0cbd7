// MmshServer: VLC streaming one ASF file as MMS over HTTP on 127.0.0.1, as a live stream at the
// file's own pace, once; VLC ends when the file has been played. Runs as "nobody" when the test
// runs as root, so the file must be readable by every user (TempDir's files are).
#pragma once

#include "tests/support/ChildProcess.h"

#include <memory>
#include <string>

class MmshServer {
public:
    // Whether VLC's command-line player is installed.
    static bool Available();
    // Starts VLC and waits until it listens. Null with *error set when it did not come up. VLC's
    // log goes to logPath.
    // port 0 lets the system pick a free port; another serves on that port (a server started
    // again where one was stopped). With loop, VLC plays the file again and again (--loop): at
    // each loop point it closes its connections and serves the stream anew.
    static std::unique_ptr<MmshServer> Start(const std::string& file, const std::string& logPath,
                                             std::string* error, int port = 0, bool loop = false);

    int Port() const { return port_; }
    // scheme://127.0.0.1:port/ for the scheme given (http, mms, mmsh).
    std::string Address(const std::string& scheme) const;
    ChildProcess& Process() { return *process_; }

private:
    MmshServer(int port, std::unique_ptr<ChildProcess> process)
        : port_(port), process_(std::move(process))
    {}

    int port_;
    std::unique_ptr<ChildProcess> process_;
};
