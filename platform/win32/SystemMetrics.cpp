/*
 * Answers icon sizes from the application's current Qt style and screen sizes from the primary
 * screen, asking Qt anew at each call.
 */
#include "platform/win32/SystemMetrics.h"

#include <QApplication>
#include <QScreen>
#include <QStyle>

int GetSystemMetrics(int nIndex)
{
    // The cast also gives null for a plain QCoreApplication or QGuiApplication, which has no
    // widget style to ask.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return 0;
    QStyle* style = QApplication::style();
    switch (nIndex) {
    case SM_CXICON:
    case SM_CYICON:
        return style->pixelMetric(QStyle::PM_LargeIconSize);
    case SM_CXSMICON:
    case SM_CYSMICON:
        return style->pixelMetric(QStyle::PM_SmallIconSize);
    case SM_CXSCREEN:
    case SM_CYSCREEN: {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (screen == nullptr)
            return 0;
        QSize size = screen->geometry().size();
        return nIndex == SM_CXSCREEN ? size.width() : size.height();
    }
    default:
        return 0;
    }
}
