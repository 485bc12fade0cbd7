/*
 * Queues the script on a zero timer and enters DoModal, whose event loop then fires it. The dialog
 * takes the place of m_pMainWnd for the run, and the previous value is put back before the result
 * is returned.
 */
#include "tests/uisupport/ModalRun.h"

#include "platform/mfc/Dialog.h"
#include "platform/mfc/WinApp.h"
#include "platform/mfc/WindowHandle.h"

#include <gtest/gtest.h>

#include <QTimer>

int RunModal(CDialog& dialog, const std::function<void(DialogDriver&)>& script)
{
    CWinApp* app = AfxGetApp();
    CWnd* previousMain = app ? app->m_pMainWnd : nullptr;
    if (app != nullptr)
        app->m_pMainWnd = &dialog;

    bool scriptRan = false;
    QTimer::singleShot(0, [&] {
        scriptRan = true;
        if (!AfxIsWindow(dialog.m_hWnd)) {
            ADD_FAILURE() << "the dialog has no window";
            return;
        }
        DialogDriver driver(dialog);
        script(driver);
        // The script may already have ended the dialog or destroyed its window; one still running
        // would keep DoModal from returning.
        if (AfxIsWindow(dialog.m_hWnd) && !dialog.m_hWnd->ended) {
            ADD_FAILURE() << "the script left the dialog running";
            dialog.EndDialog(-2);
        }
    });
    int result = dialog.DoModal();
    if (!scriptRan)
        ADD_FAILURE() << "the dialog's modal run never started";

    if (app != nullptr)
        app->m_pMainWnd = previousMain;
    return result;
}
