// Everything the system's code uses of the dialog framework, with the Win32 window and file
// services that come with it.
#pragma once

#include "platform/mfc/Button.h"
#include "platform/mfc/DC.h"
#include "platform/mfc/DataExchange.h"
#include "platform/mfc/Dialog.h"
#include "platform/mfc/Edit.h"
#include "platform/mfc/Menu.h"
#include "platform/mfc/MessageBox.h"
#include "platform/mfc/PaintDC.h"
#include "platform/mfc/Rect.h"
#include "platform/mfc/Static.h"
#include "platform/mfc/String.h"
#include "platform/mfc/WinApp.h"
#include "platform/mfc/WinUser.h"
#include "platform/mfc/Wnd.h"
#include "platform/win32/File.h"
#include "platform/win32/SystemMetrics.h"
