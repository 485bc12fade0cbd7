// How a dialog appears to assistive technology (screen readers, over the desktop's accessibility
// bus). The dialog's automatic radio buttons are exclusive by the dialog's groups, not Qt's, so
// Qt would announce them as check boxes: they are announced as radio buttons with their checked
// state, whose toggle action clicks them, and the radio buttons of one group stand together in
// one grouping object, in the place of the group's first radio button among the dialog's
// children. User-interface thread.
#pragma once

#include "platform/mfc/WinUser.h"

// Tells Qt how to present dialog windows and their radio buttons. The dialog builder calls it
// before it makes a dialog's first widget: Qt keeps what it presented a widget as.
void AfxInstallDialogAccessibility();

// Makes the grouping objects of dialog hDlg's radio buttons, once its controls exist.
void AfxGroupRadioButtons(HWND hDlg);
