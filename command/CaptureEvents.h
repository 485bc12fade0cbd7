// CCaptureEvents: what a capture does, for a monitoring script, as one JSON object a line
// (--events FILE): each picture file written or failed, each break of the stream, each wait before
// a reconnect and each reconnect, and at the end the outcome. Every line is one write(2), so each
// is in the file as soon as it has happened, and lines from several threads never mix; a file is
// appended to, so a log of many runs (cron) keeps them all.
//
// A line has "event" first, then its facts; "time" is the wall clock in seconds since 1970 (UTC),
// to the millisecond:
//   {"event":"picture","time":T,"file":NAME,"stream_time":S}
//   {"event":"picture_failed","time":T,"file":NAME,"stream_time":S,"reason":WHY}
//   {"event":"break","time":T,"what":TEXT,"reason":WHY,"pictures":N}
//   {"event":"wait","time":T,"seconds":N}
//   {"event":"reconnect","time":T,"run":N}
//   {"event":"request","time":T,"run":N,"request":M}
//   {"event":"outcome","time":T,"kind":KIND,"saved":BOOL,"reason":WHY,"files_written":N,
//    "files_failed":N}
// where KIND is the capture's ending, "completed", "stopped", "broken", "failed-to-write" or
// "not-run" (the stream was never run), and a picture's stream_time is null where the stream gave
// none (the snapshot of --buffer). Names and reasons are JSON strings; a byte that is no UTF-8 in
// a file's name becomes U+FFFD.
//
// Threads: any thread; calls are serialised. Made and destroyed on the main thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>

class CCaptureEvents {
public:
    // Opens where: "-" is the descriptor standardOutput (not closed), else the file is created or
    // appended to. False with *problem saying why when it cannot be opened.
    bool Open(const std::string& where, int standardOutput, std::string* problem);
    CCaptureEvents() = default;
    // Closes a file it opened.
    ~CCaptureEvents();
    CCaptureEvents(const CCaptureEvents&) = delete;
    CCaptureEvents& operator=(const CCaptureEvents&) = delete;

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
    void Outcome(const std::string& kind, bool saved, const std::string& reason, long filesWritten,
                 long filesFailed);

private:
    // Writes "{"event":EVENT,"time":...,FIELDS}" and a line end.
    void Line(const char* event, const std::string& fields);

    std::mutex m_lock;
    int m_fd = -1;
    bool m_owned = false;
};

// text as a JSON string, quotes included: the two that must be escaped, control characters as
// \uXXXX, bytes that are no UTF-8 as U+FFFD.
std::string JsonString(const std::string& text);
