// CButton: the framework's wrapper of a button control (push button or radio button).
#pragma once

#include "platform/mfc/Wnd.h"

class CButton : public CWnd {
public:
    // BST_CHECKED or BST_UNCHECKED; a push button is never checked. User-interface thread.
    int GetCheck() const;
    // Sets the check state of this button alone; other buttons of its group keep theirs.
    void SetCheck(int nCheck);
};
