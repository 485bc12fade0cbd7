// CTarnwickApp: the application object. Its start-up runs the capture dialog modally and then
// tells the framework there is nothing more to run, so the process ends.
#pragma once

#include "platform/mfc/Afx.h"
#include "res/Resource.h"

class CTarnwickApp : public CWinApp {
public:
    CTarnwickApp();

    // Main thread, once, after the framework's start-up. Always FALSE.
    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

extern CTarnwickApp theApp;
