// GetSystemMetrics: sizes the desktop gives the program's windows (icons, screen), read from the
// running window system. Call it on the user-interface thread once the application exists;
// before that, and for any index it does not know, it answers 0 as the platform does.
#pragma once

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
constexpr int SM_CXSMICON = 49;
constexpr int SM_CYSMICON = 50;

int GetSystemMetrics(int nIndex);
