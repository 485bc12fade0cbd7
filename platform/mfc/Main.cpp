// The process entry: makes the Qt application and hands the four entry arguments to the
// framework's entry routine. Qt hears only the program's name: it would take options of its own
// from the command line (-platform, -style...) and abort on some, and the program ignores its
// command line. Without a display the program says so in one line and ends with status 1, where
// Qt alone would abort with advice about reinstalling.

#include "platform/mfc/Module.h"
#include "platform/mfc/WinMain.h"

#include <QApplication>
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// What Qt said while it looked for a display, held until it is known whether there is one.
struct StartupMessage {
    QtMsgType type;
    QString text;
    QByteArray category;
    QByteArray file;
    int line;
    QByteArray function;
};

std::vector<StartupMessage> g_startupMessages;
QtMessageHandler g_previousHandler = nullptr;

void HoldStartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type != QtFatalMsg) {
        g_startupMessages.push_back({type, text, QByteArray(context.category),
                                     QByteArray(context.file), context.line,
                                     QByteArray(context.function)});
        return;
    }
    // No platform could be started: the first thing the display's plugin said is why.
    std::string why;
    for (const StartupMessage& held : g_startupMessages) {
        if (held.category.startsWith("qt.qpa")) {
            why = held.text.trimmed().toStdString();
            break;
        }
    }
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0'))
        why = "DISPLAY and WAYLAND_DISPLAY are not set";
    std::fprintf(stderr, "Tarnwick: no display to show its window on (%s)\n",
                 why.empty() ? "no window system could be reached" : why.c_str());
    std::fflush(stderr);
    _exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    int qtArgc = argc > 0 ? 1 : 0;
    char* qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    g_previousHandler = qInstallMessageHandler(HoldStartupMessage);
    QApplication application(qtArgc, qtArgv);
    qInstallMessageHandler(g_previousHandler);
    // A display was found: what was said on the way is said as ever.
    for (const StartupMessage& held : g_startupMessages) {
        const QMessageLogContext context(held.file.constData(), held.line,
                                         held.function.constData(), held.category.constData());
        qt_message_output(held.type, context, held.text);
    }
    g_startupMessages.clear();
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
    }
    return AfxWinMain(AfxProgramModule(argv[0]), nullptr, commandLine.data(), SW_SHOWDEFAULT);
}
