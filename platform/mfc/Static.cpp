/*
 * Returns the icon stored with the control's window, or null when the window is gone or is no icon
 * control.
 */
#include "platform/mfc/Static.h"

#include "platform/mfc/WindowHandle.h"

HICON CStatic::GetIcon() const
{
    if (!AfxIsWindow(m_hWnd) || m_hWnd->kind != AfxWindowKind::StaticIcon)
        return nullptr;
    return m_hWnd->bigIcon;
}
