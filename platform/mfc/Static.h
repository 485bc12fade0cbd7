// CStatic: the framework's wrapper of a static control, a text or an icon.
#pragma once

#include "platform/mfc/Wnd.h"

class CStatic : public CWnd {};
