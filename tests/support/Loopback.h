// Loopback: ports on 127.0.0.1 for the servers that tests start.
#pragma once

#include <chrono>

class ChildProcess;

// A port on 127.0.0.1 that nothing listens on right now (the system picks it), or -1.
int FreeLoopbackPort();

// Waits until something accepts connections on 127.0.0.1:port. False when the time is up or the
// server process ended first.
bool WaitUntilListening(int port, ChildProcess& server, std::chrono::milliseconds limit);
