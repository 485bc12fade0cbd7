// BSTR: wide text allocated by the system for another party to free.
#pragma once

#include "platform/win32/WinTypes.h"

using BSTR = WCHAR*;

// A copy of psz, or null when it cannot be allocated (or psz is null).
BSTR SysAllocString(const WCHAR* psz);
// Null is allowed.
void SysFreeString(BSTR bstrString);
