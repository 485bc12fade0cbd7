/*
 * Reads the limit from the Qt line edit, or 0 without one.
 */
#include "platform/mfc/Edit.h"

#include "platform/mfc/WindowHandle.h"

#include <QLineEdit>

UINT CEdit::GetLimitText() const
{
    auto* edit = qobject_cast<QLineEdit*>(AfxWidgetFromHandle(m_hWnd));
    return edit ? static_cast<UINT>(edit->maxLength()) : 0;
}
