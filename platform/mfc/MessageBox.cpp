#include "platform/mfc/MessageBox.h"

#include "platform/mfc/MessageBoxWindow.h"
#include "platform/mfc/String.h"
#include "platform/mfc/WinApp.h"

int AfxMessageBox(LPCSTR lpszText, UINT nType, UINT nIDHelp)
{
    CWinApp* app = AfxGetApp();
    if (app == nullptr)
        return AfxShowMessageBox(nullptr, lpszText, "", nType);
    return app->DoMessageBox(lpszText ? lpszText : "", nType, nIDHelp);
}

int AfxMessageBox(UINT nIDPrompt, UINT nType, UINT nIDHelp)
{
    CString text;
    text.LoadString(nIDPrompt);
    return AfxMessageBox(text, nType, nIDHelp == static_cast<UINT>(-1) ? nIDPrompt : nIDHelp);
}
