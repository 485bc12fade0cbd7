// How a dialog appears to assistive technology (screen readers, over the desktop's accessibility
// bus). A dialog window is a dialog, and each edit field is named by, and labelled by, the static
// text that stands to its left on its row, as a sighted user reads the form. The dialog's automatic radio buttons are exclusive by the dialog's groups, not Qt's, so
// Qt would announce them as check boxes: they are announced as radio buttons with their checked
// state, whose toggle action clicks them, and the radio buttons of one group stand together in
// one grouping object, in the place of the group's first radio button among the dialog's
// children. User-interface thread.
#pragma once

#include "platform/mfc/DialogTemplate.h"
#include "platform/mfc/WinUser.h"

// Tells Qt how to present dialog windows and their radio buttons. The dialog builder calls it
// before it makes a dialog's first widget: Qt keeps what it presented a widget as.
void AfxInstallDialogAccessibility();

// Gives each edit field of dialog hDlg, built from dialogTemplate, its label: of the static texts
// whose rows in the template overlap the field's and that end left of it, the nearest. A label
// with no access key of its own takes the field as its buddy, which Qt reads as the field's name
// and labelled-by relation; one whose access key moves elsewhere, or one with SS_NOPREFIX (which
// a buddy would make read its ampersands as access keys), only names the field. Called after
// the access keys' buddies are set and before the static texts take their texts.
void AfxLabelEditFields(HWND hDlg, const AFX_DLGTEMPLATE& dialogTemplate);

// Makes the grouping objects of dialog hDlg's radio buttons, once its controls exist.
void AfxGroupRadioButtons(HWND hDlg);
