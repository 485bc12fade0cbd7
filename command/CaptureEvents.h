// CCaptureEvents: what a capture does, for a monitoring script, as one JSON object a line
// (--events FILE; the manual page's EVENTS lists the lines). Every line is one write(2), so each is
// in the file as soon as it has happened and lines from several threads never mix; a file is
// appended to, so a log of many runs (cron) keeps them all.
#pragma once

#include <mutex>
#include <optional>
#include <string>

class CCaptureEvents {
public:
    // Main thread, before any line: opens where: "-" is the descriptor standardOutput (not
    // closed), else the file is created or appended to. False with *problem saying why when it
    // cannot be opened.
    bool Open(const std::string& where, int standardOutput, std::string* problem);
    CCaptureEvents() = default;
    // Main thread: closes a file it opened.
    ~CCaptureEvents();
    CCaptureEvents(const CCaptureEvents&) = delete;
    CCaptureEvents& operator=(const CCaptureEvents&) = delete;

    // Each line, from any thread, one at a time: "event" first, then "time" (the wall clock in
    // seconds since 1970, UTC, to the millisecond), then the facts given. Names and reasons are
    // JSON strings; a stream time none gave is null.
    void Picture(const std::string& file, std::optional<double> streamTime);
    void PictureFailed(const std::string& file, std::optional<double> streamTime,
                       const std::string& reason);
    // A run of the capture ended with the stream broken or ended and the capture goes on: what
    // happened in a sentence, why (may be empty), and the pictures that run took.
    void Break(const std::string& what, const std::string& reason, long pictures);
    void Wait(unsigned long seconds);
    // run: the number of the run that has now opened the stream, from 2; or the run under way,
    // whose broadcast closed and was asked for again and is back.
    void Reconnect(long run);
    // The run under way asks again for its broadcast that closed: the request's number from 1.
    void Request(long run, int request);
    // kind: the capture's ending, "completed", "stopped", "broken", "failed-to-write" or
    // "not-run" (the stream was never run).
    void Outcome(const std::string& kind, bool saved, const std::string& reason, long filesWritten,
                 long filesFailed);

private:
    // Writes {"event":EVENT,"time":T,FIELDS} and a line end.
    void Line(const char* event, const std::string& fields);

    std::mutex m_lock;
    int m_fd = -1;
    bool m_owned = false;
};

// text as a JSON string, quotes included: the two that must be escaped, control characters as
// \uXXXX, bytes that are no UTF-8 as U+FFFD.
std::string JsonString(const std::string& text);
