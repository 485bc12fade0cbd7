/*
 * Draws icons on a window's surface between BeginPaint and EndPaint, which allocate and delete the
 * context that holds the painter.
 */
#include "platform/mfc/DC.h"

#include "platform/mfc/DeviceContext.h"
#include "platform/mfc/Icon.h"
#include "platform/mfc/WindowHandle.h"

BOOL CDC::DrawIcon(int x, int y, HICON hIcon) { return ::DrawIcon(m_hDC, x, y, hIcon); }

BOOL DrawIcon(HDC hDC, int x, int y, HICON hIcon)
{
    if (hDC == nullptr || hDC->painter == nullptr || hIcon == nullptr)
        return FALSE;
    hDC->painter->drawPixmap(QRect(QPoint(x, y), hIcon->size), AfxIconPixmap(hIcon));
    return TRUE;
}

HDC BeginPaint(HWND hWnd)
{
    auto dc = std::make_unique<HDC__>();
    dc->hWnd = hWnd;
    QWidget* widget = AfxWidgetFromHandle(hWnd);
    // Outside a paint event the context still comes back, with a null painter, and DrawIcon then
    // returns FALSE.
    if (widget != nullptr && hWnd->painting)
        dc->painter = std::make_unique<QPainter>(widget);
    return dc.release();
}

void EndPaint(HWND, HDC hDC) { delete hDC; }
