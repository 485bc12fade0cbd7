// Dialogs built from templates of this test's own: what the styles mean, tab stops and groups,
// access keys, the default answers to Enter and Escape, and the wrappers controls come with.

#include "platform/mfc/Afx.h"
#include "platform/mfc/DialogTemplate.h"
#include "platform/mfc/WindowHandle.h"
#include "tests/uisupport/ModalRun.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QWidget>

#include <iterator>

namespace {

// Both ids index kTemplates through CTestDlg. A test below counts on 777 having no template, so a
// new id must not take that number.
constexpr UINT kTestDialog = 500;
constexpr UINT kUnknownKindDialog = 501;
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// The order matters. WS_GROUP opens a group that runs up to the next item with that style, so
// radio buttons 10 and 11 form one group and 30 and 31 another. Label 12 stands directly before
// field 20, so its access key leads there. Tab order follows the table too, over items with
// WS_TABSTOP only; 30, 31 and 70 lack it on purpose of the tests below. Moving an item or changing
// its styles can change what several tests expect.
const AFX_DLGITEM kItems[] = {
    {0, 0, kChild | BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 10, 10, 60, 10, 10,
     AFX_CTLCLASS_BUTTON, "A1", 0},
    {0, 0, kChild | BS_AUTORADIOBUTTON, 10, 22, 60, 10, 11, AFX_CTLCLASS_BUTTON, "A2", 0},
    {0, 0, kChild | SS_LEFT | WS_GROUP, 10, 36, 40, 8, 12, AFX_CTLCLASS_STATIC, "&Name", 0},
    {0, 0, kChild | ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 60, 34, 80, 14, 20,
     AFX_CTLCLASS_EDIT, "", 0},
    {0, 0, kChild | BS_AUTORADIOBUTTON | WS_GROUP, 10, 52, 60, 10, 30, AFX_CTLCLASS_BUTTON, "B1",
     0},
    {0, 0, kChild | BS_AUTORADIOBUTTON, 10, 64, 60, 10, 31, AFX_CTLCLASS_BUTTON, "B2", 0},
    {0, 0, kChild | SS_LEFT | WS_GROUP, 80, 52, 60, 8, 40, AFX_CTLCLASS_STATIC, "A&&B", 0},
    {0, 0, kChild | SS_LEFT | SS_NOPREFIX | WS_GROUP, 80, 64, 60, 8, 41, AFX_CTLCLASS_STATIC, "x&y",
     0},
    {0, 0, WS_CHILD | BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, 10, 80, 40, 14, 50,
     AFX_CTLCLASS_BUTTON, "Hidden", 0},
    {0, 0, kChild | BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, 60, 80, 40, 14, 51,
     AFX_CTLCLASS_BUTTON, "Off", 0},
    {0, 0, kChild | BS_PUSHBUTTON | WS_TABSTOP, 110, 80, 40, 14, 60, AFX_CTLCLASS_BUTTON, "Go", 0},
    {0, 0, kChild | SS_LEFT | SS_NOPREFIX, 75, 12, 30, 8, 42, AFX_CTLCLASS_STATIC, "P&Q", 0},
    {0, 0, kChild | ES_LEFT | WS_BORDER, 110, 10, 30, 14, 70, AFX_CTLCLASS_EDIT, "", 0},
};

// One item whose class is none of the kinds used in kItems, so that building the dialog fails on
// its control and not on a missing template.
const AFX_DLGITEM kUnknownKindItems[] = {
    {0, 0, kChild | WS_TABSTOP, 10, 10, 60, 40, 10, 0x0083, "", 0},
};

// WS_VISIBLE is absent, and the Create test relies on that to find the dialog hidden.
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;

// Only a pointer to this table is handed on, without a count, so the empty last entry marks the
// end. New templates go before it.
const AFX_DLGTEMPLATE kTemplates[] = {
    {kTestDialog, 0x0409,
     FALSE,       0,
     0,           kDialogStyle,
     0,           0,
     160,         100,
     nullptr,     nullptr,
     "Test",      8,
     0,           FALSE,
     0,           "MS Sans Serif",
     kItems,      static_cast<int>(std::size(kItems))},
    {kUnknownKindDialog,
     0x0409,
     FALSE,
     0,
     0,
     kDialogStyle,
     0,
     0,
     100,
     60,
     nullptr,
     nullptr,
     "Unknown",
     8,
     0,
     FALSE,
     0,
     "MS Sans Serif",
     kUnknownKindItems,
     1},
    {},
};

class CTestDlg : public CDialog {
public:
    explicit CTestDlg(UINT nID = kTestDialog) : CDialog(nID) {}

    // Counts before calling the base class, so m_initialised stays 0 only if the dialog never got
    // this far. The return value follows the MFC rule: TRUE lets the framework place the first
    // focus, FALSE says the dialog has seen to it.
    BOOL OnInitDialog() override
    {
        ++m_initialised;
        CDialog::OnInitDialog();
        return m_setFocus;
    }

    int m_initialised = 0;
    BOOL m_setFocus = TRUE;
};

} // namespace

// This has to stand outside the unnamed namespace to have external linkage. The pointer itself is
// not const: CommandWaitTest points it at its own table in SetUp and puts the old value back in
// TearDown.
const AFX_DLGTEMPLATE* g_afxDialogTemplates = kTemplates;

namespace {

TEST(DialogBehaviourTest, AutoRadioButtonsAreExclusiveWithinTheirGroupOnly)
{
    CTestDlg dlg;
    RunModal(dlg, [&](DialogDriver& ui) {
        // Checking 30 first gives the second group a state that a click on 11 could wrongly clear.
        ui.Click(30);
        ui.Click(11);
        EXPECT_TRUE(ui.Checked(11));
        EXPECT_FALSE(ui.Checked(10));
        EXPECT_TRUE(ui.Checked(30)) << "a click in the first group changed the second";
        ui.Click(10);
        EXPECT_FALSE(ui.Checked(11));
        // By program, one button changes alone.
        static_cast<CButton*>(dlg.GetDlgItem(31))->SetCheck(BST_CHECKED);
        EXPECT_TRUE(ui.Checked(30));
        EXPECT_TRUE(ui.Checked(31));
        ui.Press(Qt::Key_Escape);
    });
}

TEST(DialogBehaviourTest, TabSkipsHiddenAndDisabledTabStops)
{
    CTestDlg dlg;
    RunModal(dlg, [&](DialogDriver& ui) {
        EXPECT_EQ(ui.FocusId(), 10);
        EXPECT_FALSE(ui.Control(50)->isVisible());
        std::vector<int> seen;
        for (int i = 0; i < 3; ++i) {
            ui.Press(Qt::Key_Tab);
            seen.push_back(ui.FocusId());
        }
        // From 10, Tab passes 11, which is no tab stop, and reaches 20. It then passes 30 and 31,
        // hidden 50 and disabled 51 to reach 60, and passes 70 to wrap round to 10.
        EXPECT_EQ(seen, (std::vector<int>{20, 60, 10}));
        ui.Press(Qt::Key_Escape);
    });
}

TEST(DialogBehaviourTest, StaticTextsShowAmpersandsAsTheirStylesSay)
{
    CTestDlg dlg;
    RunModal(dlg, [&](DialogDriver& ui) {
        // In a plain static a doubled ampersand stands for one shown, so "A&&B" reads "A&B".
        // SS_NOPREFIX on 41 turns that markup off and leaves "x&y" as written.
        EXPECT_EQ(ui.Text(40), "A&B");
        EXPECT_EQ(ui.Text(41), "x&y");
        // "&Name" gives its access key to the field after it.
        EXPECT_EQ(static_cast<QLabel*>(ui.Control(12))->buddy(), ui.Control(20));
        ui.Press(Qt::Key_N, Qt::AltModifier);
        EXPECT_EQ(ui.FocusId(), 20);
        ui.Press(Qt::Key_Escape);
    });
}

TEST(DialogBehaviourTest, WithoutADefaultButtonEnterIsOkAndEscapeIsCancel)
{
    // Each key ends its dialog, so each needs a fresh one. The template has no control with the id
    // IDOK or IDCANCEL, so the results must come from the dialog's own defaults.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        CTestDlg dlg;
        int result = RunModal(dlg, [&](DialogDriver& ui) {
            // With the focus in an edit field, Enter cannot count as pressing a focused button.
            ui.Click(20);
            ui.Press(key);
        });
        EXPECT_EQ(result, key == Qt::Key_Return ? IDOK : IDCANCEL);
    }
}

// A field without ES_AUTOHSCROLL takes no more than it shows; one with it scrolls on.
TEST(DialogBehaviourTest, OnlyAutoScrollingFieldsTakeTextWiderThanThemselves)
{
    CTestDlg dlg;
    RunModal(dlg, [&](DialogDriver& ui) {
        // A horizontal dialog unit is a quarter of an average character, so field 70 (30 units)
        // holds about 7 and field 20 (80 units) about 20. Forty wide letters overflow both, which
        // leaves the style to make the difference.
        const std::string wide(40, 'W');
        ui.SetText(70, wide);
        std::string kept = ui.Text(70);
        // Text that is too wide must be cut, not refused as a whole.
        EXPECT_FALSE(kept.empty());
        EXPECT_LT(kept.size(), wide.size());
        EXPECT_LE(ui.Control(70)->fontMetrics().horizontalAdvance(QString::fromStdString(kept)),
                  ui.Control(70)->width());
        ui.SetText(20, wide);
        EXPECT_EQ(ui.Text(20), wide);
        ui.Press(Qt::Key_Escape);
    });
}

TEST(DialogBehaviourTest, OnInitDialogReturningFalseLeavesTheFocusAlone)
{
    CTestDlg dlg;
    dlg.m_setFocus = FALSE;
    RunModal(dlg, [&](DialogDriver& ui) {
        EXPECT_EQ(dlg.m_initialised, 1);
        // 10 is where the focus starts when OnInitDialog returns TRUE, as the tab test shows.
        EXPECT_NE(ui.FocusId(), 10);
        ui.Press(Qt::Key_Escape);
    });
}

TEST(DialogBehaviourTest, ControlsComeWithTheWrapperOfTheirKind)
{
    CTestDlg dlg;
    RunModal(dlg, [&](DialogDriver& ui) {
        EXPECT_NE(dynamic_cast<CButton*>(dlg.GetDlgItem(10)), nullptr);
        EXPECT_NE(dynamic_cast<CButton*>(dlg.GetDlgItem(60)), nullptr);
        EXPECT_NE(dynamic_cast<CEdit*>(dlg.GetDlgItem(20)), nullptr);
        EXPECT_NE(dynamic_cast<CStatic*>(dlg.GetDlgItem(40)), nullptr);
        EXPECT_EQ(dlg.GetDlgItem(999), nullptr);
        EXPECT_EQ(dlg.GetDlgItem(60)->GetDlgCtrlID(), 60);
        EXPECT_EQ(dlg.GetDlgItem(60)->GetParent(), &dlg);

        // Bound, a control answers with the bound object; unbound again, with its own wrapper.
        CEdit field;
        CDataExchange dx(&dlg, FALSE);
        DDX_Control(&dx, 20, field);
        // MFC dialogs run their data exchange again on every UpdateData, so binding the same
        // object a second time must change nothing.
        DDX_Control(&dx, 20, field);
        EXPECT_EQ(dlg.GetDlgItem(20), &field);
        field.SetWindowText("typed");
        EXPECT_EQ(ui.Text(20), "typed");
        field.Detach();
        EXPECT_NE(dlg.GetDlgItem(20), &field);
        CEdit missing;
        DDX_Control(&dx, 999, missing);
        EXPECT_EQ(missing.m_hWnd, nullptr);
        ui.Press(Qt::Key_Escape);
    });
    EXPECT_EQ(dlg.m_hWnd, nullptr);
}

TEST(DialogBehaviourTest, ATemplateThatCannotBeBuiltEndsTheModalRunAtOnce)
{
    CTestDlg missing(777);
    // DoModal is called directly because no window comes up for a DialogDriver to act on; -1 is
    // its answer for a dialog that could not be created.
    EXPECT_EQ(missing.DoModal(), -1);
    CTestDlg unknownKind(kUnknownKindDialog);
    EXPECT_EQ(unknownKind.DoModal(), -1);
    // The failure comes while the controls are built, before OnInitDialog could look for them.
    EXPECT_EQ(unknownKind.m_initialised, 0);
}

TEST(DialogBehaviourTest, CreateBuildsAHiddenModelessDialogWhenTheTemplateIsNotVisible)
{
    CTestDlg dlg;
    ASSERT_TRUE(dlg.Create(kTestDialog));
    EXPECT_EQ(dlg.m_initialised, 1);
    EXPECT_FALSE(dlg.IsWindowVisible());
    // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so the masked value is compared
    // with the whole constant; a non-zero test would pass with a border alone.
    EXPECT_EQ(dlg.GetStyle() & WS_CAPTION, WS_CAPTION);
    // No modal loop ends this dialog, so the test destroys it itself.
    EXPECT_TRUE(dlg.DestroyWindow());
    EXPECT_EQ(dlg.m_hWnd, nullptr);
}

// What a screen reader is told: radio buttons, checked or not, in one grouping per dialog group,
// which the dialog lists in their place; the toggle action clicks one as the mouse would.
TEST(DialogAccessibilityTest, RadioButtonsStandInOneGroupingPerDialogGroup)
{
    CTestDlg dlg;
    RunModal(dlg, [&](DialogDriver& ui) {
        auto accessible = [&](int id) {
            return QAccessible::queryAccessibleInterface(ui.Control(id));
        };
        QAccessibleInterface* a1 = accessible(10);
        QAccessibleInterface* a2 = accessible(11);
        QAccessibleInterface* b2 = accessible(31);
        ASSERT_TRUE(a1 && a2 && b2);
        EXPECT_EQ(a1->role(), QAccessible::RadioButton);
        EXPECT_EQ(a1->text(QAccessible::Name).toStdString(), "A1");
        EXPECT_TRUE(a1->state().checkable);
        ui.Click(11);
        EXPECT_FALSE(a1->state().checked);
        EXPECT_TRUE(a2->state().checked);

        QAccessibleInterface* groupA = a1->parent();
        ASSERT_NE(groupA, nullptr);
        EXPECT_EQ(groupA->role(), QAccessible::Grouping);
        EXPECT_EQ(a2->parent(), groupA);
        ASSERT_EQ(groupA->childCount(), 2);
        // Comparing pointers works because Qt keeps one accessible interface per object and
        // returns it on each query.
        EXPECT_EQ(groupA->child(0), a1);
        EXPECT_EQ(groupA->indexOfChild(a2), 1);
        EXPECT_NE(b2->parent(), groupA) << "two dialog groups share one grouping";
        EXPECT_EQ(b2->parent()->childCount(), 2);

        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(ui.Window());
        ASSERT_EQ(groupA->parent(), window);
        // The link up from the grouping and the dialog's list of children are separate answers,
        // and a screen reader may walk either way, so both must agree.
        int at = window->indexOfChild(groupA);
        ASSERT_GE(at, 0) << "the dialog does not list the grouping";
        EXPECT_EQ(window->child(at), groupA);
        // A radio button listed here as well as in its grouping would be met twice.
        for (int i = 0; i < window->childCount(); ++i)
            EXPECT_NE(window->child(i)->role(), QAccessible::RadioButton) << "child " << i;

        ASSERT_NE(b2->actionInterface(), nullptr);
        // Nothing in this test has clicked the second group, so a check on 31 must come from the
        // action.
        b2->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        EXPECT_TRUE(ui.Checked(31));
        EXPECT_FALSE(ui.Checked(30));
        ui.Press(Qt::Key_Escape);
    });
}

// A field is read out by the static text left of it on its row; only a label that shows its text
// as access-key markup can also be the field's labelled-by relation.
TEST(DialogAccessibilityTest, FieldsAreNamedByTheTextLeftOfThemOnTheirRow)
{
    CTestDlg dlg;
    RunModal(dlg, [&](DialogDriver& ui) {
        auto accessible = [&](int id) {
            return QAccessible::queryAccessibleInterface(ui.Control(id));
        };
        QAccessibleInterface* name = accessible(20);
        QAccessibleInterface* plain = accessible(70);
        ASSERT_TRUE(name && plain);
        EXPECT_EQ(name->role(), QAccessible::EditableText);
        // The name leaves out the access-key mark: "&Name" is read as "Name".
        EXPECT_EQ(name->text(QAccessible::Name).toStdString(), "Name");
        auto labels = name->relations(QAccessible::Label);
        ASSERT_EQ(labels.size(), 1);
        EXPECT_EQ(labels[0].first, accessible(12));
        // Static 42 spans x 75 to 105 and y 12 to 20, left of field 70, which starts at x 110 and
        // spans y 10 to 24. Its SS_NOPREFIX keeps the ampersand in the name.
        EXPECT_EQ(plain->text(QAccessible::Name).toStdString(), "P&Q");
        EXPECT_EQ(ui.Text(42), "P&Q");
        EXPECT_EQ(QAccessible::queryAccessibleInterface(ui.Window())->role(), QAccessible::Dialog);
        ui.Press(Qt::Key_Escape);
    });
}

TEST(SystemMetricsTest, IconSizesComeFromTheStyleAndUnknownIndexesAreZero)
{
    EXPECT_EQ(GetSystemMetrics(SM_CXICON), 32);
    EXPECT_EQ(GetSystemMetrics(SM_CYICON), 32);
    EXPECT_EQ(GetSystemMetrics(SM_CXSMICON), 16);
    // The width depends on the display, so only its sign is checked.
    EXPECT_GT(GetSystemMetrics(SM_CXSCREEN), 0);
    EXPECT_EQ(GetSystemMetrics(9999), 0);
}

} // namespace
