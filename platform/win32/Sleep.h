// Sleep: suspends the calling thread for a number of milliseconds.
#pragma once

#include "platform/win32/WinTypes.h"

void Sleep(DWORD dwMilliseconds);
