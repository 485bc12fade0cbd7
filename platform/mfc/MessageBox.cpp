// The windowed form of the message box, on the framework's windows.

#include "platform/mfc/MessageBox.h"

#include "platform/mfc/MessageBoxWindow.h"
#include "platform/mfc/WinApp.h"

int AfxMessageBox(LPCSTR lpszText, UINT nType, UINT nIDHelp)
{
    LPCSTR text = lpszText ? lpszText : "";
    if (AfxMessageBoxPresenter presenter = AfxGetMessageBoxPresenter())
        return presenter(text, AfxMessageBoxDetails(text).c_str(), nType);
    CWinApp* app = AfxGetApp();
    if (app == nullptr)
        return AfxShowMessageBox(nullptr, text, "", nType, AfxMessageBoxDetails(text).c_str());
    return app->DoMessageBox(text, nType, nIDHelp);
}
