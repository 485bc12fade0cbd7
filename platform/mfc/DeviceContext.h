// What a device-context handle names: the window being painted and, while its paint event runs,
// the painter on its widget. Internal to the framework; user-interface thread.
#pragma once

#include "platform/mfc/WinUser.h"

#include <QPainter>

#include <memory>

struct HDC__ {
    HWND hWnd = nullptr;
    // Null outside the window's paint event: nothing can be drawn then.
    std::unique_ptr<QPainter> painter;
};

// Opens painting on hWnd; the caller ends it with EndPaint.
HDC BeginPaint(HWND hWnd);
void EndPaint(HWND hWnd, HDC hDC);
