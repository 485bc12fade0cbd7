/*
 * Filters the events of the whole application, records each message box as it is shown and queues
 * a zero timer that answers it. The queued step opens the details, runs the test's action and then
 * clicks a button, in that order. The filter returns false throughout, so the boxes still get
 * their events. The watcher must stay alive until a queued answer has run, because that step uses
 * its members.
 */
#include "tests/uisupport/MessageBoxWatcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QTest>
#include <QTimer>

MessageBoxWatcher::MessageBoxWatcher() { qApp->installEventFilter(this); }

MessageBoxWatcher::~MessageBoxWatcher() { qApp->removeEventFilter(this); }

std::vector<std::string> MessageBoxWatcher::Texts() const
{
    std::vector<std::string> texts;
    for (const ShownMessageBox& box : m_shown)
        texts.push_back(box.text);
    return texts;
}

bool MessageBoxWatcher::eventFilter(QObject* watched, QEvent* event)
{
    auto* box = qobject_cast<QMessageBox*>(watched);
    if (box == nullptr || event->type() != QEvent::Show)
        return false;

    ShownMessageBox shown;
    shown.text = box->text().toStdString();
    shown.caption = box->windowTitle().toStdString();
    // Drops the mnemonic marker, so "&OK" is recorded as "OK".
    for (QAbstractButton* button : box->buttons())
        shown.buttons.push_back(button->text().remove(u'&').toStdString());
    if (QWidget* owner = box->parentWidget())
        shown.ownerCaption = owner->window()->windowTitle().toStdString();
    m_shown.push_back(shown);

    // The box's modal run starts right after it is shown; answer it from inside that run.
    QPointer<QMessageBox> guard(box);
    // An index is kept instead of a reference because later boxes can make the vector reallocate;
    // the bounds check below covers a Clear in between.
    size_t index = m_shown.size() - 1;
    QTimer::singleShot(0, box, [this, guard, index] {
        if (guard == nullptr)
            return;
        for (QAbstractButton* details : guard->buttons()) {
            if (details->text() != QStringLiteral("Show Details..."))
                continue;
            QTest::mouseClick(details, Qt::LeftButton);
            auto* area = guard->findChild<QTextEdit*>();
            if (area != nullptr && area->isVisible() && index < m_shown.size())
                m_shown[index].details = area->toPlainText().toStdString();
            break;
        }
        if (m_beforeAnswer)
            m_beforeAnswer(guard);
        // The action may have destroyed the box, which sets the guard to null.
        if (guard == nullptr)
            return;
        // Prefers OK, then the default button, then the first one, so that a box with neither of
        // the former does not block the test.
        QAbstractButton* button = guard->button(QMessageBox::Ok);
        if (button == nullptr)
            button = guard->defaultButton();
        if (button == nullptr && !guard->buttons().isEmpty())
            button = guard->buttons().first();
        if (button != nullptr)
            QTest::mouseClick(button, Qt::LeftButton);
    });
    return false;
}
