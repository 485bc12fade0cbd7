/*
 * Keeps the register of live windows: one map owns the handle records, the other leads from a
 * widget back to its handle. Creating a window enters it in both and in its parent's list of
 * children; destroying it first detaches the objects that point at it and then frees the record.
 * Functions that are given a handle look it up before reading through it, so an unregistered one
 * gets null or no action.
 */
#include "platform/mfc/WindowHandle.h"

#include "platform/mfc/Button.h"
#include "platform/mfc/Edit.h"
#include "platform/mfc/Menu.h"
#include "platform/mfc/Static.h"
#include "platform/mfc/Wnd.h"

#include <unordered_map>

namespace {

// Each record is keyed by its own address, so a handle can be tested without being dereferenced.
std::unordered_map<HWND, std::unique_ptr<HWND__>>& Windows()
{
    static std::unordered_map<HWND, std::unique_ptr<HWND__>> windows;
    return windows;
}

std::unordered_map<const QWidget*, HWND>& WidgetWindows()
{
    static std::unordered_map<const QWidget*, HWND> widgets;
    return widgets;
}

std::unique_ptr<CWnd> MakeWrapper(AfxWindowKind kind)
{
    switch (kind) {
    case AfxWindowKind::PushButton:
    case AfxWindowKind::RadioButton:
        return std::make_unique<CButton>();
    case AfxWindowKind::Edit:
        return std::make_unique<CEdit>();
    case AfxWindowKind::StaticText:
    case AfxWindowKind::StaticIcon:
        return std::make_unique<CStatic>();
    case AfxWindowKind::Dialog:
        break;
    }
    return std::make_unique<CWnd>();
}

void Release(HWND hWnd)
{
    // The permanent object is not owned by the record and can outlive it, so it must not keep the
    // handle.
    if (hWnd->permanent != nullptr)
        hWnd->permanent->m_hWnd = nullptr;
    if (hWnd->wrapper != nullptr)
        hWnd->wrapper->m_hWnd = nullptr;
    if (hWnd->systemMenuWrapper != nullptr)
        hWnd->systemMenuWrapper->m_hMenu = nullptr;
    WidgetWindows().erase(hWnd->widget.data());
}

} // namespace

HWND AfxCreateWindowHandle(AfxWindowKind kind, QWidget* widget, HWND parent, int id, DWORD style,
                           DWORD exStyle)
{
    auto record = std::make_unique<HWND__>();
    record->kind = kind;
    record->widget = widget;
    record->parent = parent;
    record->id = id;
    record->style = style;
    record->exStyle = exStyle;
    // Taken before the move below, which leaves the unique pointer empty.
    HWND hWnd = record.get();
    Windows().emplace(hWnd, std::move(record));
    WidgetWindows()[widget] = hWnd;
    if (parent != nullptr)
        parent->children.push_back(hWnd);
    return hWnd;
}

void AfxDestroyWindowHandle(HWND hWnd)
{
    if (!AfxIsWindow(hWnd))
        return;
    // Controls go first, while the dialog's record, which holds the list, still exists.
    for (HWND child : hWnd->children) {
        Release(child);
        Windows().erase(child);
    }
    hWnd->children.clear();
    Release(hWnd);
    // Qt deletes the controls' widgets along with the top-level one. If that widget is already
    // gone, the QPointer is null and the delete does nothing. The record is erased afterwards
    // because it holds this pointer.
    if (hWnd->parent == nullptr)
        delete hWnd->widget.data();
    Windows().erase(hWnd);
}

bool AfxIsWindow(HWND hWnd) { return hWnd != nullptr && Windows().count(hWnd) != 0; }

QWidget* AfxWidgetFromHandle(HWND hWnd)
{
    return AfxIsWindow(hWnd) ? hWnd->widget.data() : nullptr;
}

HWND AfxHandleFromWidget(const QWidget* widget)
{
    auto found = WidgetWindows().find(widget);
    return found == WidgetWindows().end() ? nullptr : found->second;
}

HWND AfxDialogItem(HWND hDlg, int nID)
{
    if (!AfxIsWindow(hDlg))
        return nullptr;
    for (HWND child : hDlg->children) {
        // With duplicate numbers, such as several IDC_STATIC labels, the first in template order
        // is returned.
        if (child->id == nID)
            return child;
    }
    return nullptr;
}

CWnd* AfxWrapperOf(HWND hWnd)
{
    if (!AfxIsWindow(hWnd))
        return nullptr;
    // The record owns this wrapper, so the returned pointer is valid only as long as the window.
    // It is separate from the permanent object.
    if (hWnd->wrapper == nullptr) {
        hWnd->wrapper = MakeWrapper(hWnd->kind);
        hWnd->wrapper->m_hWnd = hWnd;
    }
    return hWnd->wrapper.get();
}
