/*
 * Implements radio buttons whose exclusivity follows the dialog's groups.
 */
#include "platform/mfc/RadioButton.h"

#include "platform/mfc/DialogNavigation.h"
#include "platform/mfc/WindowHandle.h"

// Qt's own exclusivity works among sibling widgets and would refuse to let the loop in
// nextCheckState uncheck a button.
AfxRadioButton::AfxRadioButton(QWidget* parent) : QRadioButton(parent) { setAutoExclusive(false); }

bool AfxRadioButton::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void AfxRadioButton::nextCheckState()
{
    for (HWND member : AfxGroupOf(AfxHandleFromWidget(this))) {
        if (member->kind == AfxWindowKind::RadioButton && member->widget != this)
            static_cast<QRadioButton*>(member->widget.data())->setChecked(false);
    }
    // Sets rather than toggles, so a second click changes nothing.
    setChecked(true);
}
