// The program's module: the file it was started from. The instance handle of the entry routine
// names one.
#pragma once

#include "platform/mfc/WinUser.h"

#include <string>

// The module for the program file at path; the framework keeps it for the life of the process.
HINSTANCE AfxModuleFromPath(const std::string& path);
// The running program's own module (its file as the system reports it).
HINSTANCE AfxProgramModule(const char* argv0);

// The module's file path; empty for a null handle.
std::string AfxModuleFileName(HINSTANCE hInstance);
// The file's name without folder and extension ("Tarnwick" for "/opt/Tarnwick.EXE").
std::string AfxModuleTitle(HINSTANCE hInstance);
