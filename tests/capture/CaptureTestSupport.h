// Helpers shared by the capture suites: running "Capture Pic" in the real dialog as a user
// would, and reading frame files back.
#pragma once

#include "app/TarnwickDlg.h"
#include "tests/support/Files.h"

#include <string>
#include <vector>

struct CaptureRun {
    // The texts of the message boxes the command showed, in order.
    std::vector<std::string> boxes;
};

// Runs the dialog modally, types url and saveTo into their fields (saveTo left as it is when
// null), chooses the mode with the mouse, presses "Capture Pic", then closes the dialog.
CaptureRun RunCaptureCommand(CTarnwickDlg& dlg, const std::string& url, const char* saveTo,
                             bool useCallback);

// A message box as the platform gives it to a presenter: its fixed text and what "Show
// Details..." would reveal (empty when the box has no details).
struct PresentedBox {
    std::string text;
    std::string details;
};

// As RunCaptureCommand, with the boxes taken by a presenter (platform/mfc/MessageBox.h) instead
// of windows, so that each comes with its details.
std::vector<PresentedBox> RunCapturePresented(CTarnwickDlg& dlg, const std::string& url,
                                              const char* saveTo, bool useCallback);

std::vector<BYTE> ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);
