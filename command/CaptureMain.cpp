// tarnwick-capture: the capture of the dialog from a terminal or a script, with no window and no
// display. It is a still capture as the dialog is (capture/StillCapture.h), on the console form of
// the framework, so it needs no window system; the command line fills the state that "Capture
// Pic" fills from the fields, and the same steps run the capture and give the outcome; past the dialog, the command's options fill the capture session
// (limits, schedule, the kind of picture files and their size, names, writers). Message boxes
// become lines on standard error. With --retry, a network stream that breaks or ends is captured
// again by the same procedure, run after run, until the user or a limit stops it; each break and
// each reconnect is one line on standard error, told from the kind of ending of the run. --quiet
// keeps standard error for failures alone; --events writes what happens as JSON lines for
// monitoring; --keep bounds the picture files kept; "-" as SAVE_TO sends the one picture to
// standard output.

#include "capture/StillCapture.h"
#include "command/CaptureEvents.h"
#include "command/CaptureNames.h"
#include "command/CaptureOptions.h"
#include "command/ConsoleOutcome.h"
#include "command/ConsolePump.h"
#include "command/KeptPictures.h"
#include "platform/com/ErrorInfo.h"
#include "platform/mfc/MessageBox.h"
#include "platform/mfc/VersionInfo.h"
#include "platform/win32/Trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr int kExitSaved = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

CConsolePump* g_pump = nullptr;
// --quiet: the boxes wait here until the outcome says whether they are to be shown at all.
bool g_holdBoxes = false;
std::string g_heldBoxes;
// The details of the last box, the outcome's reason for the events.
std::string g_lastDetails;
// SAVE_TO "-": the file the picture is written to on its way, which the details call by what it
// stands for.
std::string g_standardOutputFile;

int PresentOnStandardError(LPCSTR text, LPCSTR given, UINT)
{
    std::string details = given;
    if (!g_standardOutputFile.empty()) {
        for (size_t at = details.find(g_standardOutputFile); at != std::string::npos;
             at = details.find(g_standardOutputFile, at))
            details.replace(at, g_standardOutputFile.size(), "standard output");
    }
    g_lastDetails = details;
    if (g_holdBoxes) {
        g_heldBoxes += FormatOutcome(text, details.c_str());
        return IDOK;
    }
    if (g_pump != nullptr)
        g_pump->EndProgress();
    std::fputs(FormatOutcome(text, details.c_str()).c_str(), stderr);
    return IDOK;
}

// What the sink's files came to: events and the files kept.
class CFrameFileTelling final : public IFrameFileObserver {
public:
    CFrameFileTelling(CCaptureEvents* events, CKeptPictures* kept) : m_events(events), m_kept(kept)
    {}

    void FrameFileDone(const std::string& name, double streamTime,
                       const FrameFileOutcome& outcome) noexcept override
    {
        // An event that cannot be had for want of memory is lost; the capture goes on.
        try {
            if (m_events != nullptr) {
                if (outcome.result == FrameFileResult::Written)
                    m_events->Picture(name, streamTime);
                else
                    m_events->PictureFailed(name, streamTime, outcome.reason);
            }
        } catch (...) {}
        if (m_kept != nullptr)
            m_kept->Add(name, outcome);
    }

private:
    CCaptureEvents* m_events;
    CKeptPictures* m_kept;
};

// SAVE_TO "-": the picture is written as a file in a folder of the process's own, and its bytes
// go to standard output once the capture has saved it; the folder goes with the program.
class CPictureForStandardOutput {
public:
    ~CPictureForStandardOutput()
    {
        if (!m_file.empty())
            ::unlink(m_file.c_str());
        if (!m_folder.empty())
            ::rmdir(m_folder.c_str());
    }

    bool Make(std::string* problem)
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string folder =
            std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/tarnwick-capture-XXXXXX";
        if (::mkdtemp(folder.data()) == nullptr) {
            *problem = "no folder for the picture in " + folder.substr(0, folder.rfind('/')) +
                       ": " + std::strerror(errno);
            return false;
        }
        m_folder = folder;
        m_file = folder + "/picture";
        return true;
    }

    const std::string& File() const { return m_file; }

    // Copies the picture to out; false with *problem when it could not be read or sent whole.
    // The folder is gone before the first byte is sent, so a reader that stops early (a pipe
    // closed, SIGPIPE) leaves nothing behind.
    bool Send(int out, std::string* problem)
    {
        const int in = ::open(m_file.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            *problem = "the picture could not be read back: " + std::string(std::strerror(errno));
            return false;
        }
        ::unlink(m_file.c_str());
        ::rmdir(m_folder.c_str());
        m_file.clear();
        m_folder.clear();
        char buffer[65536];
        bool sent = true;
        for (;;) {
            const ssize_t got = ::read(in, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                sent = got == 0;
                break;
            }
            for (ssize_t done = 0; sent && done < got;) {
                const ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
                if (put < 0 && errno == EINTR)
                    continue;
                sent = put > 0;
                done += put > 0 ? put : 0;
            }
            if (!sent)
                break;
        }
        const int error = errno;
        ::close(in);
        if (!sent)
            *problem = "the picture could not be sent to standard output: " +
                       std::string(std::strerror(error));
        return sent;
    }

private:
    std::string m_folder;
    std::string m_file;
};

// What the whole capture did, for the outcome event.
struct CaptureTally {
    std::string kind;
    LONG filesWritten = 0;
    LONG filesFailed = 0;
};

constexpr DWORD kFirstRetryWaitSeconds = 1;
constexpr DWORD kLongestRetryWaitSeconds = 60;
// A server that gave pictures is most likely back soon (restarted, a short outage): for its first
// minute down it is asked again at this pace, and only then do the waits grow.
constexpr DWORD kShortRetryWaitSeconds = 2;
constexpr std::chrono::seconds kShortRetryPeriod{60};

std::string Pictures(LONG count)
{
    return std::to_string(count) + (count == 1 ? " picture" : " pictures");
}

// What became of one run that got pictures, for its line on standard error.
std::string RunEnded(const RunOutcome& outcome)
{
    switch (outcome.ending) {
    case RunEnding::Broken:
        return "The stream broke after " + Pictures(outcome.pictures) + ".";
    case RunEnding::FailedToWrite:
        return "No more picture files could be written after " + Pictures(outcome.pictures) + ".";
    case RunEnding::NotRun:
    case RunEnding::Completed:
    case RunEnding::Stopped:
        break;
    }
    return "The stream ended after " + Pictures(outcome.pictures) + ".";
}

// The one place where what happens to the stream is told: each break, request and reconnect is
// a dated line on standard error (none with --quiet) and, with --events, its event.
class CStreamTelling {
public:
    CStreamTelling(CConsolePump& pump, CCaptureEvents* events, bool quiet)
        : m_pump(pump), m_events(events), m_quiet(quiet)
    {}

    // A run ended and the capture waits before the next one.
    void RunEnded(const std::string& what, const std::string& reason, LONG pictures,
                  DWORD waitSeconds)
    {
        Say(what + (reason.empty() ? "" : " " + reason) + " Trying again in " +
            std::to_string(waitSeconds) + " s.");
        if (m_events != nullptr) {
            m_events->Break(what, reason, pictures);
            m_events->Wait(waitSeconds);
        }
    }
    // The next run has opened the stream.
    void RunReconnected(const std::string& address, long run)
    {
        m_run = run;
        Say("Reconnected to " + address + " (run " + std::to_string(run) + " of the capture).");
        if (m_events != nullptr)
            m_events->Reconnect(run);
    }
    // What the run's own stream did: its broadcast closed, was asked for again, came back.
    void Noticed(const StreamNotice& notice)
    {
        if (!notice.text.empty())
            Say(notice.text);
        if (m_events == nullptr)
            return;
        switch (notice.kind) {
        case StreamNotice::Kind::Closed:
            m_events->Break(notice.text, "", m_pump.PicturesTaken());
            break;
        case StreamNotice::Kind::Asking:
            m_events->Request(m_run, notice.request);
            break;
        case StreamNotice::Kind::Reconnected:
            m_events->Reconnect(m_run);
            break;
        case StreamNotice::Kind::GaveUp:
            break;
        }
    }
    void Say(const std::string& line)
    {
        if (!m_quiet)
            m_pump.Say(line);
    }

private:
    CConsolePump& m_pump;
    CCaptureEvents* m_events;
    bool m_quiet;
    long m_run = 1;
};

// Runs the capture procedure again after each break or end of the stream, with growing waits,
// until the user or a limit stops it; then the outcome, as the dialog's words. TRUE when at least
// one picture was saved.
BOOL CaptureWithRetries(CStillCapture& capture, CConsolePump& pump, CCaptureNames* numbers,
                        const CaptureOptions& options, CStreamTelling& telling, CaptureTally* tally)
{
    LONG saved = 0;
    LONG taken = 0;
    LONG runs = 0;
    DWORD waitSeconds = kFirstRetryWaitSeconds;
    // When the last run that got pictures ended; none yet: the server was never reachable.
    std::optional<std::chrono::steady_clock::time_point> downSince;
    std::string lastReason;
    for (;;) {
        // The procedure numbers afresh only once the stream is open; a run that cannot open it
        // must not number the run before it again.
        capture.m_grabberCallback.m_frameCounter = 1;
        capture.m_session.m_request.frameLimit = FrameLimitForRun(options, taken);
        // The disk guard lets a capture's first new file past the room it keeps, once for the
        // whole capture.
        capture.m_session.m_request.filesWrittenBefore = saved > 0;
        capture.CaptureImage();
        ++runs;
        const RunOutcome& outcome = capture.m_session.Outcome();
        saved += outcome.files.written;
        taken += outcome.pictures;
        tally->filesWritten += outcome.files.written;
        tally->filesFailed += outcome.files.failed;
        tally->kind = RunEndingName(outcome.ending);
        if (numbers != nullptr)
            numbers->RunEnded(capture.m_grabberCallback.m_frameCounter);
        lastReason = TakeErrorReason();
        if (pump.StopRequested() || (options.frames > 0 && taken >= options.frames)) {
            tally->kind = RunEndingName(RunEnding::Stopped);
            break;
        }
        if (capture.m_bUseCallback && outcome.pictures > 0 && outcome.files.failed > 0 &&
            outcome.files.written == 0) {
            telling.Say("No picture file could be written, so the capture ends. " +
                        OnOneLine(lastReason));
            tally->kind = RunEndingName(RunEnding::FailedToWrite);
            break;
        }
        // A run that got pictures was a working connection: the waits start over.
        if (outcome.pictures > 0) {
            waitSeconds = kFirstRetryWaitSeconds;
            downSince = std::chrono::steady_clock::now();
        }
        const std::string what =
            outcome.pictures == 0 ? "No picture came from " + options.url + "." : RunEnded(outcome);
        telling.RunEnded(what, OnOneLine(lastReason), outcome.pictures, waitSeconds);
        if (pump.Pump(waitSeconds * 1000, -1)) {
            tally->kind = RunEndingName(RunEnding::Stopped);
            break;
        }
        const LONG run = runs + 1;
        pump.BeginRun("", [&telling, &options, run] { telling.RunReconnected(options.url, run); });
        const bool lately = downSince.has_value() &&
                            std::chrono::steady_clock::now() - *downSince < kShortRetryPeriod;
        waitSeconds =
            std::min(waitSeconds * 2, lately ? kShortRetryWaitSeconds : kLongestRetryWaitSeconds);
    }
    SetErrorReason(lastReason);
    AddErrorReason(Pictures(saved) + " saved in " + std::to_string(runs) +
                   (runs == 1 ? " run" : " runs") + " of the capture.");
    const BOOL bSaved = saved > 0 ? TRUE : FALSE;
    AfxMessageBox(bSaved ? "Image saved successfully" : "Image capture failed");
    return bSaved;
}

} // namespace

int main(int argc, char** argv)
{
    // A script reading the INVALID_HANDLE_VALUE lines gets each as it happens.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    CaptureOptions options;
    std::string problem;
    switch (ParseCaptureOptions(argc, argv, &options, &problem)) {
    case CaptureRequest::Help:
        std::fputs(kCaptureUsage, stdout);
        std::fputs("\n", stdout);
        std::fputs(kCaptureHelp, stdout);
        return kExitSaved;
    case CaptureRequest::Version:
        std::printf("tarnwick-capture %s\n", AfxFileVersionText().c_str());
        return kExitSaved;
    case CaptureRequest::WrongUsage:
        std::fprintf(stderr, "tarnwick-capture: %s\n%s", problem.c_str(), kCaptureUsage);
        return kExitUsage;
    case CaptureRequest::Capture:
        break;
    }

    // Where the picture or the events have standard output, nothing else may write there: what
    // the capture prints (INVALID_HANDLE_VALUE) goes to standard error instead.
    int standardOutput = STDOUT_FILENO;
    if (options.ToStandardOutput() || options.events == "-") {
        standardOutput = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (standardOutput < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            std::fprintf(stderr, "tarnwick-capture: standard output cannot be set aside: %s\n",
                         std::strerror(errno));
            return kExitFailed;
        }
    }
    std::unique_ptr<CCaptureEvents> events;
    if (!options.events.empty()) {
        events = std::make_unique<CCaptureEvents>();
        if (!events->Open(options.events, standardOutput, &problem)) {
            std::fprintf(stderr, "tarnwick-capture: %s\n", problem.c_str());
            return kExitFailed;
        }
    }
    CPictureForStandardOutput standardPicture;
    std::string saveTo = options.saveTo;
    if (options.ToStandardOutput()) {
        if (!standardPicture.Make(&problem)) {
            std::fprintf(stderr, "tarnwick-capture: %s\n", problem.c_str());
            return kExitFailed;
        }
        saveTo = standardPicture.File();
        g_standardOutputFile = saveTo;
    }
    const std::string qualityWarning = QualityWarning(options);
    if (!qualityWarning.empty() && !options.quiet)
        std::fprintf(stderr, "tarnwick-capture: %s\n", qualityWarning.c_str());

    if (options.verbose)
        EnableTrace();
    g_holdBoxes = options.quiet;
    AfxSetMessageBoxPresenter(PresentOnStandardError);
    CStillCapture capture;
    capture.m_strURL = options.url.c_str();
    // The latest picture kept in one file on a schedule: every picture taken goes through the
    // frame sink, each replacing the file, instead of one snapshot at the end.
    const bool latestFile = options.buffer && options.every > 0;
    if (!capture.TakeCaptureRequest(saveTo.c_str(), options.buffer && !latestFile ? 0 : 1)) {
        std::fputs(g_heldBoxes.c_str(), stderr);
        std::fputs(kCaptureUsage, stderr);
        return kExitUsage;
    }
    const bool retry = options.retry && IsNetworkAddress(options.url);
    std::unique_ptr<CCaptureNames> names;
    if (options.timeNames)
        names = std::make_unique<CCaptureNames>(CCaptureNames::Kind::TimeOfDay, saveTo);
    else if (latestFile)
        names = std::make_unique<CCaptureNames>(CCaptureNames::Kind::Latest, saveTo);
    else if (retry && capture.m_bUseCallback)
        names = std::make_unique<CCaptureNames>(CCaptureNames::Kind::Numbered,
                                                capture.m_grabberCallback.Pattern());
    CCaptureSession& session = capture.m_session;
    session.m_request.frameLimit = FrameLimitForRun(options, 0);
    session.m_request.pictureInterval = options.every;
    // The command saves a snapshot from the current buffer only without the callback.
    session.m_request.currentBufferUnread = capture.m_bUseCallback != FALSE;
    session.m_request.width = static_cast<LONG>(options.width);
    session.m_request.height = static_cast<LONG>(options.height);
    session.m_encoding = options.encoding;
    session.m_pNamer = names.get();
    session.m_writeBitmapsAside = true;
    std::unique_ptr<CKeptPictures> kept;
    if (options.keep > 0)
        kept = std::make_unique<CKeptPictures>(static_cast<size_t>(options.keep));
    CFrameFileTelling telling(events.get(), kept.get());
    if (events || kept)
        session.m_pObserver = &telling;

    const bool progress = !options.quiet && isatty(STDERR_FILENO) == 1;
    CConsolePump pump(options.seconds, progress ? STDERR_FILENO : -1);
    CStreamTelling streamTelling(pump, events.get(), options.quiet);
    pump.TellNoticesTo(
        [&streamTelling](const StreamNotice& notice) { streamTelling.Noticed(notice); });
    g_pump = &pump;
    SetWaitPump(&pump);
    CaptureTally tally;
    BOOL bSaved = FALSE;
    if (retry) {
        bSaved = CaptureWithRetries(capture, pump, names.get(), options, streamTelling, &tally);
    } else {
        bSaved = capture.CaptureAndReport();
        const RunOutcome& outcome = session.Outcome();
        tally = {RunEndingName(outcome.ending), outcome.files.written, outcome.files.failed};
    }
    SetWaitPump(nullptr);
    session.m_pNamer = nullptr;
    session.m_pObserver = nullptr;
    capture.m_grabberCallback.m_pNamer = nullptr;
    capture.m_grabberCallback.m_pObserver = nullptr;
    g_pump = nullptr;

    if (bSaved && options.ToStandardOutput() && !standardPicture.Send(standardOutput, &problem)) {
        std::fprintf(stderr, "tarnwick-capture: %s\n", problem.c_str());
        if (events)
            events->Outcome(RunEndingName(RunEnding::FailedToWrite), false, problem, 0, 1);
        return kExitFailed;
    }
    if (events) {
        // The snapshot of buffer mode is no frame of the sink's: its file is told here.
        if (!capture.m_bUseCallback && bSaved)
            events->Picture(options.saveTo, std::nullopt);
        events->Outcome(tally.kind, bSaved != FALSE, OnOneLine(g_lastDetails), tally.filesWritten,
                        tally.filesFailed);
    }
    if (!bSaved)
        std::fputs(g_heldBoxes.c_str(), stderr);
    return bSaved ? kExitSaved : kExitFailed;
}
