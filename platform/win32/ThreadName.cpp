#include "platform/win32/ThreadName.h"

#include <pthread.h>

#include <cstring>

void NameThisThread(const char* name)
{
    // The kernel refuses a longer name outright rather than cut it.
    char kept[16] = {};
    std::strncpy(kept, name, sizeof kept - 1);
    pthread_setname_np(pthread_self(), kept);
}
