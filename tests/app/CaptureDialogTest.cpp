// The capture dialog as a user meets it: real widgets on Qt's offscreen platform, real key and
// mouse events.

#include "app/AboutDlg.h"
#include "app/TarnwickDlg.h"
#include "platform/mfc/Icon.h"
#include "platform/mfc/StringTable.h"
#include "platform/mfc/WindowHandle.h"
#include "tests/uisupport/MessageBoxWatcher.h"
#include "tests/uisupport/ModalRun.h"
#include "tests/uisupport/WindowWatcher.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QWidget>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Runs the capture dialog and the About box modally and drives them from a callback given to
// RunModal. The callback acts through DialogDriver, reads the state back and has to end the
// dialog, usually with Escape, before the test can go on. Message boxes, further windows and popup
// menus are handled by the two watchers in the fixture: a test queues its callback before the
// action that opens the window, and a Pending() of zero afterwards shows that it ran. The
// parameterised suites repeat one test over several gestures.
class CaptureDialogTest : public testing::Test {
protected:
    CTarnwickDlg dlg;
    MessageBoxWatcher boxes;
    WindowWatcher windows;
};

TEST_F(CaptureDialogTest, StartsWithItsDefaultsAndTheFocusOnCapturePic)
{
    int result = RunModal(dlg, [&](DialogDriver& ui) {
        EXPECT_EQ(ui.Window()->windowTitle().toStdString(), "Tarnwick");
        EXPECT_EQ(ui.Text(IDC_EDIT_URL), "");
        EXPECT_EQ(ui.Text(IDC_EDIT_SAVETO), "Test.bmp");
        EXPECT_TRUE(ui.Checked(IDC_RADIO_CALLBACK));
        EXPECT_FALSE(ui.Checked(IDC_RADIO_BUFFER));
        EXPECT_EQ(ui.FocusId(), IDC_CAPTURE_PIC);
        ui.Press(Qt::Key_Escape);
    });
    EXPECT_EQ(result, IDCANCEL);
    // The member stays FALSE although the callback button was checked on screen: showing and
    // cancelling the dialog does not carry the button's state into it.
    EXPECT_EQ(dlg.m_bUseCallback, FALSE);
    EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(CaptureDialogTest, IsAFixedSizeWindowOfItsOwnThatCanBeMinimisedButNotMaximised)
{
    RunModal(dlg, [&](DialogDriver& ui) {
        QWidget* window = ui.Window();
        EXPECT_EQ(window->windowType(), Qt::Window) << "no taskbar entry of its own";
        EXPECT_EQ(window->parentWidget(), nullptr);
        // Equal minimum and maximum sizes are what makes a Qt window impossible to resize.
        EXPECT_EQ(window->minimumSize(), window->maximumSize());
        EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
        EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);

        // This is queued before the command is sent, because the About box opens and has to be
        // dismissed while SendMessage is still running.
        windows.OnNextWindow("About Tarnwick", [&](QWidget* about) {
            EXPECT_EQ(about->windowType(), Qt::Dialog);
            EXPECT_EQ(about->parentWidget(), window) << "not owned by the main window";
            EXPECT_FALSE(about->windowFlags() & Qt::WindowMinimizeButtonHint);
            DialogDriver(about).Press(Qt::Key_Escape);
        });
        dlg.SendMessage(WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
        ui.Press(Qt::Key_Escape);
    });
    EXPECT_EQ(windows.Pending(), 0u);
}

// What the capture command relies on: the bound wrappers are the controls' own objects, a
// button found by number really is a CButton, and texts come back whole as UTF-8.
TEST_F(CaptureDialogTest, ControlsReadBackAsTheCaptureCommandReadsThem)
{
    RunModal(dlg, [&](DialogDriver& ui) {
        EXPECT_EQ(dlg.GetDlgItem(IDC_EDIT_URL), &dlg.m_editURL);
        EXPECT_EQ(dlg.GetDlgItem(IDC_EDIT_SAVETO), &dlg.m_editSaveTo);
        auto* callback = dynamic_cast<CButton*>(dlg.GetDlgItem(IDC_RADIO_CALLBACK));
        ASSERT_NE(callback, nullptr);
        EXPECT_EQ(callback->GetCheck(), BST_CHECKED);

        // The outer spaces show that nothing is trimmed, and the two bytes C3 A9 that the text
        // stays UTF-8. The space after A9 also ends the hex escape; a following letter from a to f
        // would be read as part of it.
        ui.SetText(IDC_EDIT_URL, "  mms://host:8080/caf\xC3\xA9 ");
        ui.Click(IDC_RADIO_BUFFER);
        CString url;
        dlg.m_editURL.GetWindowText(url);
        EXPECT_EQ(url.Str(), "  mms://host:8080/caf\xC3\xA9 ");
        // The pointer was fetched before the click, so this shows that the wrapper reads the live
        // control and not a state saved at lookup.
        EXPECT_EQ(callback->GetCheck(), BST_UNCHECKED);

        ui.SetText(IDC_EDIT_SAVETO, "");
        // The text set here must be gone afterwards, which tells a read of an empty field from a
        // read that left the string untouched.
        CString saveTo = "not read";
        dlg.m_editSaveTo.GetWindowText(saveTo);
        EXPECT_TRUE(saveTo.IsEmpty());
        ui.Press(Qt::Key_Escape);
    });
}

TEST_F(CaptureDialogTest, TabWalksTheFourTabStopsAndNeverARadioButton)
{
    RunModal(dlg, [&](DialogDriver& ui) {
        std::vector<int> forward;
        // The focus starts on the capture button, so four presses visit the four stops and the
        // fifth shows the wrap: it lands on the close button again.
        for (int i = 0; i < 5; ++i) {
            ui.Press(Qt::Key_Tab);
            forward.push_back(ui.FocusId());
        }
        EXPECT_EQ(forward, (std::vector<int>{IDCANCEL, IDC_EDIT_URL, IDC_EDIT_SAVETO,
                                             IDC_CAPTURE_PIC, IDCANCEL}));
        std::vector<int> backward;
        // The forward walk ended on the close button; four steps back pass the other three stops
        // and return to it.
        for (int i = 0; i < 4; ++i) {
            ui.Press(Qt::Key_Tab, Qt::ShiftModifier);
            backward.push_back(ui.FocusId());
        }
        EXPECT_EQ(backward,
                  (std::vector<int>{IDC_CAPTURE_PIC, IDC_EDIT_SAVETO, IDC_EDIT_URL, IDCANCEL}));
        // From a radio button that a click focused, Tab goes on to the next tab stop.
        ui.Click(IDC_RADIO_BUFFER);
        ui.Press(Qt::Key_Tab);
        EXPECT_EQ(ui.FocusId(), IDC_CAPTURE_PIC);
        ui.Press(Qt::Key_Escape);
    });
}

// What a screen reader says for the two fields and the window.
TEST_F(CaptureDialogTest, TheFieldsAreNamedAndLabelledByTheTextsBesideThemInADialog)
{
    RunModal(dlg, [&](DialogDriver& ui) {
        EXPECT_EQ(QAccessible::queryAccessibleInterface(ui.Window())->role(), QAccessible::Dialog);
        for (auto [id, label] :
             {std::pair{IDC_EDIT_URL, "Streaming url"}, std::pair{IDC_EDIT_SAVETO, "Save To"}}) {
            // The name alone could be set without any label, so the relation is checked as well:
            // it must lead to one static text with the same words.
            QAccessibleInterface* field = QAccessible::queryAccessibleInterface(ui.Control(id));
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(field->text(QAccessible::Name).toStdString(), label);
            auto labels = field->relations(QAccessible::Label);
            ASSERT_EQ(labels.size(), 1) << label;
            EXPECT_EQ(labels[0].first->role(), QAccessible::StaticText);
            EXPECT_EQ(labels[0].first->text(QAccessible::Name).toStdString(), label);
        }
        ui.Press(Qt::Key_Escape);
    });
}

TEST_F(CaptureDialogTest, ChoosingEitherRadioButtonUnchecksTheOther)
{
    RunModal(dlg, [&](DialogDriver& ui) {
        ui.Click(IDC_RADIO_BUFFER);
        EXPECT_TRUE(ui.Checked(IDC_RADIO_BUFFER));
        EXPECT_FALSE(ui.Checked(IDC_RADIO_CALLBACK));
        ui.Click(IDC_RADIO_BUFFER);
        // Clicking a checked radio button again must not toggle it as a check box would, or the
        // group would be left with no choice.
        EXPECT_TRUE(ui.Checked(IDC_RADIO_BUFFER)) << "a second click unchecked it";
        ui.Click(IDC_RADIO_CALLBACK);
        EXPECT_TRUE(ui.Checked(IDC_RADIO_CALLBACK));
        EXPECT_FALSE(ui.Checked(IDC_RADIO_BUFFER));
        // The arrow keys move within the group and choose the button they reach.
        ui.Press(Qt::Key_Down);
        EXPECT_EQ(ui.FocusId(), IDC_RADIO_BUFFER);
        EXPECT_TRUE(ui.Checked(IDC_RADIO_BUFFER));
        EXPECT_FALSE(ui.Checked(IDC_RADIO_CALLBACK));
        ui.Press(Qt::Key_Escape);
    });
    EXPECT_TRUE(boxes.Shown().empty());
}

// With an empty address the command answers with its box: the sign that "Capture Pic" was
// pressed.
TEST_F(CaptureDialogTest, EnterInEitherFieldPressesCapturePic)
{
    for (int field : {IDC_EDIT_URL, IDC_EDIT_SAVETO}) {
        // Qt reports the main Enter key as Key_Return and the one on the keypad as Key_Enter, so
        // both have to work.
        for (Qt::Key enter : {Qt::Key_Return, Qt::Key_Enter}) {
            SCOPED_TRACE(testing::Message() << "field " << field << ", key " << enter);
            // The same dialog object is run four times and the watcher keeps what it has seen, so
            // the list is emptied for each round.
            boxes.Clear();
            int result = RunModal(dlg, [&](DialogDriver& ui) {
                ui.Click(field);
                ui.Press(enter);
                EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"Please enter streaming URL"}));
                // The button is pressed on the field's behalf and does not take the focus, so the
                // user can go on typing after the box.
                EXPECT_EQ(ui.FocusId(), field);
                ui.Press(Qt::Key_Escape);
            });
            EXPECT_EQ(result, IDCANCEL);
        }
    }
}

TEST_F(CaptureDialogTest, EnterOnTheFocusedCloseButtonPressesClose)
{
    int result = RunModal(dlg, [&](DialogDriver& ui) {
        ui.Press(Qt::Key_Tab);
        // The test stops here if the focus is elsewhere, since Enter would then press "Capture
        // Pic" and the result would say nothing about the close button.
        ASSERT_EQ(ui.FocusId(), IDCANCEL);
        ui.Press(Qt::Key_Return);
    });
    EXPECT_EQ(result, IDCANCEL);
    // With the address empty, a press of "Capture Pic" would have shown its box; none means that
    // Enter went to the focused button alone.
    EXPECT_TRUE(boxes.Shown().empty());
}

// One way to end the dialog. The act gets the window watcher too, because the way through the
// system menu has to queue a menu callback before it presses a key.
struct Ending {
    const char* name;
    std::function<void(DialogDriver&, WindowWatcher&)> act;
};

// GoogleTest finds this overload by the argument's type and prints the name in its messages in
// place of the raw bytes of the struct.
void PrintTo(const Ending& ending, std::ostream* os) { *os << ending.name; }

class CaptureDialogEndingTest : public CaptureDialogTest,
                                public testing::WithParamInterface<Ending> {};

TEST_P(CaptureDialogEndingTest, EndsTheModalRunWithIdCancel)
{
    int result = RunModal(dlg, [&](DialogDriver& ui) { GetParam().act(ui, windows); });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(windows.Pending(), 0u);
    EXPECT_TRUE(boxes.Shown().empty());
}

// The names double as test name suffixes, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Ways, CaptureDialogEndingTest,
    testing::Values(
        Ending{"Escape", [](DialogDriver& ui, WindowWatcher&) { ui.Press(Qt::Key_Escape); }},
        Ending{"CloseButton", [](DialogDriver& ui, WindowWatcher&) { ui.Click(IDCANCEL); }},
        Ending{"TitleBarClose", [](DialogDriver& ui, WindowWatcher&) { ui.CloseFromTitleBar(); }},
        Ending{"AltF4",
               [](DialogDriver& ui, WindowWatcher&) { ui.Press(Qt::Key_F4, Qt::AltModifier); }},
        Ending{"SystemMenuClose",
               [](DialogDriver& ui, WindowWatcher& windows) {
                   // The menu callback has to be in place before Alt+Space opens the menu; it
                   // picks the item by its full text, including the tab and the shortcut.
                   windows.OnNextPopupMenu(
                       [](QMenu* menu) { DialogDriver::ChooseMenuItem(menu, "&Close\tAlt+F4"); });
                   ui.Press(Qt::Key_Space, Qt::AltModifier);
               }}),
    [](const testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

// Separators become "-", so one list comparison covers the texts, their order and the grouping.
std::vector<std::string> MenuTexts(QMenu* menu)
{
    std::vector<std::string> texts;
    for (QAction* action : menu->actions())
        texts.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    return texts;
}

struct MenuOpening {
    const char* name;
    std::function<void(DialogDriver&)> open;
};

void PrintTo(const MenuOpening& opening, std::ostream* os) { *os << opening.name; }

class SystemMenuTest : public CaptureDialogTest, public testing::WithParamInterface<MenuOpening> {};

TEST_P(SystemMenuTest, ShowsThePlatformItemsThenTheAboutItemWhichOpensTheAboutBox)
{
    // Filled inside the menu callback, while the menu exists, and compared after the run.
    std::vector<std::string> items;
    std::vector<bool> enabled;
    // The texts and states are copied before the About item is chosen, since the choice closes the
    // menu.
    windows.OnNextPopupMenu([&](QMenu* menu) {
        items = MenuTexts(menu);
        for (QAction* action : menu->actions())
            enabled.push_back(action->isEnabled());
        DialogDriver::ChooseMenuItem(menu, "&About Tarnwick...");
    });
    // Queued together with the menu callback: choosing the item opens the About box, which must
    // find its own callback waiting.
    windows.OnNextWindow("About Tarnwick", [](QWidget* about) { DialogDriver(about).Click(IDOK); });

    int result = RunModal(dlg, [&](DialogDriver& ui) {
        GetParam().open(ui);
        // Checked before Escape: by the time the gesture returns, both the menu and the About box
        // have come and been answered.
        EXPECT_EQ(windows.Pending(), 0u);
        ui.Press(Qt::Key_Escape);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(items,
              (std::vector<std::string>{"&Restore", "&Move", "&Size", "Mi&nimize", "Ma&ximize", "-",
                                        "&Close\tAlt+F4", "-", "&About Tarnwick..."}));
    // The window can be moved, minimised and closed, but neither resized nor maximised.
    EXPECT_EQ(enabled,
              (std::vector<bool>{false, true, false, true, false, true, true, true, true}));
}

INSTANTIATE_TEST_SUITE_P(
    Openings, SystemMenuTest,
    testing::Values(
        MenuOpening{"AltSpace", [](DialogDriver& ui) { ui.Press(Qt::Key_Space, Qt::AltModifier); }},
        MenuOpening{"MenuKey", [](DialogDriver& ui) { ui.Press(Qt::Key_Menu); }},
        MenuOpening{"ShiftF10", [](DialogDriver& ui) { ui.Press(Qt::Key_F10, Qt::ShiftModifier); }},
        MenuOpening{"RightClick", [](DialogDriver& ui) { ui.RightClick(QPoint(5, 5)); }}),
    [](const testing::TestParamInfo<MenuOpening>& info) { return std::string(info.param.name); });

TEST_F(CaptureDialogTest, SystemCommandsSixteenToThirtyOneOpenTheAboutBoxAndNoOthers)
{
    RunModal(dlg, [&](DialogDriver& ui) {
        // These sixteen values differ only in their low four bits, which do not count: 0x0013
        // opens the box as 0x0010 does. Higher bits do count, so 0x0110 below opens nothing
        // although its low byte is the same.
        for (UINT command = 0x0010; command <= 0x001F; ++command) {
            windows.OnNextWindow("About Tarnwick", [command](QWidget* about) {
                DialogDriver box(about);
                EXPECT_EQ(box.FocusId(), IDOK);
                // Odd commands close the box with OK and even ones with Escape, so neither way of
                // closing it spoils the next opening.
                if (command % 2)
                    box.Click(IDOK);
                else
                    box.Press(Qt::Key_Escape);
            });
            dlg.SendMessage(WM_SYSCOMMAND, command, 0);
            EXPECT_EQ(windows.Pending(), 0u) << "command " << command;
        }
        // The list of captions keeps growing, so an unchanged size after a command proves that it
        // opened no window.
        size_t shown = windows.Captions().size();
        for (UINT command : {0x0000u, 0x000Fu, 0x0020u, 0x0110u}) {
            dlg.SendMessage(WM_SYSCOMMAND, command, 0);
            EXPECT_EQ(windows.Captions().size(), shown) << "command " << command;
        }
        ui.Press(Qt::Key_Escape);
    });
    // Sixteen About boxes and the capture dialog itself.
    EXPECT_EQ(windows.Captions().size(), 16u + 1u);
}

// The program's view of its system menu: what OnInitDialog appended, or nothing when string 101
// is empty.
TEST_F(CaptureDialogTest, TheAboutItemIsAppendedOnlyWhenString101HasText)
{
    static const AFX_STRING_RESOURCE emptyAbout[] = {{IDS_ABOUTBOX, ""}, {0, nullptr}};
    // The table is a global that other tests read too, so the pointer is kept here and put back
    // after the loop.
    const AFX_STRING_RESOURCE* resources = g_afxStringTable;
    // The platform's part of the menu has 7 entries, one of them a separator. With the text, a
    // separator and the About item make 9 and the last index is 8; without it the count stays 7
    // and the last index is 6.
    const struct {
        const AFX_STRING_RESOURCE* strings;
        UINT count;
        UINT lastId;
        const char* lastText;
    } cases[] = {
        {resources, 9, IDM_ABOUTBOX, "&About Tarnwick..."},
        {emptyAbout, 7, SC_CLOSE, "&Close\tAlt+F4"},
    };
    for (const auto& c : cases) {
        g_afxStringTable = c.strings;
        CTarnwickDlg dialog;
        RunModal(dialog, [&](DialogDriver& ui) {
            // FALSE asks for the window's own menu as it stands; TRUE would reset it to the
            // default and drop the appended items.
            CMenu* menu = dialog.GetSystemMenu(FALSE);
            ASSERT_NE(menu, nullptr);
            ASSERT_EQ(menu->GetMenuItemCount(), c.count);
            int last = static_cast<int>(c.count) - 1;
            EXPECT_EQ(menu->GetMenuItemID(last), c.lastId);
            // A separator has no command, so its number reads as 0. Both cases have one just
            // before the last item.
            EXPECT_EQ(menu->GetMenuItemID(last - 1), 0u) << "no separator before the last item";
            CString text;
            // Without MF_BYPOSITION the index would be taken for a command number.
            menu->GetMenuString(static_cast<UINT>(last), text, MF_BYPOSITION);
            EXPECT_EQ(text.Str(), c.lastText);
            ui.Press(Qt::Key_Escape);
        });
    }
    g_afxStringTable = resources;
}

// The expected picture of a window that paints nothing but its background. Size and format match
// those of Rendered, because images are compared with == and these must agree as well.
QImage Background(const QWidget* window)
{
    QImage image(window->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(window->palette().window().color());
    return image;
}

QImage Rendered(QWidget* window)
{
    QImage image(window->size(), QImage::Format_ARGB32_Premultiplied);
    // Magenta shows up pixels that the window failed to paint, which would otherwise hold leftover
    // memory.
    image.fill(Qt::magenta);
    // Without the DrawChildren flag the controls are left out, so only the dialog's own painting
    // is compared.
    window->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    return image;
}

TEST_F(CaptureDialogTest, MinimisedItDrawsItsIconCentredWithTruncatingSignedArithmetic)
{
    RunModal(dlg, [&](DialogDriver& ui) {
        QWidget* window = ui.Window();
        // The expected positions below hold only for an icon of 32 by 32.
        ASSERT_EQ(GetSystemMetrics(SM_CXICON), 32);
        ASSERT_EQ(GetSystemMetrics(SM_CYICON), 32);

        // Not minimised: the dialog's own painting, no icon.
        window->setFixedSize(36, 36);
        EXPECT_EQ(Rendered(window), Background(window));

        window->showMinimized();
        ASSERT_TRUE(dlg.IsIconic());
        // The positions fit (size - 32 + 1) / 2 in signed arithmetic that truncates towards zero:
        // 36 gives 5 / 2 = 2, 31 gives 0, 30 gives -1 / 2 = 0 and 29 gives -2 / 2 = -1. Size 30
        // tells truncation from rounding down, which would give -1, and 29 needs a signed result.
        const struct {
            int size;
            int position;
        } cases[] = {{36, 2}, {31, 0}, {30, 0}, {29, -1}};
        for (const auto& c : cases) {
            window->setFixedSize(c.size, c.size);
            QImage expected = Background(window);
            QPainter painter(&expected);
            painter.drawPixmap(QRect(c.position, c.position, 32, 32), AfxIconPixmap(dlg.m_hIcon));
            // Painting is finished before the image is compared; otherwise the painter would stay
            // active on it until the end of the loop body.
            painter.end();
            EXPECT_EQ(Rendered(window), expected) << "client area " << c.size;
        }
        window->showNormal();
        ui.Press(Qt::Key_Escape);
    });
}

TEST_F(CaptureDialogTest, CarriesItsIconAndAnswersTheDragIconQuery)
{
    // Checked before the run, so the icon must be there as soon as the dialog object is built,
    // before it has a window.
    ASSERT_NE(dlg.m_hIcon, nullptr);
    RunModal(dlg, [&](DialogDriver& ui) {
        // TRUE asks for the big icon and FALSE for the small one; both give the same handle, whose
        // picture carries both sizes.
        EXPECT_EQ(dlg.GetIcon(TRUE), dlg.m_hIcon);
        EXPECT_EQ(dlg.GetIcon(FALSE), dlg.m_hIcon);
        QList<QSize> sizes = ui.Window()->windowIcon().availableSizes();
        EXPECT_TRUE(sizes.contains(QSize(32, 32)));
        EXPECT_TRUE(sizes.contains(QSize(16, 16)));
        EXPECT_EQ(dlg.SendMessage(WM_QUERYDRAGICON), reinterpret_cast<LRESULT>(dlg.m_hIcon));
        ui.Press(Qt::Key_Escape);
    });
}

// The terse texts keep their wording and say what they mean under "Show Details...".
TEST_F(CaptureDialogTest, MessageBoxesAreCaptionedWithTheProgramNameAndAnsweredWithOk)
{
    RunModal(dlg, [&](DialogDriver& ui) {
        // The calls are made while the dialog is up, so that the boxes have it as their owner; the
        // owner's caption is checked below.
        EXPECT_EQ(AfxMessageBox("Could not render grabber output pin\r\n"), IDOK);
        EXPECT_EQ(AfxMessageBox("VFW_E_WRONG_STATE"), IDOK);
        EXPECT_EQ(AfxMessageBox("Please enter streaming URL"), IDOK);
        ui.Press(Qt::Key_Escape);
    });
    ASSERT_EQ(boxes.Shown().size(), 3u);
    for (const ShownMessageBox& box : boxes.Shown()) {
        EXPECT_EQ(box.caption, "Tarnwick");
        ASSERT_FALSE(box.buttons.empty());
        // Only the first button is compared here, since a box with details has a further button;
        // the last check below demands a lone "OK" where there is nothing to explain.
        EXPECT_EQ(box.buttons[0], "OK");
        EXPECT_EQ(box.ownerCaption, "Tarnwick");
    }
    EXPECT_EQ(boxes.Texts(),
              (std::vector<std::string>{"Could not render grabber output pin\r\n",
                                        "VFW_E_WRONG_STATE", "Please enter streaming URL"}));
    EXPECT_EQ(boxes.Shown()[0].details, "the stream has no video that can be decoded to pictures");
    EXPECT_EQ(boxes.Shown()[1].details, "the stream ended before any picture arrived");
    EXPECT_EQ(boxes.Shown()[2].buttons, (std::vector<std::string>{"OK"}));
}

TEST(AboutBoxTest, OkEndsItWithIdOkAndEscapeWithIdCancel)
{
    // A new dialog for each way out, so the second result cannot be left over from the first.
    for (bool ok : {true, false}) {
        CAboutDlg about;
        int result = RunModal(about, [&](DialogDriver& ui) {
            EXPECT_EQ(ui.Window()->windowTitle().toStdString(), "About Tarnwick");
            EXPECT_EQ(ui.FocusId(), IDOK);
            if (ok)
                ui.Click(IDOK);
            else
                ui.Press(Qt::Key_Escape);
        });
        EXPECT_EQ(result, ok ? IDOK : IDCANCEL);
    }
}

// Every control lies inside the client area and none overlaps another, with the desktop's fonts.
template <typename Dialog> void CheckLayout(Dialog& dialog)
{
    // Works on the laid-out window, since the controls and their final geometry exist only while
    // the dialog runs.
    RunModal(dialog, [&](DialogDriver& ui) {
        QWidget* window = ui.Window();
        const std::vector<HWND>& controls = dialog.m_hWnd->children;
        // With no controls the loops below would check nothing and the test would pass.
        ASSERT_FALSE(controls.empty());
        for (size_t i = 0; i < controls.size(); ++i) {
            QRect r = controls[i]->widget->geometry();
            EXPECT_FALSE(r.isEmpty()) << "control " << i + 1;
            EXPECT_TRUE(window->rect().contains(r)) << "control " << i + 1;
            // Starting at i + 1 compares each pair once and no control with itself: three controls
            // give 1-2, 1-3 and 2-3. Controls that merely touch do not intersect.
            for (size_t j = i + 1; j < controls.size(); ++j)
                EXPECT_FALSE(r.intersects(controls[j]->widget->geometry()))
                    << "controls " << i + 1 << " and " << j + 1;
        }
        ui.Press(Qt::Key_Escape);
    });
}

TEST(DialogLayoutTest, CaptureDialogControlsFitAndDoNotOverlap)
{
    CTarnwickDlg dialog;
    CheckLayout(dialog);
}

TEST(DialogLayoutTest, AboutBoxControlsFitAndDoNotOverlap)
{
    CAboutDlg dialog;
    CheckLayout(dialog);
}

} // namespace
