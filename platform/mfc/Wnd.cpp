/*
 * Joins a CWnd object to a window handle and carries messages between them. SendMessage hands a
 * message for an attached object to AfxCallWndProc, then WindowProc and OnWndMsg, which tries
 * OnCommand or the message map; whatever stays unhandled ends in DefWindowProc. The link has two
 * sides, m_hWnd in the object and permanent in the window, and Attach and Detach change both
 * together. Text, size and visibility are read from the Qt widget behind the handle, with empty,
 * zero or false answers when there is none.
 */
#include "platform/mfc/Wnd.h"

#include "platform/mfc/DataExchange.h"
#include "platform/mfc/Menu.h"
#include "platform/mfc/SystemMenu.h"
#include "platform/mfc/WindowHandle.h"
#include "platform/mfc/WindowProcedure.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>

namespace {

struct SentMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// The message that the innermost AfxCallWndProc is handling, for Default().
SentMessage g_lastSentMessage{};

// Edits, buttons and labels keep their text in a property of their own; any other widget answers
// with its window title. widget must not be null.
QString TextOf(const QWidget* widget)
{
    if (auto* edit = qobject_cast<const QLineEdit*>(widget))
        return edit->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    if (auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    return widget->windowTitle();
}

} // namespace

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::~CWnd()
{
    if (m_hWnd == nullptr)
        return;
    if (m_hWnd->permanent == this) {
        // A top-level window ends with its attached object, while a child only loses the link and
        // stays with its parent. In a destructor the virtual call runs CWnd's own DestroyWindow,
        // not an override from a derived class.
        if (m_hWnd->parent == nullptr)
            DestroyWindow();
        else
            Detach();
    }
}

CWnd* CWnd::FromHandle(HWND hWnd)
{
    if (!AfxIsWindow(hWnd))
        return nullptr;
    return hWnd->permanent ? hWnd->permanent : AfxWrapperOf(hWnd);
}

BOOL CWnd::Attach(HWND hWndNew)
{
    if (m_hWnd != nullptr || !AfxIsWindow(hWndNew) || hWndNew->permanent != nullptr)
        return FALSE;
    hWndNew->permanent = this;
    m_hWnd = hWndNew;
    return TRUE;
}

HWND CWnd::Detach()
{
    HWND hWnd = m_hWnd;
    // The window's side is cleared only if it points here, so an object that merely holds the
    // handle cannot cut off the one attached to it.
    if (AfxIsWindow(hWnd) && hWnd->permanent == this)
        hWnd->permanent = nullptr;
    m_hWnd = nullptr;
    return hWnd;
}

// Attaching is enough to receive the messages, because SendMessage looks up permanent anew for
// each one.
BOOL CWnd::SubclassWindow(HWND hWnd) { return Attach(hWnd); }

CWnd* CWnd::GetDlgItem(int nID) const { return FromHandle(AfxDialogItem(m_hWnd, nID)); }

int CWnd::GetDlgCtrlID() const { return AfxIsWindow(m_hWnd) ? m_hWnd->id : 0; }

CWnd* CWnd::GetParent() const
{
    if (!AfxIsWindow(m_hWnd))
        return nullptr;
    return FromHandle(m_hWnd->parent ? m_hWnd->parent : m_hWnd->owner);
}

void CWnd::SetWindowText(LPCSTR lpszString)
{
    ::SendMessage(m_hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpszString ? lpszString : ""));
}

void CWnd::GetWindowText(CString& rString) const
{
    QWidget* widget = AfxWidgetFromHandle(m_hWnd);
    rString = widget ? TextOf(widget).toUtf8().toStdString() : std::string();
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::SendMessage(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::IsIconic() const
{
    QWidget* widget = AfxWidgetFromHandle(m_hWnd);
    return widget && widget->isMinimized();
}

BOOL CWnd::IsWindowVisible() const
{
    QWidget* widget = AfxWidgetFromHandle(m_hWnd);
    return widget && widget->isVisible();
}

void CWnd::GetClientRect(LPRECT lpRect) const
{
    if (lpRect == nullptr)
        return;
    QWidget* widget = AfxWidgetFromHandle(m_hWnd);
    QSize size = widget ? widget->size() : QSize(0, 0);
    *lpRect = RECT{0, 0, size.width(), size.height()};
}

DWORD CWnd::GetStyle() const
{
    if (!AfxIsWindow(m_hWnd))
        return 0;
    // The visible bit of the stored style is replaced by the widget's present state, so the two
    // cannot disagree in the result.
    DWORD style = m_hWnd->style & ~WS_VISIBLE;
    return style | (IsWindowVisible() ? WS_VISIBLE : 0);
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon)
{
    return reinterpret_cast<HICON>(::SendMessage(
        m_hWnd, WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(hIcon)));
}

HICON CWnd::GetIcon(BOOL bBigIcon) const
{
    if (!AfxIsWindow(m_hWnd))
        return nullptr;
    return bBigIcon ? m_hWnd->bigIcon : m_hWnd->smallIcon;
}

CMenu* CWnd::GetSystemMenu(BOOL bRevert) const { return AfxGetSystemMenu(m_hWnd, bRevert); }

BOOL CWnd::DestroyWindow()
{
    if (!AfxIsWindow(m_hWnd))
        return FALSE;
    AfxDestroyWindowHandle(m_hWnd);
    return TRUE;
}

BOOL CWnd::UpdateData(BOOL bSaveAndValidate)
{
    if (!AfxIsWindow(m_hWnd))
        return FALSE;
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    // Commands are looked up by command number and notification code through OnCmdMsg, not by
    // message number like the rest.
    if (message == WM_COMMAND) {
        if (!OnCommand(wParam, lParam))
            return FALSE;
        *pResult = 0;
        return TRUE;
    }
    const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(message);
    if (entry == nullptr)
        return FALSE;
    *pResult = entry->pfn(this, wParam, lParam);
    return TRUE;
}

// The low word is the command or control number, the high word the notification code: wParam
// 0x03000064 gives number 100 and code 768.
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) { return OnCmdMsg(LOWORD(wParam), HIWORD(wParam)); }

void CWnd::DoDataExchange(CDataExchange*) {}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    return AfxDefaultWindowProc(m_hWnd, message, wParam, lParam);
}

// Means something only while a handler runs. It passes on the message as it arrived, not arguments
// the handler has changed since.
LRESULT CWnd::Default()
{
    return DefWindowProc(g_lastSentMessage.message, g_lastSentMessage.wParam,
                         g_lastSentMessage.lParam);
}

void CWnd::OnSysCommand(UINT nID, LPARAM lParam) { DefWindowProc(WM_SYSCOMMAND, nID, lParam); }

void CWnd::OnPaint() { Default(); }

LRESULT AfxCallWndProc(CWnd* pWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Handlers may send further messages, so the outer one is put back afterwards: if a WM_PAINT
    // handler sends WM_SETTEXT, a later Default() in it still means WM_PAINT.
    SentMessage previous = g_lastSentMessage;
    g_lastSentMessage = {message, wParam, lParam};
    LRESULT result = pWnd->WindowProc(message, wParam, lParam);
    g_lastSentMessage = previous;
    return result;
}

LRESULT SendMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!AfxIsWindow(hWnd))
        return 0;
    if (hWnd->permanent != nullptr)
        return AfxCallWndProc(hWnd->permanent, message, wParam, lParam);
    return AfxDefaultWindowProc(hWnd, message, wParam, lParam);
}
