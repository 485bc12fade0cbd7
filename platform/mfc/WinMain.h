// The framework's entry routine and its start-up. The process entry hands its four arguments on
// unchanged; the program's command line is not interpreted. Main thread, with the Qt
// application already made.
#pragma once

#include "platform/mfc/WinUser.h"

// Starts the framework, calls InitInstance of the application object and runs the message loop
// only when that returns TRUE. Returns the process's exit code.
int AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow);

// The framework's start-up: records the module, command line and show state in the application
// object, names the application (the string table's title, else the program file's name without
// its extension), reports the version record's file version to the desktop and installs the
// user-interface thread's wait pump (platform/mfc/UiWaitPump.h). FALSE without a Qt application
// or an application object.
BOOL AfxWinInit(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow);
