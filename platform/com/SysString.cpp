/*
 * Copies and frees wide text through the task allocator.
 */
#include "platform/com/SysString.h"

#include "platform/com/TaskMemory.h"

#include <cwchar>

BSTR SysAllocString(const WCHAR* psz)
{
    if (psz == nullptr)
        return nullptr;
    // Counts the terminator. No length is stored, so the text ends at its first null.
    size_t bytes = (std::wcslen(psz) + 1) * sizeof(WCHAR);
    auto* copy = static_cast<BSTR>(CoTaskMemAlloc(bytes));
    if (copy != nullptr)
        std::wmemcpy(copy, psz, bytes / sizeof(WCHAR));
    return copy;
}

void SysFreeString(BSTR bstrString) { CoTaskMemFree(bstrString); }
