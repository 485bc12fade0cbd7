/*
 * Turns a dialog template into a Qt window, with one widget and one window handle for each item.
 * AfxCreateDialogWindow makes the window and its handle first, then the controls in template
 * order, since later steps match hDlg->children with the template's items by index. Texts are set
 * once all controls exist, because an access key points at the next control, and widened after
 * that, because widening measures them. Clicks reach the dialog as WM_COMMAND through Wire and
 * Notify. An item that cannot be made fails the whole dialog, and the wrapper object is attached
 * at the very end.
 */
#include "platform/mfc/DialogBuilder.h"

#include "platform/mfc/DialogAccessibility.h"
#include "platform/mfc/DialogKeys.h"
#include "platform/mfc/DialogUnits.h"
#include "platform/mfc/DialogWindow.h"
#include "platform/mfc/FlatStyle.h"
#include "platform/mfc/Icon.h"
#include "platform/mfc/RadioButton.h"
#include "platform/mfc/StaticText.h"
#include "platform/mfc/WinApp.h"
#include "platform/mfc/WindowHandle.h"
#include "platform/mfc/Wnd.h"
#include "platform/win32/SystemMetrics.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QValidator>

#include <algorithm>

namespace {

Qt::WindowFlags TopLevelFlags(const AFX_DLGTEMPLATE& t, bool owned)
{
    // A window with a taskbar button of its own is a normal window to the window manager; an
    // owned dialog stays with its owner.
    Qt::WindowFlags flags = ((t.exStyle & WS_EX_APPWINDOW) || !owned) ? Qt::Window : Qt::Dialog;
    // Without this hint Qt adds its default title bar and buttons; with it the flags below decide.
    flags |= Qt::CustomizeWindowHint;
    // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so both are compared: a window
    // with just a border gets no title bar.
    if ((t.style & WS_CAPTION) == WS_CAPTION)
        flags |= Qt::WindowTitleHint;
    if (t.style & WS_SYSMENU)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (t.style & WS_MINIMIZEBOX)
        flags |= Qt::WindowMinimizeButtonHint;
    if (t.style & WS_MAXIMIZEBOX)
        flags |= Qt::WindowMaximizeButtonHint;
    return flags;
}

void Notify(HWND hDlg, HWND hCtl, WORD code)
{
    // The click's connection holds bare handles, so both are checked before use. The control's
    // handle goes along in lParam, by which CDialog::WindowProc tells a push button's click.
    if (AfxIsWindow(hDlg) && AfxIsWindow(hCtl))
        SendMessage(hDlg, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(hCtl->id), code),
                    reinterpret_cast<LPARAM>(hCtl));
}

struct Created {
    QWidget* widget;
    AfxWindowKind kind;
};

Created CreateButton(const AFX_DLGITEM& item, QWidget* parent)
{
    QString text = QString::fromUtf8(item.text ? item.text : "");
    switch (item.style & BS_TYPEMASK) {
    case BS_PUSHBUTTON:
    case BS_DEFPUSHBUTTON: {
        auto* button = new QPushButton(text, parent);
        // With auto-default on, Qt could let a focused button take over as the default; here the
        // template's style decides.
        button->setAutoDefault(false);
        button->setDefault((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
        return {button, AfxWindowKind::PushButton};
    }
    case BS_AUTORADIOBUTTON: {
        auto* radio = new AfxRadioButton(parent);
        radio->setText(text);
        return {radio, AfxWindowKind::RadioButton};
    }
    default:
        return {nullptr, AfxWindowKind::PushButton};
    }
}

// Without ES_AUTOHSCROLL a field takes no more text than it can show.
class FitsFieldValidator : public QValidator {
public:
    explicit FitsFieldValidator(QLineEdit* edit) : QValidator(edit), m_edit(edit) {}

    State validate(QString& input, int&) const override
    {
        QMargins margins = m_edit->textMargins();
        // The field keeps two pixels free on either side of its text.
        int room = m_edit->contentsRect().width() - margins.left() - margins.right() - 4;
        // With a contents width of 100 and no margins the room is 96: a text 97 wide is Invalid,
        // and the line edit refuses the keystroke that would make it.
        return m_edit->fontMetrics().horizontalAdvance(input) <= room ? Acceptable : Invalid;
    }

private:
    QLineEdit* m_edit;
};

Created CreateEdit(const AFX_DLGITEM& item, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    switch (item.style & 0x3) {
    case ES_CENTER:
        edit->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        break;
    case ES_RIGHT:
        edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        break;
    default:
        edit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        break;
    }
    if ((item.style & ES_AUTOHSCROLL) == 0)
        edit->setValidator(new FitsFieldValidator(edit));
    // No WS_BORDER means no frame; with it the field keeps Qt's frame, or gets a plain one-pixel
    // line when the application has 3D controls off. Without an application object they count as
    // on.
    bool sunken = AfxGetApp() == nullptr || AfxGetApp()->Are3dControlsEnabled();
    if ((item.style & WS_BORDER) == 0) {
        edit->setFrame(false);
    } else if (!sunken) {
        edit->setFrame(false);
        edit->setStyleSheet(
            QStringLiteral("QLineEdit { border: 1px solid palette(window-text); }"));
    }
    edit->setText(QString::fromUtf8(item.text ? item.text : ""));
    return {edit, AfxWindowKind::Edit};
}

Created CreateStatic(const AFX_DLGITEM& item, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Otherwise the label would guess the format and could read a text with tags in it as markup.
    label->setTextFormat(Qt::PlainText);
    DWORD type = item.style & SS_TYPEMASK;
    if (type == SS_ICON)
        return {label, AfxWindowKind::StaticIcon};
    // Other static types, such as frames, have no widget here and fail the build.
    if (type != SS_LEFT && type != SS_CENTER && type != SS_RIGHT)
        return {nullptr, AfxWindowKind::StaticText};
    Qt::Alignment horizontal = type == SS_CENTER  ? Qt::AlignHCenter
                               : type == SS_RIGHT ? Qt::AlignRight
                                                  : Qt::AlignLeft;
    label->setAlignment(horizontal | Qt::AlignTop);
    label->setWordWrap(true);
    return {label, AfxWindowKind::StaticText};
}

Created CreateControl(const AFX_DLGITEM& item, QWidget* parent)
{
    switch (item.windowClass) {
    case AFX_CTLCLASS_BUTTON:
        return CreateButton(item, parent);
    case AFX_CTLCLASS_EDIT:
        return CreateEdit(item, parent);
    case AFX_CTLCLASS_STATIC:
        return CreateStatic(item, parent);
    default:
        return {nullptr, AfxWindowKind::StaticText};
    }
}

Qt::FocusPolicy FocusPolicyOf(AfxWindowKind kind, DWORD style)
{
    if (kind == AfxWindowKind::StaticText || kind == AfxWindowKind::StaticIcon)
        return Qt::NoFocus;
    // Without WS_TABSTOP a control still takes the focus by a click, but Qt's tab order passes it
    // by.
    return (style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus;
}

// An icon static takes the size of its icon, whatever the template says.
void ShowIcon(HWND hCtl, const AFX_DLGITEM& item, QPoint at)
{
    HICON icon =
        AfxLoadIcon(item.textOrdinal, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
    hCtl->bigIcon = icon;
    auto* label = static_cast<QLabel*>(hCtl->widget.data());
    // Without an icon the control shrinks to nothing but keeps its handle, so the item indexes
    // stay in step.
    if (icon == nullptr) {
        label->setGeometry(QRect(at, QSize(0, 0)));
        return;
    }
    label->setPixmap(AfxIconPixmap(icon));
    label->setGeometry(QRect(at, icon->size));
}

void Wire(HWND hDlg, HWND hCtl)
{
    if (hCtl->kind == AfxWindowKind::PushButton || hCtl->kind == AfxWindowKind::RadioButton) {
        auto* button = static_cast<QAbstractButton*>(hCtl->widget.data());
        // The button is also the context object, so the connection ends with it. Edit fields and
        // static texts send no notifications from here.
        QObject::connect(button, &QAbstractButton::clicked, button,
                         [hDlg, hCtl] { Notify(hDlg, hCtl, BN_CLICKED); });
    }
}

bool HasAccessKey(const QString& text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        // A doubled ampersand is stepped over as a pair: "R&&D" has no access key, while "R&&&D"
        // has one at D.
        if (text[i] == u'&') {
            if (text[i + 1] != u'&')
                return true;
            ++i;
        }
    }
    return false;
}

QString TextOf(const AFX_DLGITEM& item) { return QString::fromUtf8(item.text ? item.text : ""); }

// A static text's access key moves the focus to the control after it. The buddies are all set
// before any text, as a label with a buddy shows its text as a label for that control.
void SetStaticTexts(HWND hDlg, const AFX_DLGTEMPLATE& t)
{
    const std::vector<HWND>& items = hDlg->children;
    // The last item has no control after it. The bound is written as i + 1 because size() - 1
    // would wrap round for an empty dialog.
    for (size_t i = 0; i + 1 < items.size(); ++i) {
        if (items[i]->kind == AfxWindowKind::StaticText && (items[i]->style & SS_NOPREFIX) == 0 &&
            HasAccessKey(TextOf(t.items[i])))
            static_cast<QLabel*>(items[i]->widget.data())->setBuddy(items[i + 1]->widget);
    }
    AfxLabelEditFields(hDlg, t);
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i]->kind == AfxWindowKind::StaticText)
            AfxSetStaticText(static_cast<QLabel*>(items[i]->widget.data()), TextOf(t.items[i]),
                             items[i]->style);
    }
}

// A one-line static text that the desktop's font makes wider than its place grows to the right,
// into free room only, so that it shows whole instead of wrapping out of sight.
void WidenStaticTexts(HWND hDlg)
{
    for (HWND hCtl : hDlg->children) {
        if (hCtl->kind != AfxWindowKind::StaticText)
            continue;
        auto* label = static_cast<QLabel*>(hCtl->widget.data());
        QRect place = label->geometry();
        int needed = label->fontMetrics().horizontalAdvance(label->text()) + 1;
        // A place two lines high or more can wrap its text: with a font height of 16 pixels, one
        // 32 high is left alone and one 30 high may grow.
        if (needed <= place.width() || place.height() >= 2 * label->fontMetrics().height())
            continue;
        int limit = label->parentWidget()->width();
        for (HWND other : hDlg->children) {
            QRect r = other->widget->geometry();
            if (other != hCtl && r.left() >= place.right() && r.top() <= place.bottom() &&
                r.bottom() >= place.top())
                limit = std::min(limit, r.left());
        }
        // A text at x 10, 50 wide, that needs 80 beside a control at x 75 becomes 65 wide. The
        // outer max keeps the place from shrinking when the neighbour starts on its last pixel.
        label->resize(std::max(place.width(), std::min(needed, limit - place.left())),
                      place.height());
    }
}

void Place(QWidget* window, HWND hOwner)
{
    QWidget* owner = AfxWidgetFromHandle(hOwner);
    QRect area;
    // Centres on the owner while it is visible, otherwise on the primary screen's available area.
    // The size used is the window's without its title bar.
    if (owner != nullptr && owner->isVisible())
        area = owner->frameGeometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    QRect frame(QPoint(0, 0), window->size());
    frame.moveCenter(area.center());
    window->move(frame.topLeft());
}

} // namespace

HWND AfxCreateDialogWindow(const AFX_DLGTEMPLATE& t, HWND hOwner, CWnd* pDialog)
{
    AfxInstallDialogAccessibility();
    QFont font = AfxTemplateFont(t);
    AfxDialogUnits units(font);
    QWidget* ownerWidget = AfxWidgetFromHandle(hOwner);
    auto* window = new AfxDialogWindow(ownerWidget, TopLevelFlags(t, ownerWidget != nullptr));
    window->setFont(font);
    window->setWindowTitle(QString::fromUtf8(t.caption ? t.caption : ""));
    // Only a sizing border lets the user resize; a dialog frame (DS_MODALFRAME) has none.
    QSize client(units.X(t.cx), units.Y(t.cy));
    if ((t.style & WS_THICKFRAME) && !(t.style & DS_MODALFRAME))
        window->resize(client);
    else
        window->setFixedSize(client);

    HWND hDlg =
        AfxCreateWindowHandle(AfxWindowKind::Dialog, window, nullptr, 0, t.style, t.exStyle);
    hDlg->owner = hOwner;
    window->SetHandle(hDlg);
    auto* keys = new AfxDialogKeys(hDlg, window);
    window->installEventFilter(keys);

    for (int i = 0; i < t.itemCount; ++i) {
        const AFX_DLGITEM& item = t.items[i];
        Created created = CreateControl(item, window);
        // Gives up the half-built dialog; the null makes CreateWindowFromTemplate return FALSE,
        // and DoModal then returns -1.
        if (created.widget == nullptr) {
            AfxDestroyWindowHandle(hDlg);
            return nullptr;
        }
        QWidget* widget = created.widget;
        HWND hCtl =
            AfxCreateWindowHandle(created.kind, widget, hDlg, item.id, item.style, item.exStyle);
        QRect place = units.Map(item.x, item.y, item.cx, item.cy);
        if (created.kind == AfxWindowKind::StaticIcon)
            ShowIcon(hCtl, item, place.topLeft());
        else
            widget->setGeometry(place);
        // The low style bits mean different things to each control class, so BS_FLAT counts for
        // buttons alone.
        if (item.style & BS_FLAT && (created.kind == AfxWindowKind::PushButton ||
                                     created.kind == AfxWindowKind::RadioButton))
            widget->setStyle(AfxFlatControlStyle());
        // The first default button wins; 0 stands for none found yet.
        if (created.kind == AfxWindowKind::PushButton &&
            (item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && hDlg->defaultId == 0)
            hDlg->defaultId = item.id;
        widget->setFocusPolicy(FocusPolicyOf(created.kind, item.style));
        widget->setEnabled((item.style & WS_DISABLED) == 0);
        // The dialog itself is not shown yet, so a visible control appears together with it.
        widget->setVisible((item.style & WS_VISIBLE) != 0);
        widget->installEventFilter(keys);
        Wire(hDlg, hCtl);
    }
    SetStaticTexts(hDlg, t);
    WidenStaticTexts(hDlg);
    // The first control lies on top, as it is first in the tab order.
    for (HWND hCtl : hDlg->children)
        hCtl->widget->lower();
    for (size_t i = 1; i < hDlg->children.size(); ++i)
        QWidget::setTabOrder(hDlg->children[i - 1]->widget, hDlg->children[i]->widget);

    AfxGroupRadioButtons(hDlg);

    Place(window, hOwner);
    // Attached last, so a failed build leaves the dialog object without a window.
    if (pDialog != nullptr)
        pDialog->Attach(hDlg);
    return hDlg;
}
