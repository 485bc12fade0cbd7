/*
 * Watches the application's Show events and pairs new popup menus and top-level windows with the
 * waiting actions, each kind from its own queue. A matched action is put on a zero timer, so it
 * runs once the event loop turns again and not in the middle of the show.
 */
#include "tests/uisupport/WindowWatcher.h"

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

WindowWatcher::WindowWatcher() { qApp->installEventFilter(this); }

WindowWatcher::~WindowWatcher() { qApp->removeEventFilter(this); }

void WindowWatcher::OnNextWindow(const std::string& caption, std::function<void(QWidget*)> action)
{
    m_windowActions.push_back({caption, std::move(action)});
}

void WindowWatcher::OnNextPopupMenu(std::function<void(QMenu*)> action)
{
    m_menuActions.push_back(std::move(action));
}

bool WindowWatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Show || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!widget->isWindow())
        return false;

    if (auto* menu = qobject_cast<QMenu*>(widget)) {
        if (m_menuActions.empty())
            return false;
        // The entry leaves the queue when the menu is shown, before its action runs, so a menu
        // opened by that action meets the next entry.
        auto action = std::move(m_menuActions.front());
        m_menuActions.pop_front();
        QPointer<QMenu> guard(menu);
        QTimer::singleShot(0, menu, [guard, action] {
            if (guard != nullptr)
                action(guard);
        });
        return false;
    }
    if (qobject_cast<QMessageBox*>(widget) != nullptr)
        return false;

    std::string caption = widget->windowTitle().toStdString();
    m_captions.push_back(caption);
    // Only the front entry is compared. With "A" and then "B" waiting, a window "B" is recorded in
    // m_captions but runs nothing, and both entries stay.
    if (m_windowActions.empty() || m_windowActions.front().caption != caption)
        return false;
    auto action = std::move(m_windowActions.front().action);
    m_windowActions.pop_front();
    QPointer<QWidget> guard(widget);
    QTimer::singleShot(0, widget, [guard, action] {
        if (guard != nullptr)
            action(guard);
    });
    return false;
}
