#include "platform/mfc/CommandWait.h"

#include "platform/mfc/WinApp.h"
#include "platform/mfc/WindowHandle.h"
#include "platform/mfc/Wnd.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace {

thread_local AfxCommandWait* t_current = nullptr;

// The keys a busy dialog still hears: those that press a button (the focused one or the
// default), move the focus between the buttons left enabled, open the system menu or close.
bool IsGestureKey(int key, Qt::KeyboardModifiers modifiers)
{
    modifiers &= ~Qt::KeypadModifier;
    bool plain = modifiers == Qt::NoModifier;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return plain;
    case Qt::Key_Space:
        return plain || modifiers == Qt::AltModifier;
    case Qt::Key_Tab:
        return plain || modifiers == Qt::ShiftModifier;
    case Qt::Key_Backtab:
        return true;
    case Qt::Key_Menu:
        return plain;
    case Qt::Key_F10:
        return modifiers == Qt::ShiftModifier;
    case Qt::Key_F4:
        return modifiers == Qt::AltModifier;
    default:
        return false;
    }
}

bool IsEscape(const QKeyEvent& key)
{
    return key.key() == Qt::Key_Escape && (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

} // namespace

// Sits in front of every widget of the busy dialog (an application filter runs before the
// dialog's own keys): Escape asks for the stop; push buttons take the left mouse button; the
// dialog's background and its labels the right one, for the system menu; every other key press,
// click or wheel turn on the dialog is dropped, and so are repeated keys and the second click of
// a double click, which are what is left of the gesture that started the command. After the
// run's end it lets everything through but Escape, which there would neither stop nor close.
// Other windows (message boxes, the system menu's popup) are not its business.
class AfxCommandWait::InputGate : public QObject {
public:
    explicit InputGate(AfxCommandWait* command) : m_command(command) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        QWidget* dialog = AfxWidgetFromHandle(m_command->m_hDlg);
        if (dialog == nullptr || widget->window() != dialog)
            return false;
        if (!m_command->m_busy) {
            bool key = event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
            return key && IsEscape(*static_cast<QKeyEvent*>(event));
        }
        switch (event->type()) {
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            // A key still held from starting the command (Enter) repeats; that is no gesture.
            if (key->isAutoRepeat())
                return true;
            if (IsEscape(*key)) {
                m_command->RequestStop();
                return true;
            }
            return !IsGestureKey(key->key(), key->modifiers());
        }
        case QEvent::KeyRelease: {
            auto* key = static_cast<QKeyEvent*>(event);
            return !IsGestureKey(key->key(), key->modifiers());
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
            return !TakesMouse(widget, static_cast<QMouseEvent*>(event)->button());
        // Qt gives the second press of a double click only as this.
        case QEvent::MouseButtonDblClick:
            return true;
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::InputMethod:
        case QEvent::Drop:
            return true;
        default:
            return false;
        }
    }

private:
    bool TakesMouse(QWidget* widget, Qt::MouseButton button) const
    {
        HWND hWnd = AfxHandleFromWidget(widget);
        if (hWnd == nullptr)
            return false;
        if (button == Qt::LeftButton)
            return hWnd->kind == AfxWindowKind::PushButton;
        if (button == Qt::RightButton)
            return hWnd->kind == AfxWindowKind::Dialog || hWnd->kind == AfxWindowKind::StaticText;
        return false;
    }

    AfxCommandWait* m_command;
};

AfxCommandWait::AfxCommandWait(HWND hDlg, int nID) : m_hDlg(hDlg), m_nID(nID), m_outer(t_current)
{
    t_current = this;
}

AfxCommandWait::~AfxCommandWait()
{
    Leave();
    t_current = m_outer;
    if (m_close && AfxIsWindow(m_hDlg))
        SendMessage(m_hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                    reinterpret_cast<LPARAM>(AfxDialogItem(m_hDlg, IDCANCEL)));
}

AfxCommandWait* AfxCommandWait::Current() { return t_current; }

void AfxCommandWait::Waiting(LONG framesReceived)
{
    m_pumping = true;
    if (m_settled) {
        // The pause after the run is no part of the run's wait; another run's wait is.
        if (framesReceived < 0)
            return;
        Leave();
    }
    if (!m_busy)
        Enter();
    if (framesReceived >= 0)
        m_frames = framesReceived;
    ShowCount();
}

void AfxCommandWait::RunWaitEnded()
{
    Leave();
    if (!AfxIsWindow(m_hDlg))
        return;
    m_settled = true;
    m_hDlg->busyCommand = this;
    m_gate = std::make_unique<InputGate>(this);
    qApp->installEventFilter(m_gate.get());
}

void AfxCommandWait::BoxOpening()
{
    if (!m_pumping)
        Leave();
}

void AfxCommandWait::RequestClose()
{
    m_stop = true;
    m_close = true;
}

bool AfxCommandWait::Intercept(UINT message, WPARAM wParam, LPARAM lParam)
{
    // System commands go on: the system menu greys out what may not run now.
    if ((!m_busy && !m_settled) || message != WM_COMMAND)
        return false;
    int id = LOWORD(wParam);
    if (id == IDCANCEL) {
        RequestClose();
        return true;
    }
    if (m_busy) {
        if (id == m_nID)
            RequestStop();
        return true;
    }
    // After the run's end the fields' and radio buttons' own notifications go on; any other
    // command, the handler's button too, would start something inside the running one.
    auto hCtl = reinterpret_cast<HWND>(lParam);
    bool fromField =
        AfxIsWindow(hCtl) && hCtl->parent == m_hDlg &&
        (hCtl->kind == AfxWindowKind::Edit || hCtl->kind == AfxWindowKind::RadioButton);
    return !fromField;
}

void AfxCommandWait::Enter()
{
    QWidget* window = AfxWidgetFromHandle(m_hDlg);
    if (window == nullptr)
        return;
    m_busy = true;
    m_hDlg->busyCommand = this;
    m_caption = window->windowTitle();
    m_focus = window->focusWidget();
    for (HWND child : m_hDlg->children) {
        bool takesInput =
            child->kind == AfxWindowKind::Edit || child->kind == AfxWindowKind::RadioButton;
        if (takesInput && child->widget->isEnabled()) {
            child->widget->setEnabled(false);
            m_disabled.emplace_back(child->widget.data());
        }
    }
    if (HWND button = AfxDialogItem(m_hDlg, m_nID)) {
        auto* widget = static_cast<QAbstractButton*>(button->widget.data());
        m_buttonText = widget->text();
        widget->setText(QStringLiteral("Stop"));
        widget->setFocus(Qt::OtherFocusReason);
    }
    m_gate = std::make_unique<InputGate>(this);
    qApp->installEventFilter(m_gate.get());
}

void AfxCommandWait::Leave()
{
    if (!m_busy && !m_settled)
        return;
    bool wasBusy = m_busy;
    m_busy = false;
    m_settled = false;
    m_gate.reset();
    if (!AfxIsWindow(m_hDlg))
        return;
    m_hDlg->busyCommand = nullptr;
    if (!wasBusy)
        return;
    m_hDlg->widget->setWindowTitle(m_caption);
    if (HWND button = AfxDialogItem(m_hDlg, m_nID))
        static_cast<QAbstractButton*>(button->widget.data())->setText(m_buttonText);
    for (const QPointer<QWidget>& widget : m_disabled) {
        if (widget != nullptr)
            widget->setEnabled(true);
    }
    m_disabled.clear();
    if (m_focus != nullptr && m_focus->isEnabled())
        m_focus->setFocus(Qt::OtherFocusReason);
}

void AfxCommandWait::ShowCount()
{
    QWidget* window = AfxWidgetFromHandle(m_hDlg);
    if (!m_busy || window == nullptr)
        return;
    CWinApp* app = AfxGetApp();
    QString name = app != nullptr && app->m_pszAppName != nullptr
                       ? QString::fromUtf8(app->m_pszAppName)
                       : m_caption;
    window->setWindowTitle(QStringLiteral("%1 - %2 frames%3")
                               .arg(name)
                               .arg(m_frames)
                               .arg(m_reconnecting ? QStringLiteral(", reconnecting") : QString()));
}

void AfxCommandWait::Reconnecting(bool reconnecting)
{
    m_reconnecting = reconnecting;
    ShowCount();
}
