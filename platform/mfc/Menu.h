// CMenu: the framework's wrapper of a menu handle. The menus a program meets belong to their
// windows (the system menu); the wrapper only borrows them.
#pragma once

#include "platform/mfc/String.h"
#include "platform/mfc/WinUser.h"

class CMenu {
public:
    CMenu() = default;
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;
    virtual ~CMenu() = default;

    HMENU GetSafeHmenu() const { return m_hMenu; }

    // Appends an item at the end: MF_SEPARATOR (no number, no text) or MF_STRING with a number
    // and its text, which is copied; MF_GRAYED and MF_DISABLED may be added. FALSE without a menu.
    BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, LPCSTR lpszNewItem = nullptr);

    // (UINT)-1 without a menu.
    UINT GetMenuItemCount() const;
    // The item's number; 0 for a separator, (UINT)-1 for a position that does not exist.
    UINT GetMenuItemID(int nPos) const;
    // The item's text with its ampersands; 0 and an empty text when there is no such item.
    int GetMenuString(UINT nIDItem, CString& rString, UINT nFlags) const;
    // Sets MF_GRAYED / MF_DISABLED of an item; returns its previous state, (UINT)-1 if none.
    UINT EnableMenuItem(UINT nIDEnableItem, UINT nEnable);

    HMENU m_hMenu = nullptr;
};
