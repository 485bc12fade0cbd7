#include "platform/mfc/MessageBox.h"

#include "platform/com/ErrorInfo.h"
#include "platform/mfc/MessageBoxWindow.h"
#include "platform/mfc/WinApp.h"

namespace {
AfxMessageBoxPresenter g_presenter = nullptr;
}

void AfxSetMessageBoxPresenter(AfxMessageBoxPresenter presenter) { g_presenter = presenter; }

int AfxMessageBox(LPCSTR lpszText, UINT nType, UINT nIDHelp)
{
    if (g_presenter != nullptr) {
        std::string details = TakeErrorReason();
        return g_presenter(lpszText ? lpszText : "", details.c_str(), nType);
    }
    CWinApp* app = AfxGetApp();
    if (app == nullptr)
        return AfxShowMessageBox(nullptr, lpszText, "", nType);
    return app->DoMessageBox(lpszText ? lpszText : "", nType, nIDHelp);
}
