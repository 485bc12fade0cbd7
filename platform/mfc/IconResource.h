// Icon groups as data: each is the bytes of an icon file (.ico) holding the group's images.
// The program's resources (res/) provide the table.
#pragma once

#include "platform/win32/WinTypes.h"

#include <cstddef>

struct AFX_ICON_RESOURCE {
    UINT nID;
    const BYTE* data;
    size_t size;
};

// The program's icon groups, ended by one numbered 0; res/ defines it (see DialogTemplate.h).
extern const AFX_ICON_RESOURCE* g_afxIconResources;

// Icon group nID, or null.
const AFX_ICON_RESOURCE* AfxFindIconResource(UINT nID);
