// CDialog: a window built from a dialog template. DoModal runs it modally: it builds the window,
// runs OnInitDialog, shows it with the focus on the first tab stop and returns when EndDialog
// is called, with the number passed to EndDialog. The default OK ends the run with IDOK, the
// default cancel (the IDCANCEL button, Escape, the close command) with IDCANCEL. A dialog with
// no parent is owned by the application's main window. User-interface thread.
#pragma once

#include "platform/mfc/Wnd.h"

class CDialog : public CWnd {
public:
    CDialog() = default;
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    // The number EndDialog was given; -1 when the template is missing or cannot be built.
    virtual int DoModal();
    // Builds the window without a modal run and shows it when the template has WS_VISIBLE.
    BOOL Create(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    void EndDialog(int nResult);

    // Runs the data exchange once; TRUE gives the focus to the first tab stop.
    virtual BOOL OnInitDialog();

    // Commands go to the dialog's map, then to the application's.
    BOOL OnCmdMsg(UINT nID, int nCode) override;

protected:
    // A push button's click runs its handler as a command (platform/mfc/CommandWait.h); while a
    // waiting command keeps the dialog busy, clicks and commands go to it instead.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    virtual void OnOK();
    virtual void OnCancel();

    LRESULT HandleInitDialog(WPARAM wParam, LPARAM lParam);

    UINT m_nIDHelp = 0;
    CWnd* m_pParentWnd = nullptr;

    DECLARE_MESSAGE_MAP()

private:
    BOOL CreateWindowFromTemplate(CWnd* pParentWnd);
    int m_nModalResult = -1;
};
