// RunModal: runs a dialog's DoModal as start-up does (the dialog is the application's main
// window meanwhile) and, once its window is up, calls script on the user-interface thread from
// inside the modal run. The script ends the run as a user would (Escape, "Close"...); a script
// that leaves the dialog running fails the test, and the run is then ended with -2 so that the
// test goes on. Returns DoModal's result.
//
//     int result = RunModal(dlg, [&](DialogDriver& ui) {
//         EXPECT_EQ(ui.Text(IDC_EDIT_SAVETO), "Test.bmp");
//         ui.Press(Qt::Key_Escape);
//     });
//     EXPECT_EQ(result, IDCANCEL);
#pragma once

#include "tests/uisupport/DialogDriver.h"

#include <functional>

class CDialog;

int RunModal(CDialog& dialog, const std::function<void(DialogDriver&)>& script);
