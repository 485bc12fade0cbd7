// The application object: its name, version, start-up and help command.

#include "app/Tarnwick.h"
#include "tests/uisupport/DialogDriver.h"
#include "tests/uisupport/MessageBoxWatcher.h"
#include "tests/uisupport/WindowWatcher.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// Checks the global application object, and the desktop files that go with it, against one name
// and one version. The start-up tests run the real InitInstance, which shows the capture dialog
// modally. They therefore queue a callback with the window watcher first; it does its checks while
// the dialog is up and then closes it, and the results are judged after InitInstance has returned.
TEST(AppTest, IsTheOneApplicationNamedAfterTheProgramFileWithTheRecordsVersion)
{
    EXPECT_EQ(AfxGetApp(), &theApp);
    EXPECT_STREQ(theApp.m_pszAppName, "Tarnwick");
    EXPECT_EQ(QCoreApplication::applicationVersion().toStdString(), "1.0.0.1");
}

// Where desktops, software centres and Debian's tools look: the desktop entry, the metainfo's
// release and the changelog's entry, all of one version and day.
TEST(AppTest, DesktopFilesNameTheProgramAndCarryTheRecordsVersion)
{
    std::string entry = ReadWholeFile(DESKTOP_FILES_DIR "/Tarnwick.desktop");
    // The newlines on both sides pin the whole line, so a longer name that merely starts with
    // Tarnwick would not match.
    EXPECT_NE(entry.find("\nName=Tarnwick\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nExec=Tarnwick\n"), std::string::npos);
    std::string metainfo = ReadWholeFile(DESKTOP_FILES_DIR "/org.tarnwick.Tarnwick.metainfo.xml");
    EXPECT_NE(metainfo.find("<id>org.tarnwick.Tarnwick</id>"), std::string::npos) << metainfo;
    EXPECT_NE(metainfo.find("<release version=\"1.0.0.1\" date=\"2026-12-22\""), std::string::npos);
    EXPECT_NE(metainfo.find("<launchable type=\"desktop-id\">Tarnwick.desktop</launchable>"),
              std::string::npos);
    std::string changelog = ReadWholeFile(DESKTOP_FILES_DIR "/changelog");
    // A reverse search from position 0 can match only at the very start, so this entry has to be
    // the first in the changelog.
    EXPECT_EQ(changelog.rfind("tarnwick (1.0.0.1) unstable; urgency=medium\n", 0), 0u) << changelog;
    EXPECT_NE(changelog.find(">  Tue, 22 Dec 2026 00:00:00 +0000\n"), std::string::npos);
}

TEST(AppTest, InitInstanceRunsTheCaptureDialogAsMainWindowAndReturnsFalse)
{
    WindowWatcher windows;
    bool mainWindowWasTheDialog = false;
    windows.OnNextWindow("Tarnwick", [&](QWidget* window) {
        CWnd* main = AfxGetMainWnd();
        // The handle must map back to this very object, and the capture button tells the dialog
        // from another window with the same caption.
        mainWindowWasTheDialog = main != nullptr && CWnd::FromHandle(main->m_hWnd) == main &&
                                 main->GetDlgItem(IDC_CAPTURE_PIC) != nullptr &&
                                 window->isVisible();
        DialogDriver(window).Click(IDCANCEL);
    });
    EXPECT_FALSE(theApp.InitInstance());
    EXPECT_EQ(windows.Pending(), 0u);
    EXPECT_TRUE(mainWindowWasTheDialog);
    EXPECT_TRUE(AfxIsControlContainerEnabled());
    EXPECT_TRUE(theApp.Are3dControlsEnabled());
}

// F1 sends the standard help command, which the dialog leaves to the application's map.
TEST(AppTest, F1ReachesTheStandardHelpHandlerThroughTheApplicationsMap)
{
    WindowWatcher windows;
    MessageBoxWatcher boxes;
    windows.OnNextWindow("Tarnwick", [&](QWidget* window) {
        DialogDriver ui(window);
        ui.Press(Qt::Key_F1);
        // Escape ends the dialog; without it InitInstance would keep running.
        ui.Press(Qt::Key_Escape);
    });
    theApp.InitInstance();
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].caption, "Tarnwick");
    EXPECT_EQ(boxes.Shown()[0].buttons, (std::vector<std::string>{"OK"}));
}

} // namespace
