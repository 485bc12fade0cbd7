#include "tests/capture/CaptureTestSupport.h"

#include "tests/uisupport/MessageBoxWatcher.h"
#include "tests/uisupport/ModalRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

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

std::vector<BYTE> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
