// Sleep: suspends the calling thread for a number of milliseconds. On a thread with a wait pump
// (platform/win32/WaitPump.h) the pump runs meanwhile, so the thread's windows stay alive; a pump
// that keeps no pauses ends the pause at once.
#pragma once

#include "platform/win32/WinTypes.h"

void Sleep(DWORD dwMilliseconds);
