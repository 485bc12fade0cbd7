// What an icon handle names: the images of one icon group and the size the icon was loaded at,
// which is the size it is drawn at. Icons loaded from the resources are shared and live until
// the application ends. Internal to the framework; user-interface thread.
#pragma once

#include "platform/mfc/WinUser.h"

#include <QIcon>
#include <QSize>

struct HICON__ {
    QIcon images;
    QSize size;
};

// Icon group nID of the resources, loaded for drawing at cx by cy pixels; the same handle for the
// same group and size. Null when the group is missing or is no icon file.
HICON AfxLoadIcon(UINT nID, int cx, int cy);

// The icon's picture at its loaded size.
QPixmap AfxIconPixmap(HICON hIcon);
