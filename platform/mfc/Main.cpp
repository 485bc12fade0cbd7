// The process entry: makes the Qt application and hands the four entry arguments to the
// framework's entry routine.

#include "platform/mfc/Module.h"
#include "platform/mfc/WinMain.h"

#include <QApplication>

#include <string>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
    }
    return AfxWinMain(AfxProgramModule(argv[0]), nullptr, commandLine.data(), SW_SHOWDEFAULT);
}
