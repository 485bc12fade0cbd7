// A dialog whose command waits in the platform, as a capture does: the user-interface thread's
// wait pump shows the busy state (Stop, the frame count, fields that take no input), hears the
// stop gestures and lets nothing but the system menu through, and the dialog is as before once
// the command's wait ends.
// The command here is a stand-in for a capture that calls the pump as the platform's waits do.

#include "platform/mfc/Afx.h"
#include "platform/mfc/DialogTemplate.h"
#include "platform/mfc/WindowHandle.h"
#include "platform/win32/WaitPump.h"
#include "tests/uisupport/MessageBoxWatcher.h"
#include "tests/uisupport/ModalRun.h"
#include "tests/uisupport/WindowWatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr UINT kWaitingDialog = 600;
constexpr int kGo = 10;
constexpr int kField = 20;
constexpr int kOffField = 21;
constexpr int kFirstRadio = 30;
constexpr int kSecondRadio = 31;
constexpr UINT kAboutCommand = 0x0010;
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

const AFX_DLGITEM kItems[] = {
    {0, 0, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 10, 10, 50, 14, kGo, AFX_CTLCLASS_BUTTON, "&Go",
     0},
    {0, 0, kChild | BS_PUSHBUTTON | WS_TABSTOP, 70, 10, 50, 14, IDCANCEL, AFX_CTLCLASS_BUTTON,
     "Close", 0},
    {0, 0, kChild | ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 10, 30, 110, 14, kField,
     AFX_CTLCLASS_EDIT, "", 0},
    {0, 0, kChild | ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_DISABLED, 10, 48, 110, 14, kOffField,
     AFX_CTLCLASS_EDIT, "", 0},
    {0, 0, kChild | SS_LEFT | WS_GROUP, 10, 66, 60, 8, -1, AFX_CTLCLASS_STATIC, "Mode", 0},
    {0, 0, kChild | BS_AUTORADIOBUTTON, 10, 78, 60, 10, kFirstRadio, AFX_CTLCLASS_BUTTON, "One", 0},
    {0, 0, kChild | BS_AUTORADIOBUTTON, 10, 90, 60, 10, kSecondRadio, AFX_CTLCLASS_BUTTON, "Two",
     0},
};

const AFX_DLGTEMPLATE kTemplates[] = {
    {kWaitingDialog,
     0x0409,
     FALSE,
     0,
     0,
     WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_SETFONT,
     0,
     0,
     140,
     110,
     nullptr,
     nullptr,
     "Waiting",
     8,
     0,
     FALSE,
     0,
     "MS Sans Serif",
     kItems,
     static_cast<int>(std::size(kItems))},
    {},
};

class CWaitingDlg : public CDialog {
public:
    CWaitingDlg() : CDialog(kWaitingDialog) {}

    std::function<void()> m_command;
    int m_runs = 0;
    int m_programCommands = 0;

protected:
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        GetSystemMenu(FALSE)->AppendMenu(MF_STRING, kAboutCommand, "&About");
        static_cast<CButton*>(GetDlgItem(kFirstRadio))->SetCheck(BST_CHECKED);
        return TRUE;
    }

    void OnGo()
    {
        ++m_runs;
        if (m_command)
            m_command();
    }

    void OnSysCommand(UINT nID, LPARAM lParam)
    {
        if ((nID & 0xFFF0) == kAboutCommand)
            ++m_programCommands;
        else
            CDialog::OnSysCommand(nID, lParam);
    }

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CWaitingDlg, CDialog)
    ON_WM_SYSCOMMAND()
    ON_BN_CLICKED(kGo, OnGo)
END_MESSAGE_MAP()

// Pumps as a capture's wait does, counting frames, until the pump says stop; the number of
// pumps it took, or -1 when no stop came within ten seconds.
int PumpUntilStop()
{
    IWaitPump* pump = GetWaitPump();
    if (pump == nullptr) {
        ADD_FAILURE() << "the user-interface thread has no wait pump";
        return -1;
    }
    for (LONG i = 0; i < 500; ++i) {
        if (pump->Pump(20, i))
            return static_cast<int>(i);
    }
    return -1;
}

// Runs action from inside the first pump of the command, as a user acting during a capture.
void DuringTheWait(CDialog& dlg, std::function<void(DialogDriver&)> action)
{
    QTimer::singleShot(0, [&dlg, action] {
        DialogDriver ui(dlg);
        action(ui);
    });
}

class CommandWaitTest : public testing::Test {
protected:
    void SetUp() override { g_afxDialogTemplates = kTemplates; }
    void TearDown() override { g_afxDialogTemplates = m_templates; }

    const AFX_DLGTEMPLATE* m_templates = g_afxDialogTemplates;
    CWaitingDlg dlg;
    MessageBoxWatcher boxes;
    WindowWatcher windows;
};

TEST_F(CommandWaitTest, WhileTheCommandWaitsTheDialogShowsStopTheCountAndFieldsTakingNoInput)
{
    dlg.m_command = [&] {
        IWaitPump* pump = GetWaitPump();
        ASSERT_NE(pump, nullptr);
        DialogDriver ui(dlg);
        EXPECT_EQ(ui.Text(kGo), "&Go") << "busy before the first wait";
        EXPECT_FALSE(pump->Pump(0, 7));
        EXPECT_EQ(ui.Text(kGo), "Stop");
        EXPECT_EQ(ui.FocusId(), kGo);
        EXPECT_EQ(ui.Window()->windowTitle().toStdString(), "Tarnwick - 7 frames");
        for (int id : {kField, kOffField, kFirstRadio, kSecondRadio})
            EXPECT_FALSE(ui.Control(id)->isEnabled()) << "control " << id;
        EXPECT_TRUE(ui.Control(IDCANCEL)->isEnabled());
        EXPECT_FALSE(pump->Pump(0, -1));
        EXPECT_EQ(ui.Window()->windowTitle().toStdString(), "Tarnwick - 7 frames")
            << "a wait without news changed the count";
        EXPECT_FALSE(pump->Pump(5, 123));
        EXPECT_EQ(ui.Window()->windowTitle().toStdString(), "Tarnwick - 123 frames");
    };
    int result = RunModal(dlg, [&](DialogDriver& ui) {
        ui.SetText(kField, "kept");
        ui.Press(Qt::Key_Return);
        EXPECT_EQ(dlg.m_runs, 1);
        EXPECT_EQ(ui.Text(kGo), "&Go");
        EXPECT_EQ(ui.Window()->windowTitle().toStdString(), "Waiting");
        EXPECT_EQ(ui.Text(kField), "kept");
        EXPECT_EQ(ui.FocusId(), kField) << "the focus did not come back";
        for (int id : {kField, kFirstRadio, kSecondRadio})
            EXPECT_TRUE(ui.Control(id)->isEnabled()) << "control " << id;
        EXPECT_FALSE(ui.Control(kOffField)->isEnabled()) << "a field disabled before was enabled";
        EXPECT_TRUE(ui.Checked(kFirstRadio));
        ui.Press(Qt::Key_Escape);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(boxes.Shown().empty());
}

// While the capture's stream is asked for again, the caption says so after the count, until the
// stream is back or the asking has ended.
TEST_F(CommandWaitTest, WhileTheStreamIsAskedForAgainTheCaptionSaysReconnecting)
{
    dlg.m_command = [&] {
        IWaitPump* pump = GetWaitPump();
        ASSERT_NE(pump, nullptr);
        DialogDriver ui(dlg);
        const struct {
            StreamNotice::Kind kind;
            const char* caption;
        } steps[] = {
            {StreamNotice::Kind::Closed, "Tarnwick - 12 frames, reconnecting"},
            {StreamNotice::Kind::Asking, "Tarnwick - 12 frames, reconnecting"},
            {StreamNotice::Kind::Reconnected, "Tarnwick - 12 frames"},
            {StreamNotice::Kind::Closed, "Tarnwick - 12 frames, reconnecting"},
            {StreamNotice::Kind::GaveUp, "Tarnwick - 12 frames"},
        };
        EXPECT_FALSE(pump->Pump(0, 12));
        for (const auto& step : steps) {
            pump->StreamNoticed({step.kind, 1, "what the stream did"});
            EXPECT_FALSE(pump->Pump(0, -1));
            EXPECT_EQ(ui.Window()->windowTitle().toStdString(), step.caption);
        }
        pump->StreamNoticed({StreamNotice::Kind::Closed, 0, "closed again"});
        EXPECT_FALSE(pump->Pump(0, 13));
        EXPECT_EQ(ui.Window()->windowTitle().toStdString(), "Tarnwick - 13 frames, reconnecting");
    };
    int result = RunModal(dlg, [&](DialogDriver& ui) {
        ui.Press(Qt::Key_Return);
        EXPECT_EQ(ui.Window()->windowTitle().toStdString(), "Waiting");
        ui.Press(Qt::Key_Escape);
    });
    EXPECT_EQ(result, IDCANCEL);
}

struct Gesture {
    const char* name;
    std::function<void(DialogDriver&, WindowWatcher&)> act;
    // Closing the window also ends the dialog once the command has returned.
    bool closes;
};

void PrintTo(const Gesture& gesture, std::ostream* os) { *os << gesture.name; }

class StopGestureTest : public CommandWaitTest, public testing::WithParamInterface<Gesture> {};

TEST_P(StopGestureTest, StopsTheWaitAndOnlyClosingEndsTheDialogAfterTheCommand)
{
    const Gesture& gesture = GetParam();
    int pumps = -2;
    bool endedDuringTheCommand = true;
    dlg.m_command = [&] {
        DuringTheWait(dlg, [&](DialogDriver& ui) { gesture.act(ui, windows); });
        pumps = PumpUntilStop();
        EXPECT_TRUE(GetWaitPump()->Pump(0, -1)) << "the stop did not last until the end";
        endedDuringTheCommand = dlg.m_hWnd->ended || !dlg.IsWindowVisible();
    };
    int result = RunModal(dlg, [&](DialogDriver& ui) {
        ui.Click(kGo);
        bool running = AfxIsWindow(dlg.m_hWnd) && !dlg.m_hWnd->ended;
        EXPECT_EQ(running, !gesture.closes);
        if (running) {
            EXPECT_EQ(ui.Text(kGo), "&Go");
            ui.Press(Qt::Key_Escape);
        }
    });
    EXPECT_GE(pumps, 0) << "no stop came";
    EXPECT_FALSE(endedDuringTheCommand);
    EXPECT_EQ(dlg.m_runs, 1) << "a stop gesture ran the command again";
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(windows.Pending(), 0u);
    EXPECT_TRUE(boxes.Shown().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Gestures, StopGestureTest,
    testing::Values(
        Gesture{"Escape", [](DialogDriver& ui, WindowWatcher&) { ui.Press(Qt::Key_Escape); },
                false},
        Gesture{"StopClicked",
                [](DialogDriver& ui, WindowWatcher&) {
                    ui.Click(kGo, DialogDriver::PastDoubleClickTime());
                },
                false},
        Gesture{"Enter", [](DialogDriver& ui, WindowWatcher&) { ui.Press(Qt::Key_Return); }, false},
        Gesture{"Space", [](DialogDriver& ui, WindowWatcher&) { ui.Press(Qt::Key_Space); }, false},
        Gesture{"CloseButton", [](DialogDriver& ui, WindowWatcher&) { ui.Click(IDCANCEL); }, true},
        Gesture{"TitleBarClose", [](DialogDriver& ui, WindowWatcher&) { ui.CloseFromTitleBar(); },
                true},
        Gesture{"AltF4",
                [](DialogDriver& ui, WindowWatcher&) { ui.Press(Qt::Key_F4, Qt::AltModifier); },
                true},
        Gesture{"SystemMenuClose",
                [](DialogDriver& ui, WindowWatcher& windows) {
                    windows.OnNextPopupMenu(
                        [](QMenu* menu) { DialogDriver::ChooseMenuItem(menu, "&Close\tAlt+F4"); });
                    ui.Press(Qt::Key_Space, Qt::AltModifier);
                },
                true}),
    [](const testing::TestParamInfo<Gesture>& info) { return std::string(info.param.name); });

TEST_F(CommandWaitTest, InputDuringTheWaitReachesNoControlAndStartsNothing)
{
    dlg.m_command = [&] {
        DuringTheWait(dlg, [&](DialogDriver& ui) {
            ui.SetText(kField, "typed");
            ui.Click(kSecondRadio);
            ui.Press(Qt::Key_Down);
            ui.Press(Qt::Key_F1);
            ui.Press(Qt::Key_Escape);
        });
        EXPECT_GE(PumpUntilStop(), 0);
    };
    RunModal(dlg, [&](DialogDriver& ui) {
        ui.Click(kGo);
        EXPECT_EQ(ui.Text(kField), "") << "typing reached the field";
        EXPECT_TRUE(ui.Checked(kFirstRadio));
        EXPECT_FALSE(ui.Checked(kSecondRadio));
        ui.Press(Qt::Key_Escape);
    });
    EXPECT_EQ(dlg.m_runs, 1);
    EXPECT_TRUE(boxes.Shown().empty()) << "the help box came";
}

// The window stays a window during the wait: the system menu's platform items work, and the
// program's own item is greyed out there; a system command that still comes is carried out, not
// dropped.
TEST_F(CommandWaitTest, SystemCommandsDuringTheWaitWorkOrAreGreyedOutAndNoneIsDropped)
{
    std::vector<bool> menuEnabled;
    bool minimised = false;
    bool stoppedByTheCommands = true;
    dlg.m_command = [&] {
        DuringTheWait(dlg, [&](DialogDriver& ui) {
            windows.OnNextPopupMenu([&](QMenu* menu) {
                for (QAction* action : menu->actions()) {
                    if (!action->isSeparator())
                        menuEnabled.push_back(action->isEnabled());
                }
                DialogDriver::ChooseMenuItem(menu, "Mi&nimize");
            });
            ui.Press(Qt::Key_Space, Qt::AltModifier);
            minimised = ui.Window()->isMinimized();
            dlg.SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
            dlg.SendMessage(WM_SYSCOMMAND, kAboutCommand, 0);
        });
        stoppedByTheCommands = false;
        for (LONG i = 0; i < 5; ++i)
            stoppedByTheCommands = GetWaitPump()->Pump(10, i) || stoppedByTheCommands;
        DuringTheWait(dlg, [](DialogDriver& ui) { ui.Press(Qt::Key_Escape); });
        EXPECT_GE(PumpUntilStop(), 0);
    };
    RunModal(dlg, [&](DialogDriver& ui) {
        ui.Click(kGo);
        EXPECT_FALSE(ui.Window()->isMinimized());
        ui.Press(Qt::Key_Escape);
    });
    // Restore, Move, Size, Minimize, Maximize, Close and then the program's own item, greyed.
    EXPECT_EQ(menuEnabled, (std::vector<bool>{false, true, false, true, false, true, false}));
    EXPECT_TRUE(minimised) << "Minimize from the system menu did nothing";
    EXPECT_EQ(dlg.m_programCommands, 1) << "the program's own system command was dropped";
    EXPECT_FALSE(stoppedByTheCommands);
    EXPECT_EQ(dlg.m_runs, 1);
}

// A box that the command opens after a wait is about what the wait gave, so the dialog is itself
// again while it is up; a wait after it is busy again and still hears the stop.
TEST_F(CommandWaitTest, ABoxAfterAWaitSeesTheDialogAsItWasAndTheNextWaitIsBusyAgain)
{
    struct Seen {
        std::string button;
        bool fieldEnabled;
    };
    std::vector<Seen> whileUp;
    boxes.BeforeAnswer([&](QMessageBox*) {
        DialogDriver ui(dlg);
        whileUp.push_back({ui.Text(kGo), ui.Control(kField)->isEnabled()});
    });
    dlg.m_command = [&] {
        EXPECT_FALSE(GetWaitPump()->Pump(0, 3));
        EXPECT_EQ(AfxMessageBox("Could not render grabber output pin\r\n"), IDOK);
        DialogDriver ui(dlg);
        EXPECT_EQ(ui.Text(kGo), "&Go");
        DuringTheWait(dlg, [](DialogDriver& ui) { ui.Press(Qt::Key_Escape); });
        EXPECT_GE(PumpUntilStop(), 0);
        EXPECT_EQ(ui.Text(kGo), "Stop");
        EXPECT_EQ(AfxMessageBox("Image capture failed"), IDOK);
    };
    RunModal(dlg, [&](DialogDriver& ui) {
        ui.Click(kGo);
        ui.Press(Qt::Key_Escape);
    });
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"Could not render grabber output pin\r\n",
                                                       "Image capture failed"}));
    ASSERT_EQ(boxes.Shown().size(), 2u);
    ASSERT_EQ(whileUp.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(boxes.Shown()[i].ownerCaption, "Waiting") << "box " << i;
        EXPECT_EQ(whileUp[i].button, "&Go") << "box " << i;
        EXPECT_TRUE(whileUp[i].fieldEnabled) << "box " << i;
    }
}

// Once the wait for the run has returned its end, the command's later waits (the pause before
// its outcome) find the dialog as it was: its fields and radio buttons take input, while the
// command's button, Enter, Escape and F1 change nothing and stop nothing. Another run's wait is
// busy again.
TEST_F(CommandWaitTest, AfterTheRunsWaitTheDialogTakesInputAndOnlyAnotherRunIsBusy)
{
    struct Seen {
        std::string button;
        std::string caption;
        bool fieldEnabled = false;
        bool radioEnabled = false;
    };
    Seen afterTheRun;
    bool stoppedInThePause = true;
    std::string busyAgain;
    bool stoppedAgain = false;
    dlg.m_command = [&] {
        IWaitPump* pump = GetWaitPump();
        EXPECT_FALSE(pump->Pump(0, 4));
        pump->RunWaitEnded();
        DialogDriver ui(dlg);
        afterTheRun = {ui.Text(kGo), ui.Window()->windowTitle().toStdString(),
                       ui.Control(kField)->isEnabled(), ui.Control(kSecondRadio)->isEnabled()};
        DuringTheWait(dlg, [](DialogDriver& ui) {
            ui.SetText(kField, "typed");
            ui.Click(kSecondRadio);
            ui.Click(kGo, DialogDriver::PastDoubleClickTime());
            ui.Press(Qt::Key_Escape);
            ui.Press(Qt::Key_F1);
            ui.Click(kField);
            ui.Press(Qt::Key_Return);
        });
        stoppedInThePause = false;
        for (int i = 0; i < 5; ++i)
            stoppedInThePause = pump->Pump(10, -1) || stoppedInThePause;
        EXPECT_FALSE(pump->Pump(0, 0));
        busyAgain = ui.Text(kGo);
        DuringTheWait(dlg, [](DialogDriver& ui) { ui.Press(Qt::Key_Escape); });
        stoppedAgain = PumpUntilStop() >= 0;
    };
    RunModal(dlg, [&](DialogDriver& ui) {
        ui.Click(kGo);
        EXPECT_EQ(ui.Text(kField), "typed");
        EXPECT_TRUE(ui.Checked(kSecondRadio));
        ui.Press(Qt::Key_Escape);
    });
    EXPECT_EQ(afterTheRun.button, "&Go");
    EXPECT_EQ(afterTheRun.caption, "Waiting");
    EXPECT_TRUE(afterTheRun.fieldEnabled);
    EXPECT_TRUE(afterTheRun.radioEnabled);
    EXPECT_FALSE(stoppedInThePause);
    EXPECT_EQ(dlg.m_runs, 1) << "the command ran inside itself";
    EXPECT_TRUE(boxes.Shown().empty()) << "the help box came";
    EXPECT_EQ(busyAgain, "Stop");
    EXPECT_TRUE(stoppedAgain);
}

// A double click on the button starts the command once, and its second click is no Stop; nor is
// the repeat of a key held down from starting it.
TEST_F(CommandWaitTest, WhatIsLeftOfTheGestureThatStartedTheCommandDoesNotStopIt)
{
    bool stoppedEarly = true;
    dlg.m_command = [&] {
        DuringTheWait(dlg, [](DialogDriver& ui) {
            ui.Click(kGo);
            QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
            QCoreApplication::sendEvent(ui.Window()->focusWidget(), &held);
        });
        stoppedEarly = false;
        for (LONG i = 0; i < 5; ++i)
            stoppedEarly = GetWaitPump()->Pump(10, i) || stoppedEarly;
        DuringTheWait(dlg, [](DialogDriver& ui) { ui.Press(Qt::Key_Escape); });
        EXPECT_GE(PumpUntilStop(), 0);
    };
    RunModal(dlg, [&](DialogDriver& ui) {
        ui.Click(kGo);
        ui.Press(Qt::Key_Escape);
    });
    EXPECT_FALSE(stoppedEarly);
    EXPECT_EQ(dlg.m_runs, 1);
}

// A wait that no command of a dialog started (a pause in a modeless moment) keeps windows alive
// but changes nothing and never asks to stop.
TEST_F(CommandWaitTest, AWaitOutsideACommandRunsTimersAndNeverStops)
{
    RunModal(dlg, [&](DialogDriver& ui) {
        bool fired = false;
        QTimer::singleShot(0, [&] { fired = true; });
        EXPECT_FALSE(GetWaitPump()->Pump(50, 9));
        EXPECT_TRUE(fired);
        EXPECT_EQ(ui.Window()->windowTitle().toStdString(), "Waiting");
        EXPECT_EQ(ui.Text(kGo), "&Go");
        EXPECT_TRUE(ui.Control(kField)->isEnabled());
        ui.Press(Qt::Key_Escape);
    });
}

// After a stopped command, the next one starts afresh: not busy until it waits, not stopped.
TEST_F(CommandWaitTest, TheNextCommandAfterAStoppedOneStartsAfresh)
{
    std::vector<int> pumps;
    dlg.m_command = [&] {
        DuringTheWait(dlg, [&](DialogDriver& ui) {
            if (pumps.empty()) {
                ui.Press(Qt::Key_Escape);
            } else {
                ui.Click(kGo, DialogDriver::PastDoubleClickTime());
            }
        });
        pumps.push_back(PumpUntilStop());
    };
    RunModal(dlg, [&](DialogDriver& ui) {
        ui.Click(kGo);
        ui.Click(kGo);
        ui.Press(Qt::Key_Escape);
    });
    ASSERT_EQ(pumps.size(), 2u);
    EXPECT_GE(pumps[0], 0);
    EXPECT_GE(pumps[1], 0);
    EXPECT_EQ(dlg.m_runs, 2);
}

} // namespace
