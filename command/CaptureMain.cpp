// tarnwick-capture: the capture of the dialog from a terminal or a script, with no window and no
// display. The capture dialog's object is made without its window; the command line fills the
// state that "Capture Pic" fills from the fields, and the dialog's own capture command runs the
// capture and gives the outcome. Message boxes become lines on standard error.

#include "app/TarnwickDlg.h"
#include "command/CaptureOptions.h"
#include "command/ConsoleOutcome.h"
#include "command/ConsolePump.h"
#include "platform/mfc/MessageBox.h"
#include "platform/mfc/VersionInfo.h"

#include <unistd.h>

#include <cstdio>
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
    if (!dlg.TakeCaptureRequest(options.saveTo.c_str(), options.buffer ? 0 : 1)) {
        std::fputs(kCaptureUsage, stderr);
        return kExitUsage;
    }

    const bool progress = !options.quiet && isatty(STDERR_FILENO) == 1;
    CConsolePump pump(options.frames, options.seconds, progress ? STDERR_FILENO : -1);
    g_pump = &pump;
    SetWaitPump(&pump);
    BOOL bSaved = dlg.CaptureAndReport();
    SetWaitPump(nullptr);
    g_pump = nullptr;
    return bSaved ? kExitSaved : kExitFailed;
}
