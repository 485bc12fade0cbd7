// The application object: its name, version, start-up and help command.

#include "app/Tarnwick.h"
#include "tests/uisupport/DialogDriver.h"
#include "tests/uisupport/MessageBoxWatcher.h"
#include "tests/uisupport/WindowWatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <string>

namespace {

TEST(AppTest, IsTheOneApplicationNamedAfterTheProgramFileWithTheRecordsVersion)
{
    EXPECT_EQ(AfxGetApp(), &theApp);
    EXPECT_STREQ(theApp.m_pszAppName, "Tarnwick");
    EXPECT_EQ(QCoreApplication::applicationVersion().toStdString(), "1.0.0.1");
}

TEST(AppTest, InitInstanceRunsTheCaptureDialogAsMainWindowAndReturnsFalse)
{
    WindowWatcher windows;
    bool mainWindowWasTheDialog = false;
    windows.OnNextWindow("Tarnwick", [&](QWidget* window) {
        CWnd* main = AfxGetMainWnd();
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
        ui.Press(Qt::Key_Escape);
    });
    theApp.InitInstance();
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].caption, "Tarnwick");
    EXPECT_EQ(boxes.Shown()[0].buttons, (std::vector<std::string>{"OK"}));
}

} // namespace
