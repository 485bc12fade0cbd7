// Sleep: suspends the calling thread for a number of milliseconds. On a thread with a wait pump
// (platform/win32/WaitPump.h) the pump runs meanwhile, so the thread's windows stay alive.
#pragma once

#include "platform/win32/WinTypes.h"

void Sleep(DWORD dwMilliseconds);
