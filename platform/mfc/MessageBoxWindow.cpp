/*
 * Builds and runs the Qt message box for a Win32-style request. AfxShowMessageBox tells a waiting
 * command that a box is opening, maps the type bits to buttons and an icon, runs the box, and maps
 * the pressed button back to an ID code. ButtonsOf and AnswerOf must stay in step: a button
 * offered by the first needs a case in the second, or it is answered as IDCANCEL.
 */
#include "platform/mfc/MessageBoxWindow.h"

#include "platform/mfc/CommandWait.h"
#include "platform/mfc/WindowHandle.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTextEdit>

namespace {

// Ctrl+C copies the whole box as text, caption, message and buttons between rules, as the
// platform's message boxes do, so that a user can paste what a box said; the details too, after
// the message, while they are shown.
class CopyableMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // Other keys go to the base class, which keeps Enter, Escape and the access keys working.
        if (!event->matches(QKeySequence::Copy)) {
            QMessageBox::keyPressEvent(event);
            return;
        }
        const QString rule = QStringLiteral("---------------------------\n");
        QString buttons;
        // text() returns a copy, so removing the ampersands leaves the button's own label alone.
        for (QAbstractButton* button : this->buttons())
            buttons += button->text().remove(QLatin1Char('&')) + QStringLiteral("   ");
        QString details;
        // The text edit belongs to the details area, so it is missing in a box without details and
        // hidden while they are folded away.
        auto* detailsView = findChild<QTextEdit*>();
        if (detailsView != nullptr && detailsView->isVisible())
            details = detailedText() + QLatin1Char('\n') + rule;
        QGuiApplication::clipboard()->setText(rule + windowTitle() + QLatin1Char('\n') + rule +
                                              text() + QLatin1Char('\n') + rule + details +
                                              buttons + QLatin1Char('\n') + rule);
    }
};

// Only the button bits of nType count here; a combination not listed gets a single OK button.
QMessageBox::StandardButtons ButtonsOf(UINT nType)
{
    switch (nType & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case MB_YESNOCANCEL:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MB_YESNO:
        return QMessageBox::Yes | QMessageBox::No;
    default:
        return QMessageBox::Ok;
    }
}

QMessageBox::Icon IconOf(UINT nType)
{
    switch (nType & MB_ICONMASK) {
    case MB_ICONHAND:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
        return QMessageBox::Warning;
    case MB_ICONASTERISK:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

int AnswerOf(int button)
{
    switch (button) {
    case QMessageBox::Ok:
        return IDOK;
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    // Covers Cancel and also any result that is none of the listed buttons.
    default:
        return IDCANCEL;
    }
}

} // namespace

int AfxShowMessageBox(HWND hOwner, LPCSTR lpszText, LPCSTR lpszCaption, UINT nType,
                      LPCSTR lpszDetails)
{
    // Must come before exec, which does not return until the user has answered.
    if (AfxCommandWait* command = AfxCommandWait::Current())
        command->BoxOpening();
    QWidget* owner = AfxWidgetFromHandle(hOwner);
    // A hidden owner is dropped, and the box then opens as a window of its own.
    if (owner != nullptr && !owner->isVisible())
        owner = nullptr;
    CopyableMessageBox box(IconOf(nType), QString::fromUtf8(lpszCaption ? lpszCaption : ""),
                           QString::fromUtf8(lpszText ? lpszText : ""), ButtonsOf(nType), owner);
    // Otherwise Qt guesses the format, and a text that looks like HTML would be rendered as
    // markup.
    box.setTextFormat(Qt::PlainText);
    // Setting detailed text is what makes Qt add the details button, so empty details must not
    // reach it as content.
    if (lpszDetails != nullptr && *lpszDetails != '\0')
        box.setDetailedText(QString::fromUtf8(lpszDetails));
    // Blocks the program's other windows as well, even when the box has no owner.
    box.setWindowModality(Qt::ApplicationModal);
    return AnswerOf(box.exec());
}
