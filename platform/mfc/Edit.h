// CEdit: the framework's wrapper of a single-line edit control. Its text is read and set with
// the window operations (GetWindowText, SetWindowText).
#pragma once

#include "platform/mfc/Wnd.h"

class CEdit : public CWnd {};
