/*
 * Keeps the pointer through which the free functions find the application and its main window, and
 * runs Qt's event loop for as long as that window's widget exists. Construction registers the
 * object, m_pMainWnd has to be set before Run, and Run finishes through ExitInstance whether or
 * not a loop ran.
 */
#include "platform/mfc/WinApp.h"

#include "platform/mfc/Icon.h"
#include "platform/mfc/MessageBox.h"
#include "platform/mfc/MessageBoxWindow.h"
#include "platform/mfc/WindowHandle.h"
#include "platform/mfc/Wnd.h"
#include "platform/win32/SystemMetrics.h"

#include <QApplication>

namespace {

CWinApp* g_app = nullptr;
BOOL g_controlContainer = FALSE;

} // namespace

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCSTR lpszAppName)
{
    if (lpszAppName != nullptr)
        SetAppName(lpszAppName);
    g_app = this;
}

CWinApp::~CWinApp()
{
    // An object that a later one has replaced must not clear the later one's registration.
    if (g_app == this)
        g_app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::Run()
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Without a live main window nothing here would end the loop, so it is not entered.
    if (app != nullptr && m_pMainWnd != nullptr && AfxIsWindow(m_pMainWnd->m_hWnd)) {
        QObject::connect(m_pMainWnd->m_hWnd->widget, &QObject::destroyed, app,
                         &QCoreApplication::quit);
        QApplication::exec();
    }
    return ExitInstance();
}

int CWinApp::ExitInstance() { return 0; }

HICON CWinApp::LoadIcon(UINT nIDResource) const
{
    return AfxLoadIcon(nIDResource, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
}

BOOL CWinApp::Enable3dControls()
{
    m_b3dControls = TRUE;
    return TRUE;
}

int CWinApp::DoMessageBox(LPCSTR lpszPrompt, UINT nType, UINT)
{
    // The default applies only when no icon bit is set: MB_YESNO, 0x4, becomes 0x24, and
    // MB_OKCANCEL, 0x1, becomes 0x31.
    if ((nType & MB_ICONMASK) == 0) {
        switch (nType & MB_TYPEMASK) {
        case MB_YESNO:
        case MB_YESNOCANCEL:
            nType |= MB_ICONQUESTION;
            break;
        default:
            nType |= MB_ICONEXCLAMATION;
            break;
        }
    }
    CWnd* owner = AfxGetMainWnd();
    return AfxShowMessageBox(owner ? owner->m_hWnd : nullptr, lpszPrompt,
                             m_pszAppName ? m_pszAppName : "", nType,
                             AfxMessageBoxDetails(lpszPrompt).c_str());
}

void CWinApp::OnHelp() { DoMessageBox("No help is available.", MB_OK | MB_ICONINFORMATION, 0); }

void CWinApp::SetAppName(const std::string& name)
{
    m_appName = name;
    // The public pointer refers to m_appName's buffer, which an assignment may move, so it is
    // taken again each time.
    m_pszAppName = m_appName.c_str();
}

CWinApp* AfxGetApp() { return g_app; }

CWnd* AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }

void AfxEnableControlContainer() { g_controlContainer = TRUE; }

BOOL AfxIsControlContainerEnabled() { return g_controlContainer; }
