// The application object and its start-up.

#include "app/Tarnwick.h"

#include "app/TarnwickDlg.h"

BEGIN_MESSAGE_MAP(CTarnwickApp, CWinApp)
    ON_COMMAND(ID_HELP, CWinApp::OnHelp)
END_MESSAGE_MAP()

// The framework names the application after the program file.
CTarnwickApp::CTarnwickApp() : CWinApp(nullptr) {}

CTarnwickApp theApp;

BOOL CTarnwickApp::InitInstance()
{
    AfxEnableControlContainer();
    Enable3dControls();

    CTarnwickDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();

    // The dialog has ended: start no message loop, so that the process ends.
    return FALSE;
}
