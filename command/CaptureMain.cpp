// tarnwick-capture: the capture of the dialog from a terminal or a script, with no window and no
// display. The capture dialog's object is made without its window; the command line fills the
// state that "Capture Pic" fills from the fields, and the dialog's own capture command runs the
// capture and gives the outcome; past the dialog, the command's options fill the capture session
// (limits, schedule, the kind of picture files and their size, names, writers). Message boxes
// become lines on standard error. With --retry, a network stream that breaks or ends is captured
// again by the same procedure, run after run, until the user or a limit stops it; each break and
// each reconnect is one line on standard error, told from the kind of ending of the run.

#include "app/TarnwickDlg.h"
#include "command/CaptureNames.h"
#include "command/CaptureOptions.h"
#include "command/ConsoleOutcome.h"
#include "command/ConsolePump.h"
#include "platform/com/ErrorInfo.h"
#include "platform/mfc/MessageBox.h"
#include "platform/mfc/VersionInfo.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr int kExitSaved = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

CConsolePump* g_pump = nullptr;

int PresentOnStandardError(LPCSTR text, LPCSTR details, UINT)
{
    if (g_pump != nullptr)
        g_pump->EndProgress();
    std::fputs(FormatOutcome(text, details).c_str(), stderr);
    return IDOK;
}

constexpr DWORD kFirstRetryWaitSeconds = 1;
constexpr DWORD kLongestRetryWaitSeconds = 60;

// The lines of a reason (sentences) as one line, for an event on standard error.
std::string OnOneLine(const std::string& reason)
{
    std::string line;
    for (size_t start = 0; start < reason.size();) {
        size_t end = std::min(reason.find('\n', start), reason.size());
        std::string part = reason.substr(start, end - start);
        if (!part.empty() && part.back() == '\r')
            part.pop_back();
        if (!part.empty())
            line += (line.empty() ? "" : " ") + part;
        start = end + 1;
    }
    return line;
}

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

// Runs the capture procedure again after each break or end of the stream, with growing waits,
// until the user or a limit stops it; then the outcome, as the dialog's words. TRUE when at least
// one picture was saved.
BOOL CaptureWithRetries(CTarnwickDlg& dlg, CConsolePump& pump, CCaptureNames* numbers,
                        const CaptureOptions& options)
{
    LONG saved = 0;
    LONG taken = 0;
    LONG runs = 0;
    DWORD waitSeconds = kFirstRetryWaitSeconds;
    std::string lastReason;
    for (;;) {
        // The procedure numbers afresh only once the stream is open; a run that cannot open it
        // must not number the run before it again.
        dlg.m_grabberCallback.m_frameCounter = 1;
        dlg.m_session.m_request.frameLimit = FrameLimitForRun(options, taken);
        dlg.CaptureImage();
        ++runs;
        const RunOutcome& outcome = dlg.m_session.Outcome();
        saved += outcome.filesWritten;
        taken += outcome.pictures;
        if (numbers != nullptr)
            numbers->RunEnded(dlg.m_grabberCallback.m_frameCounter);
        lastReason = TakeErrorReason();
        if (pump.StopRequested() || (options.frames > 0 && taken >= options.frames))
            break;
        if (dlg.m_bUseCallback && outcome.pictures > 0 && outcome.filesFailed > 0 &&
            outcome.filesWritten == 0) {
            pump.Say("No picture file could be written, so the capture ends. " +
                     OnOneLine(lastReason));
            break;
        }
        // A run that got pictures was a working connection: the waits start over.
        if (outcome.pictures > 0)
            waitSeconds = kFirstRetryWaitSeconds;
        const std::string what =
            outcome.pictures == 0 ? "No picture came from " + options.url + "." : RunEnded(outcome);
        const std::string reason = OnOneLine(lastReason);
        pump.Say(what + (reason.empty() ? "" : " " + reason) + " Trying again in " +
                 std::to_string(waitSeconds) + " s.");
        if (pump.Pump(waitSeconds * 1000, -1))
            break;
        pump.BeginRun("Reconnected to " + options.url + " (run " + std::to_string(runs + 1) +
                      " of the capture).");
        waitSeconds = std::min(waitSeconds * 2, kLongestRetryWaitSeconds);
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

    AfxSetMessageBoxPresenter(PresentOnStandardError);
    // Its window is never made, and no Qt application exists: the application object is the
    // program's static one, and the icon it loads stays null without a window system.
    CTarnwickDlg dlg;
    dlg.m_strURL = options.url.c_str();
    // The latest picture kept in one file on a schedule: every picture taken goes through the
    // frame sink, each replacing the file, instead of one snapshot at the end.
    const bool latestFile = options.buffer && options.every > 0;
    if (!dlg.TakeCaptureRequest(options.saveTo.c_str(), options.buffer && !latestFile ? 0 : 1)) {
        std::fputs(kCaptureUsage, stderr);
        return kExitUsage;
    }
    const bool retry = options.retry && IsNetworkAddress(options.url);
    std::unique_ptr<CCaptureNames> names;
    if (options.timeNames)
        names = std::make_unique<CCaptureNames>(CCaptureNames::Kind::TimeOfDay, options.saveTo);
    else if (latestFile)
        names = std::make_unique<CCaptureNames>(CCaptureNames::Kind::Latest, options.saveTo);
    else if (retry && dlg.m_bUseCallback)
        names = std::make_unique<CCaptureNames>(CCaptureNames::Kind::Numbered,
                                                dlg.m_grabberCallback.Pattern());
    CCaptureSession& session = dlg.m_session;
    session.m_request.frameLimit = FrameLimitForRun(options, 0);
    session.m_request.pictureInterval = options.every;
    session.m_request.width = static_cast<LONG>(options.width);
    session.m_request.height = static_cast<LONG>(options.height);
    session.m_encoding = options.encoding;
    session.m_pNamer = names.get();
    session.m_writeBitmapsAside = true;

    const bool progress = !options.quiet && isatty(STDERR_FILENO) == 1;
    CConsolePump pump(options.seconds, progress ? STDERR_FILENO : -1);
    g_pump = &pump;
    SetWaitPump(&pump);
    BOOL bSaved =
        retry ? CaptureWithRetries(dlg, pump, names.get(), options) : dlg.CaptureAndReport();
    SetWaitPump(nullptr);
    session.m_pNamer = nullptr;
    dlg.m_grabberCallback.m_pNamer = nullptr;
    g_pump = nullptr;
    return bSaved ? kExitSaved : kExitFailed;
}
