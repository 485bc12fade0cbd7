/*
 * Drives the real dialog for the capture suites and collects the message boxes a command shows.
 * Both public runners share RunCapture and differ only in how they take the boxes: a watcher reads
 * them as windows, or a presenter receives them with their details. The presenter is a plain
 * function, so it gathers into a file-level list that is emptied before each run.
 */
#include "tests/capture/CaptureTestSupport.h"

#include "tests/uisupport/MessageBoxWatcher.h"
#include "tests/uisupport/ModalRun.h"

#include "platform/mfc/MessageBox.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Runs the dialog through one capture as a user would; expects it to end cancelled.
void RunCapture(CTarnwickDlg& dlg, const std::string& url, const char* saveTo, bool useCallback)
{
    int result = RunModal(dlg, [&](DialogDriver& ui) {
        ui.SetText(IDC_EDIT_URL, url);
        if (saveTo != nullptr)
            ui.SetText(IDC_EDIT_SAVETO, saveTo);
        ui.Click(useCallback ? IDC_RADIO_CALLBACK : IDC_RADIO_BUFFER);
        ui.Click(IDC_CAPTURE_PIC);
        ui.Press(Qt::Key_Escape);
    });
    EXPECT_EQ(result, IDCANCEL);
}

std::vector<PresentedBox> g_presented;

int Present(LPCSTR text, LPCSTR details, UINT)
{
    g_presented.push_back({text, details});
    // Answers as if OK had been pressed, so the command goes on without a window.
    return IDOK;
}

} // namespace

CaptureRun RunCaptureCommand(CTarnwickDlg& dlg, const std::string& url, const char* saveTo,
                             bool useCallback)
{
    CaptureRun run;
    MessageBoxWatcher boxes;
    RunCapture(dlg, url, saveTo, useCallback);
    run.boxes = boxes.Texts();
    return run;
}

std::vector<PresentedBox> RunCapturePresented(CTarnwickDlg& dlg, const std::string& url,
                                              const char* saveTo, bool useCallback)
{
    g_presented.clear();
    AfxSetMessageBoxPresenter(&Present);
    RunCapture(dlg, url, saveTo, useCallback);
    // Without this, later runs would have no box windows to watch.
    AfxSetMessageBoxPresenter(nullptr);
    return std::move(g_presented);
}

std::vector<BYTE> ReadFileBytes(const std::string& path)
{
    const std::string bytes = ReadWholeFile(path);
    return std::vector<BYTE>(bytes.begin(), bytes.end());
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }
