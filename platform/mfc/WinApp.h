// CWinApp: the application object. The program defines exactly one, as a global; the framework's
// entry routine names it (from the program file, unless the string table gives a title), calls
// InitInstance and, only when that returns TRUE, runs the message loop. User-interface thread.
#pragma once

#include "platform/mfc/CmdTarget.h"
#include "platform/mfc/String.h"

#include <string>

class CWnd;

class CWinApp : public CCmdTarget {
public:
    // A null name lets the entry routine choose it.
    explicit CWinApp(LPCSTR lpszAppName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();
    // The message loop, until the main window is destroyed; then ExitInstance.
    virtual int Run();
    // The process's exit code.
    virtual int ExitInstance();

    // Icon group nIDResource at the system's standard icon size; shared, never to be destroyed.
    // Null when there is no such icon.
    HICON LoadIcon(UINT nIDResource) const;

    // Dialog edit fields with a border are drawn sunken (three-dimensional) rather than with a
    // flat line. TRUE.
    BOOL Enable3dControls();
    BOOL Are3dControlsEnabled() const { return m_b3dControls; }

    // A modal box captioned with the application's name and owned by the main window; an
    // exclamation mark unless nType asks for another icon, with the details that
    // AfxMessageBoxDetails gives for the text. Returns the answer (IDOK...).
    virtual int DoMessageBox(LPCSTR lpszPrompt, UINT nType, UINT nIDPrompt);

    // The standard help command: this platform has no help files, so it says so in a box.
    afx_msg void OnHelp();

    // Sets the name (copied); the entry routine calls it when the constructor was given none.
    void SetAppName(const std::string& name);

    LPCSTR m_pszAppName = nullptr;
    HINSTANCE m_hInstance = nullptr;
    LPSTR m_lpCmdLine = nullptr;
    int m_nCmdShow = 0;
    CWnd* m_pMainWnd = nullptr;

    DECLARE_MESSAGE_MAP()

private:
    std::string m_appName;
    BOOL m_b3dControls = FALSE;
};

// The one application object, or null before it is constructed.
CWinApp* AfxGetApp();
// The application's main window, or null.
CWnd* AfxGetMainWnd();

// Lets dialogs host ActiveX controls. This platform has none, so no template can name one;
// the call only records that the program asked.
void AfxEnableControlContainer();
BOOL AfxIsControlContainerEnabled();
