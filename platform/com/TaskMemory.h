// The task allocator: blocks that one side allocates and the other frees, such as a media type's
// format block handed to the caller of GetConnectedMediaType.
#pragma once

#include "platform/win32/WinTypes.h"

#include <cstddef>

// Null when the block cannot be had.
LPVOID CoTaskMemAlloc(size_t cb);
// Null is allowed.
void CoTaskMemFree(LPVOID pv);
