// CDC: the framework's wrapper of a device context, the surface a window draws on while it
// paints. User-interface thread.
#pragma once

#include "platform/mfc/Rect.h"
#include "platform/mfc/WinUser.h"

class CDC {
public:
    CDC() = default;
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;
    virtual ~CDC() = default;

    HDC GetSafeHdc() const { return m_hDC; }
    operator HDC() const { return m_hDC; }

    // Draws the icon with its top-left corner at (x, y), at the size it was loaded at; parts
    // that fall outside the surface are cut off. FALSE without an icon or a surface.
    BOOL DrawIcon(int x, int y, HICON hIcon);

    HDC m_hDC = nullptr;
};

// Draws hIcon at (x, y) on hDC; see CDC::DrawIcon.
BOOL DrawIcon(HDC hDC, int x, int y, HICON hIcon);
