// tarnwick-capture: the capture of the dialog from a terminal or a script, with no window and no
// display. The capture dialog's object is made without its window; the command line fills the
// state that "Capture Pic" fills from the fields, and the dialog's own capture command runs the
// capture and gives the outcome; past the dialog, the command chooses the kind of picture files
// and their size. Message boxes become lines on standard error. With --retry, a network stream
// that breaks or ends is captured again by the same procedure, run after run, until the user or a
// limit stops it; each break and each reconnect is one line on standard error.

#include "app/TarnwickDlg.h"
#include "command/CaptureNames.h"
#include "command/CaptureOptions.h"
#include "command/ConsoleOutcome.h"
#include "command/ConsolePump.h"
#include "platform/com/ErrorInfo.h"
#include "platform/directshow/VideoOutputSize.h"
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

// Runs the capture procedure again after each break or end of the stream, with growing waits,
// until the user or a limit stops it; then the outcome, as the dialog's words. TRUE when at least
// one picture was saved.
BOOL CaptureWithRetries(CTarnwickDlg& dlg, CConsolePump& pump, CCaptureNames* numbers,
                        const CaptureOptions& options)
{
    LONG saved = 0;
    LONG runs = 0;
    DWORD waitSeconds = kFirstRetryWaitSeconds;
    std::string lastReason;
    for (;;) {
        CGrabberCallback& sink = dlg.m_grabberCallback;
        // The procedure counts afresh only once the stream is open; a run that cannot open it
        // must not count the run before it again.
        sink.m_frameCounter = 1;
        sink.m_filesWritten = 0;
        sink.m_filesFailed = 0;
        const LONG takenBefore = pump.PicturesTaken();
        const BOOL bRunSaved = dlg.CaptureImage();
        ++runs;
        const LONG runSaved = dlg.m_bUseCallback ? sink.m_filesWritten : (bRunSaved ? 1 : 0);
        saved += runSaved;
        if (numbers != nullptr)
            numbers->RunEnded(sink.m_frameCounter);
        lastReason = TakeErrorReason();
        const LONG runPictures = pump.PicturesTaken() - takenBefore;
        if (pump.StopRequested() || (options.frames > 0 && pump.PicturesTaken() >= options.frames))
            break;
        if (dlg.m_bUseCallback && runPictures > 0 && sink.m_filesFailed > 0 && runSaved == 0) {
            pump.Say("No picture file could be written, so the capture ends. " +
                     OnOneLine(lastReason));
            break;
        }
        // A run that got pictures was a working connection: the waits start over.
        if (runPictures > 0)
            waitSeconds = kFirstRetryWaitSeconds;
        const std::string what = runPictures == 0 ? "No picture came from " + options.url + "."
                                 : bRunSaved == 0
                                     ? "The stream broke after " + Pictures(runPictures) + "."
                                     : "The stream ended after " + Pictures(runPictures) + ".";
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
    dlg.m_grabberCallback.m_pNamer = names.get();

    dlg.m_grabberCallback.m_encoding = options.encoding;
    dlg.m_grabberCallback.m_writeBitmapsAside = true;
    SetVideoOutputSize(options.width, options.height);

    const bool progress = !options.quiet && isatty(STDERR_FILENO) == 1;
    CConsolePump pump(options.frames, options.seconds, progress ? STDERR_FILENO : -1,
                      options.every);
    g_pump = &pump;
    SetWaitPump(&pump);
    BOOL bSaved =
        retry ? CaptureWithRetries(dlg, pump, names.get(), options) : dlg.CaptureAndReport();
    SetWaitPump(nullptr);
    dlg.m_grabberCallback.m_pNamer = nullptr;
    g_pump = nullptr;
    return bSaved ? kExitSaved : kExitFailed;
}
