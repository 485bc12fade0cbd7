// CPaintDC: a device context that begins painting its window when constructed and ends it when
// destroyed. Construct it in the window's paint handler (WM_PAINT), on the user-interface thread.
#pragma once

#include "platform/mfc/DC.h"

class CWnd;

class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* pWnd);
    ~CPaintDC() override;

    HWND m_hWnd;
};
