#include "platform/win32/FreedMemory.h"

#include <malloc.h>

void ReturnFreedMemory()
{
    // Whether anything was given back is of no concern: only the process's size depends on it.
    malloc_trim(0);
}
