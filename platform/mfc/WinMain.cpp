/*
 * Prepares the application object and Qt, then hands control to the program through InitInstance
 * and Run. The application object and the QApplication must both exist beforehand; otherwise the
 * entry routine returns -1 and calls neither.
 */
#include "platform/mfc/WinMain.h"

#include "platform/mfc/Module.h"
#include "platform/mfc/UiWaitPump.h"
#include "platform/mfc/VersionInfo.h"
#include "platform/mfc/WinApp.h"

#include <QApplication>

BOOL AfxWinInit(HINSTANCE hInstance, HINSTANCE, LPSTR lpCmdLine, int nCmdShow)
{
    CWinApp* app = AfxGetApp();
    auto* qtApp = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr || qtApp == nullptr)
        return FALSE;
    app->m_hInstance = hInstance;
    app->m_lpCmdLine = lpCmdLine;
    app->m_nCmdShow = nCmdShow;
    // A name given to the constructor wins. This has to be settled before the Qt names below are
    // set from it.
    if (app->m_pszAppName == nullptr) {
        CString title;
        if (title.LoadString(AFX_IDS_APP_TITLE))
            app->SetAppName(title.Str());
        else
            app->SetAppName(AfxModuleTitle(hInstance));
    }
    // Windows end the program only through the framework, never by closing the last one.
    QApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setApplicationName(QString::fromUtf8(app->m_pszAppName));
    QGuiApplication::setDesktopFileName(QString::fromUtf8(app->m_pszAppName));
    QCoreApplication::setApplicationVersion(QString::fromStdString(AfxFileVersionText()));
    // Installed before InitInstance runs, so that long waits during the program's own start-up are
    // pumped too.
    AfxInstallUiWaitPump();
    return TRUE;
}

int AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow)
{
    if (!AfxWinInit(hInstance, hPrevInstance, lpCmdLine, nCmdShow))
        return -1;
    CWinApp* app = AfxGetApp();
    // FALSE is an ordinary way to finish without a message loop; the exit code still comes from
    // ExitInstance.
    if (!app->InitInstance())
        return app->ExitInstance();
    return app->Run();
}
