// The process entry: makes the Qt application and hands the four entry arguments to the
// framework's entry routine. Qt hears only the program's name: it would take options of its own
// from the command line (-platform, -style...) and abort on some, and the program ignores its
// command line.

#include "platform/mfc/Module.h"
#include "platform/mfc/WinMain.h"

#include <QApplication>

#include <string>

int main(int argc, char** argv)
{
    int qtArgc = argc > 0 ? 1 : 0;
    char* qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    QApplication application(qtArgc, qtArgv);
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
    }
    return AfxWinMain(AfxProgramModule(argv[0]), nullptr, commandLine.data(), SW_SHOWDEFAULT);
}
