/*
 * Searches the table up to its entry numbered 0; a null table finds nothing.
 */
#include "platform/mfc/DialogTemplate.h"

__attribute__((weak)) const AFX_DLGTEMPLATE* g_afxDialogTemplates = nullptr;

const AFX_DLGTEMPLATE* AfxFindDialogTemplate(UINT nID)
{
    for (const AFX_DLGTEMPLATE* entry = g_afxDialogTemplates; entry && entry->nID != 0; ++entry) {
        if (entry->nID == nID)
            return entry;
    }
    return nullptr;
}
