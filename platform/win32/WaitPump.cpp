#include "platform/win32/WaitPump.h"

namespace {
thread_local IWaitPump* t_pump = nullptr;
}

void SetWaitPump(IWaitPump* pump) { t_pump = pump; }

IWaitPump* GetWaitPump() { return t_pump; }
