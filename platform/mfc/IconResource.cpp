/*
 * Finds an icon group by walking the table up to the entry numbered 0.
 */
#include "platform/mfc/IconResource.h"

// Weak, so that a program without icon groups still links; lookups then return null.
__attribute__((weak)) const AFX_ICON_RESOURCE* g_afxIconResources = nullptr;

const AFX_ICON_RESOURCE* AfxFindIconResource(UINT nID)
{
    for (const AFX_ICON_RESOURCE* entry = g_afxIconResources; entry && entry->nID != 0; ++entry) {
        if (entry->nID == nID)
            return entry;
    }
    return nullptr;
}
