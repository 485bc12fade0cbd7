// The entry of every user-interface test program: Qt's offscreen platform (set here, whatever
// the environment says), the Qt application, and the framework started as for a program file
// named "Tarnwick" in the test's folder.

#include "platform/mfc/Module.h"
#include "platform/mfc/WinApp.h"
#include "platform/mfc/WinMain.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <memory>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);

    // A framework test program has no application object of its own.
    std::unique_ptr<CWinApp> fallbackApp;
    if (AfxGetApp() == nullptr)
        fallbackApp = std::make_unique<CWinApp>();

    std::filesystem::path program = std::filesystem::absolute(argv[0]).parent_path() / "Tarnwick";
    static char commandLine[] = "";
    if (!AfxWinInit(AfxModuleFromPath(program.string()), nullptr, commandLine, SW_SHOWDEFAULT))
        return 2;
    return RUN_ALL_TESTS();
}
