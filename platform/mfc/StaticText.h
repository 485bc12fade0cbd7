// How a static text control shows its text: an ampersand marks the access key of the control
// that follows it and "&&" is one ampersand, unless the control has SS_NOPREFIX, when every
// character shows as itself.
#pragma once

#include "platform/win32/WinTypes.h"

#include <QLabel>

// label's buddy, when it has one, is the control the access key moves to.
void AfxSetStaticText(QLabel* label, const QString& text, DWORD style);
