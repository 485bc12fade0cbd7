// CWnd: the framework's wrapper of a window handle, and the receiver of the window's messages.
// A window has at most one attached ("permanent") object, which its messages reach through
// WindowProc and the message map; a window without one answers with the framework's own wrapper
// of its kind (a CButton for a button, a CEdit for an edit field). Every method runs on the
// user-interface thread.
#pragma once

#include "platform/mfc/CmdTarget.h"
#include "platform/mfc/Rect.h"
#include "platform/mfc/String.h"

class CDataExchange;
class CMenu;

class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    ~CWnd() override;

    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    // The attached object of hWnd, else the framework's own wrapper; null when hWnd names no
    // live window.
    static CWnd* FromHandle(HWND hWnd);

    // Attaches this object to a window that has none; FALSE if either is already attached.
    BOOL Attach(HWND hWndNew);
    HWND Detach();
    BOOL SubclassWindow(HWND hWnd);

    // The child control numbered nID, or null.
    CWnd* GetDlgItem(int nID) const;
    int GetDlgCtrlID() const;
    CWnd* GetParent() const;

    void SetWindowText(LPCSTR lpszString);
    // The whole text, as UTF-8 (the system's code page).
    void GetWindowText(CString& rString) const;

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    BOOL IsIconic() const;
    BOOL IsWindowVisible() const;
    void GetClientRect(LPRECT lpRect) const;
    DWORD GetStyle() const;

    // Sets the large (bBigIcon) or small icon and returns the previous one. The window does not
    // own the icon.
    HICON SetIcon(HICON hIcon, BOOL bBigIcon);
    HICON GetIcon(BOOL bBigIcon) const;

    // The window's own copy of the system menu, which the window owns; null for a window without
    // WS_SYSMENU. bRevert puts the platform's items back and returns null.
    CMenu* GetSystemMenu(BOOL bRevert) const;

    virtual BOOL DestroyWindow();

    // Runs DoDataExchange once; FALSE without a window.
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

    HWND m_hWnd = nullptr;

protected:
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual void DoDataExchange(CDataExchange* pDX);

    // The window kind's own handling of a message.
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // DefWindowProc for the message being handled.
    LRESULT Default();

    afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
    afx_msg void OnPaint();

    DECLARE_MESSAGE_MAP()

private:
    friend LRESULT AfxCallWndProc(CWnd* pWnd, UINT message, WPARAM wParam, LPARAM lParam);
};

// Delivers a message to hWnd's attached object, or to the window kind's own handling; 0 for a
// handle that names no live window.
LRESULT SendMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

// Runs pWnd's WindowProc for one message, remembering the message for Default().
LRESULT AfxCallWndProc(CWnd* pWnd, UINT message, WPARAM wParam, LPARAM lParam);
