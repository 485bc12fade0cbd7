/*
 * Finds a string by number, walking the table up to the entry with null text.
 */
#include "platform/mfc/StringTable.h"

// Null here means that lookups find nothing.
__attribute__((weak)) const AFX_STRING_RESOURCE* g_afxStringTable = nullptr;

LPCSTR AfxFindStringResource(UINT nID)
{
    for (const AFX_STRING_RESOURCE* entry = g_afxStringTable; entry && entry->lpszText; ++entry) {
        if (entry->nID == nID)
            return entry->lpszText;
    }
    return nullptr;
}
