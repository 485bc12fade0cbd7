// StreamNotice: what a running capture's stream did that its user hears of while the run goes
// on: it closed and is asked for again, each request, and whether it came back. Made on the
// reading thread, carried by the run's record and told on the thread that waits for the run,
// through its wait pump (WaitPump.h).
#pragma once

#include <string>

struct StreamNotice {
    enum class Kind {
        Closed, // the stream closed and is asked for again: the capture is reconnecting
        Asking, // one request for it again
        Reconnected, // it came back: the capture goes on
        GaveUp, // it did not come back: the run ends (its outcome says why)
    };
    Kind kind = Kind::Closed;
    int request = 0; // Asking and Reconnected: the request's number since the close, from 1
    std::string text; // one sentence naming the address; empty for GaveUp
};
