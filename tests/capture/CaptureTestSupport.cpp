#include "tests/capture/CaptureTestSupport.h"

#include "tests/uisupport/MessageBoxWatcher.h"
#include "tests/uisupport/ModalRun.h"

#include "platform/mfc/MessageBox.h"

#include <gtest/gtest.h>

#include <filesystem>

CaptureRun RunCaptureCommand(CTarnwickDlg& dlg, const std::string& url, const char* saveTo,
                             bool useCallback)
{
    CaptureRun run;
    MessageBoxWatcher boxes;
    int result = RunModal(dlg, [&](DialogDriver& ui) {
        ui.SetText(IDC_EDIT_URL, url);
        if (saveTo != nullptr)
            ui.SetText(IDC_EDIT_SAVETO, saveTo);
        ui.Click(useCallback ? IDC_RADIO_CALLBACK : IDC_RADIO_BUFFER);
        ui.Click(IDC_CAPTURE_PIC);
        ui.Press(Qt::Key_Escape);
    });
    EXPECT_EQ(result, IDCANCEL);
    run.boxes = boxes.Texts();
    return run;
}

namespace {

std::vector<PresentedBox> g_presented;

int Present(LPCSTR text, LPCSTR details, UINT)
{
    g_presented.push_back({text, details});
    return IDOK;
}

} // namespace

std::vector<PresentedBox> RunCapturePresented(CTarnwickDlg& dlg, const std::string& url,
                                              const char* saveTo, bool useCallback)
{
    g_presented.clear();
    AfxSetMessageBoxPresenter(&Present);
    int result = RunModal(dlg, [&](DialogDriver& ui) {
        ui.SetText(IDC_EDIT_URL, url);
        if (saveTo != nullptr)
            ui.SetText(IDC_EDIT_SAVETO, saveTo);
        ui.Click(useCallback ? IDC_RADIO_CALLBACK : IDC_RADIO_BUFFER);
        ui.Click(IDC_CAPTURE_PIC);
        ui.Press(Qt::Key_Escape);
    });
    AfxSetMessageBoxPresenter(nullptr);
    EXPECT_EQ(result, IDCANCEL);
    return std::move(g_presented);
}

std::vector<BYTE> ReadFileBytes(const std::string& path)
{
    const std::string bytes = ReadWholeFile(path);
    return std::vector<BYTE>(bytes.begin(), bytes.end());
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }
