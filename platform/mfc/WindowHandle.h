// What a window handle names inside the framework: the Qt widget that shows the window, its kind,
// number and styles, the object attached to it and the framework's own wrapper, its icons and
// system menu and, for a dialog, its controls and modal run. Internal to the framework (and its
// tests); user-interface thread only.
#pragma once

#include "platform/mfc/MenuData.h"
#include "platform/mfc/WinUser.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class AfxCommandWait;
class CMenu;
class CWnd;
class QEventLoop;

enum class AfxWindowKind { Dialog, PushButton, RadioButton, Edit, StaticText, StaticIcon };

struct HWND__ {
    AfxWindowKind kind = AfxWindowKind::Dialog;
    QPointer<QWidget> widget;
    HWND parent = nullptr;
    HWND owner = nullptr;
    int id = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    CWnd* permanent = nullptr;
    std::unique_ptr<CWnd> wrapper;
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    std::unique_ptr<HMENU__> systemMenu;
    std::unique_ptr<CMenu> systemMenuWrapper;

    // A dialog's controls, in template order (also the z-order and the tab order).
    std::vector<HWND> children;
    // The template's default push button, 0 when there is none.
    int defaultId = 0;
    // A modal run: the loop that EndDialog leaves and the result it sets.
    QEventLoop* modalLoop = nullptr;
    bool ended = false;
    // The command whose wait keeps the dialog busy, or whose run's wait has ended while it runs
    // on (the pause before its outcome); null otherwise.
    AfxCommandWait* busyCommand = nullptr;
    // Set while the widget handles its paint event, the only time a paint context may draw.
    bool painting = false;
};

// Registers a window for widget, which the handle owns when it is a top-level window (a
// control's widget belongs to its dialog's widget).
HWND AfxCreateWindowHandle(AfxWindowKind kind, QWidget* widget, HWND parent, int id, DWORD style,
                           DWORD exStyle);
// Destroys the window, its controls and their widgets, detaching the objects attached to them.
void AfxDestroyWindowHandle(HWND hWnd);

bool AfxIsWindow(HWND hWnd);
QWidget* AfxWidgetFromHandle(HWND hWnd);
// The window that widget shows, or null.
HWND AfxHandleFromWidget(const QWidget* widget);
// The control of dialog hDlg numbered nID, or null.
HWND AfxDialogItem(HWND hDlg, int nID);

// The framework's own wrapper of hWnd, created on first use with the class of the window's kind.
CWnd* AfxWrapperOf(HWND hWnd);
