// A capture in the real dialog, over the real media graph, from a file: while the capture waits,
// the dialog is busy (Stop, the frame count in the caption, fields and radio buttons that take no
// input, the About item waiting) and hears the stop gestures; from the end of the run's wait on
// (through the procedure's pause) it is as before, and closing the window during the capture
// ends the dialog once the outcome box is answered.

#include "app/TarnwickDlg.h"
#include "platform/mfc/WindowHandle.h"
#include "tests/support/AsfFixture.h"
#include "tests/support/MmshReplayServer.h"
#include "tests/support/TempDir.h"
#include "tests/uisupport/MessageBoxWatcher.h"
#include "tests/uisupport/ModalRun.h"
#include "tests/uisupport/WindowWatcher.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMenu>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// What the user sees of the dialog at one moment.
struct Look {
    std::string button;
    std::string caption;
    std::vector<bool> inputsEnabled;
    bool closeEnabled = false;
};

Look LookOf(DialogDriver& ui)
{
    Look look;
    look.button = ui.Text(IDC_CAPTURE_PIC);
    look.caption = ui.Window()->windowTitle().toStdString();
    for (int id : {IDC_EDIT_URL, IDC_EDIT_SAVETO, IDC_RADIO_CALLBACK, IDC_RADIO_BUFFER})
        look.inputsEnabled.push_back(ui.Control(id)->isEnabled());
    look.closeEnabled = ui.Control(IDCANCEL)->isEnabled();
    return look;
}

// The count in a busy caption, or -1 when the caption is not one.
int CountIn(const std::string& caption)
{
    static const QRegularExpression busy(QStringLiteral("^Tarnwick - (\\d+) frames$"));
    QRegularExpressionMatch match = busy.match(QString::fromStdString(caption));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

class CaptureWaitTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(MakeAsfFile(m_clip, ClipShape{"wmv2", 176, 144, 8, 25, false}, &error))
            << error;
        std::filesystem::create_directory(m_dir.File("frames"));
    }

    // The clip as a live stream that gives all its pictures and then holds the connection open:
    // a capture of it waits until stopped (or the source's stall time-out), where a capture of
    // the file has ended before a user could act.
    std::string LiveStream()
    {
        m_live = std::make_unique<MmshReplayServer>(m_clip, MmshReplayServer::Ending::GoSilent);
        EXPECT_GT(m_live->Port(), 0);
        return m_live->Address("mmsh");
    }

    // Once the capture waits and has received a frame (or has waited 300 ms without news of
    // one), runs action from inside the wait, as a user acting during the capture.
    void WhenTheCaptureWaits(std::function<void(DialogDriver&)> action)
    {
        m_poll.setInterval(10);
        m_poll.callOnTimeout([this, action] {
            QWidget* window = AfxWidgetFromHandle(dlg.m_hWnd);
            int count = window ? CountIn(window->windowTitle().toStdString()) : -1;
            if (count < 0)
                return;
            if (!m_waiting.isValid())
                m_waiting.start();
            if (count == 0 && m_waiting.elapsed() < 300)
                return;
            m_poll.stop();
            m_poll.disconnect();
            DialogDriver ui(dlg);
            action(ui);
        });
        m_poll.start();
    }

    // Samples the caption every 10 ms from the start; once it has been busy and is busy no more
    // (the run's wait has ended, the pause begins), runs action from inside the pause.
    void WhenThePauseBegins(std::function<void(DialogDriver&)> action)
    {
        m_poll.setInterval(10);
        m_poll.callOnTimeout([this, action] {
            QWidget* window = AfxWidgetFromHandle(dlg.m_hWnd);
            if (window == nullptr)
                return;
            if (CountIn(window->windowTitle().toStdString()) >= 0) {
                m_lastBusyMs = m_clock.elapsed();
                return;
            }
            if (m_lastBusyMs < 0)
                return;
            m_poll.stop();
            m_poll.disconnect();
            DialogDriver ui(dlg);
            action(ui);
        });
        m_clock.start();
        m_poll.start();
    }

    std::vector<std::string> Frames() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.File("frames")))
            names.push_back(entry.path().filename().string());
        return names;
    }

    TempDir m_dir;
    const std::string m_clip = m_dir.File("clip.asf");
    CTarnwickDlg dlg;
    MessageBoxWatcher boxes;
    WindowWatcher windows;
    std::unique_ptr<MmshReplayServer> m_live;
    QTimer m_poll;
    QElapsedTimer m_waiting;
    QElapsedTimer m_clock;
    // When the caption was last seen busy, on m_clock; -1 before.
    qint64 m_lastBusyMs = -1;
};

TEST_F(CaptureWaitTest, TheDialogIsBusyWhileTheCaptureWaitsAndAsBeforeAfterIt)
{
    Look during;
    std::vector<std::string> menu;
    std::vector<bool> menuEnabled;
    WhenTheCaptureWaits([&](DialogDriver& ui) {
        during = LookOf(ui);
        windows.OnNextPopupMenu([&](QMenu* popup) {
            for (QAction* action : popup->actions()) {
                if (!action->isSeparator()) {
                    menu.push_back(action->text().toStdString());
                    menuEnabled.push_back(action->isEnabled());
                }
            }
            popup->close();
        });
        ui.Press(Qt::Key_Space, Qt::AltModifier);
        ui.Press(Qt::Key_Escape);
    });
    Look after;
    int result = RunModal(dlg, [&](DialogDriver& ui) {
        ui.SetText(IDC_EDIT_URL, LiveStream());
        ui.SetText(IDC_EDIT_SAVETO, m_dir.File("frames/f%03d.bmp"));
        ui.Click(IDC_CAPTURE_PIC);
        after = LookOf(ui);
        ui.Press(Qt::Key_Escape);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(during.button, "Stop");
    EXPECT_GE(CountIn(during.caption), 0) << during.caption;
    EXPECT_EQ(during.inputsEnabled, (std::vector<bool>{false, false, false, false}));
    EXPECT_TRUE(during.closeEnabled);
    ASSERT_EQ(menu.size(), 7u);
    EXPECT_EQ(menu.back(), "&About Tarnwick...");
    EXPECT_FALSE(menuEnabled.back()) << "the About box could open inside the capture";
    EXPECT_TRUE(menuEnabled[5]) << "Close was not offered";

    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"Image saved successfully"}));
    EXPECT_FALSE(Frames().empty()) << "the stopped capture kept no frame";
    EXPECT_EQ(after.button, "Capture Pic");
    EXPECT_EQ(after.caption, "Tarnwick");
    EXPECT_EQ(after.inputsEnabled, (std::vector<bool>{true, true, true, true}));
}

TEST_F(CaptureWaitTest, ASecondCaptureAfterAStoppedOneRunsToTheEnd)
{
    WhenTheCaptureWaits(
        [](DialogDriver& ui) { ui.Click(IDC_CAPTURE_PIC, DialogDriver::PastDoubleClickTime()); });
    RunModal(dlg, [&](DialogDriver& ui) {
        ui.SetText(IDC_EDIT_URL, LiveStream());
        ui.SetText(IDC_EDIT_SAVETO, m_dir.File("frames/f%03d.bmp"));
        ui.Click(IDC_CAPTURE_PIC);
        std::filesystem::remove_all(m_dir.File("frames"));
        std::filesystem::create_directory(m_dir.File("frames"));
        ui.SetText(IDC_EDIT_URL, m_clip);
        ui.Click(IDC_CAPTURE_PIC);
        ui.Press(Qt::Key_Escape);
    });
    EXPECT_EQ(boxes.Texts(),
              (std::vector<std::string>{"Image saved successfully", "Image saved successfully"}));
    EXPECT_EQ(Frames().size(), 8u) << "the second capture was stopped too";
}

// The run's wait has ended and the procedure pauses before its outcome: the dialog is itself
// again for the whole pause, which keeps its length; the fields take typing, while its button and
// Escape change nothing. The next capture is busy again.
TEST_F(CaptureWaitTest, FromTheRunsEndThroughThePauseTheDialogIsItselfAndItsGesturesChangeNothing)
{
    Look inThePause;
    qint64 pauseSeenMs = -1;
    qint64 boxMs = -1;
    WhenThePauseBegins([&](DialogDriver& ui) {
        pauseSeenMs = m_clock.elapsed();
        inThePause = LookOf(ui);
        ui.SetText(IDC_EDIT_SAVETO, m_dir.File("typed.bmp"));
        ui.Press(Qt::Key_Escape);
        ui.Click(IDC_CAPTURE_PIC, DialogDriver::PastDoubleClickTime());
        ui.Press(Qt::Key_Return);
    });
    boxes.BeforeAnswer([&](QMessageBox*) {
        if (boxMs < 0)
            boxMs = m_clock.elapsed();
    });
    Look second;
    RunModal(dlg, [&](DialogDriver& ui) {
        ui.SetText(IDC_EDIT_URL, m_clip);
        ui.SetText(IDC_EDIT_SAVETO, m_dir.File("frames/f%03d.bmp"));
        ui.Click(IDC_CAPTURE_PIC);
        EXPECT_TRUE(AfxIsWindow(dlg.m_hWnd) && !dlg.m_hWnd->ended) << "a gesture closed it";
        EXPECT_EQ(ui.Text(IDC_EDIT_SAVETO), m_dir.File("typed.bmp"));
        ui.SetText(IDC_EDIT_URL, LiveStream());
        WhenTheCaptureWaits([&](DialogDriver& ui) {
            second = LookOf(ui);
            ui.Press(Qt::Key_Escape);
        });
        ui.Click(IDC_CAPTURE_PIC, DialogDriver::PastDoubleClickTime());
        ui.Press(Qt::Key_Escape);
    });
    ASSERT_GE(pauseSeenMs, 0) << "the dialog was busy until its outcome box";
    EXPECT_EQ(inThePause.button, "Capture Pic");
    EXPECT_EQ(inThePause.caption, "Tarnwick");
    EXPECT_EQ(inThePause.inputsEnabled, (std::vector<bool>{true, true, true, true}));
    // The last busy look came before the run's wait ended, the box after the whole pause.
    EXPECT_GE(boxMs - m_lastBusyMs, 990) << "busy into the pause, or the pause cut short";
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>(2, "Image saved successfully"))
        << "a gesture in the pause started a capture";
    EXPECT_EQ(Frames().size(), 8u);
    EXPECT_TRUE(std::filesystem::exists(m_dir.File("typed.bmp")));
    EXPECT_EQ(second.button, "Stop") << "the next capture was not busy";
}

struct CloseMoment {
    const char* name;
    bool inThePause;
};

void PrintTo(const CloseMoment& moment, std::ostream* os) { *os << moment.name; }

class ClosingDuringACaptureTest : public CaptureWaitTest,
                                  public testing::WithParamInterface<CloseMoment> {};

TEST_P(ClosingDuringACaptureTest, EndsTheDialogAfterTheOutcomeBox)
{
    bool boxWhileOpen = false;
    boxes.BeforeAnswer(
        [&](QMessageBox*) { boxWhileOpen = AfxIsWindow(dlg.m_hWnd) && !dlg.m_hWnd->ended; });
    bool closedBeforeTheBox = false;
    auto close = [&](DialogDriver& ui) {
        closedBeforeTheBox = boxes.Shown().empty();
        ui.CloseFromTitleBar();
    };
    if (GetParam().inThePause)
        WhenThePauseBegins(close);
    else
        WhenTheCaptureWaits(close);
    int result = RunModal(dlg, [&](DialogDriver& ui) {
        ui.SetText(IDC_EDIT_URL, GetParam().inThePause ? m_clip : LiveStream());
        ui.SetText(IDC_EDIT_SAVETO, m_dir.File("frames/f%03d.bmp"));
        ui.Click(IDC_CAPTURE_PIC);
        EXPECT_TRUE(!AfxIsWindow(dlg.m_hWnd) || dlg.m_hWnd->ended) << "the dialog stayed";
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"Image saved successfully"}));
    EXPECT_TRUE(closedBeforeTheBox);
    EXPECT_TRUE(boxWhileOpen) << "the dialog ended before its outcome box";
}

INSTANTIATE_TEST_SUITE_P(Moments, ClosingDuringACaptureTest,
                         testing::Values(CloseMoment{"WhileItWaits", false},
                                         CloseMoment{"InThePause", true}),
                         [](const testing::TestParamInfo<CloseMoment>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
