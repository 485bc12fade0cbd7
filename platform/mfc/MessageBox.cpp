#include "platform/mfc/MessageBox.h"

#include "platform/mfc/MessageBoxWindow.h"
#include "platform/mfc/WinApp.h"

int AfxMessageBox(LPCSTR lpszText, UINT nType, UINT nIDHelp)
{
    CWinApp* app = AfxGetApp();
    if (app == nullptr)
        return AfxShowMessageBox(nullptr, lpszText, "", nType);
    return app->DoMessageBox(lpszText ? lpszText : "", nType, nIDHelp);
}

