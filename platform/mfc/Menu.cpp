/*
 * Edits and queries the item list behind a menu handle. Text lookup and enabling share FindItem,
 * which takes an item by number or by position as the flags say. Without a menu, each method
 * reports failure instead of touching the list.
 */
#include "platform/mfc/Menu.h"

#include "platform/mfc/MenuData.h"

namespace {

// The result points into the item vector, so it is valid only until the next append.
HMENU__::Item* FindItem(HMENU menu, UINT nID, UINT nFlags)
{
    if (menu == nullptr)
        return nullptr;
    if (nFlags & MF_BYPOSITION) {
        if (nID >= menu->items.size())
            return nullptr;
        return &menu->items[nID];
    }
    for (HMENU__::Item& item : menu->items) {
        // Separators carry number 0 and are skipped, so a search for 0 cannot hit one; by position
        // they are found.
        if ((item.flags & MF_SEPARATOR) == 0 && item.id == nID)
            return &item;
    }
    return nullptr;
}

// The flags a caller may set; others passed to AppendMenu are dropped.
constexpr UINT kStateFlags = MF_GRAYED | MF_DISABLED;

} // namespace

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, LPCSTR lpszNewItem)
{
    if (m_hMenu == nullptr)
        return FALSE;
    if (nFlags & MF_SEPARATOR) {
        m_hMenu->items.push_back({MF_SEPARATOR | (nFlags & kStateFlags), 0, {}});
        return TRUE;
    }
    m_hMenu->items.push_back(
        {MF_STRING | (nFlags & kStateFlags), nIDNewItem, lpszNewItem ? lpszNewItem : ""});
    return TRUE;
}

UINT CMenu::GetMenuItemCount() const
{
    if (m_hMenu == nullptr)
        return static_cast<UINT>(-1);
    return static_cast<UINT>(m_hMenu->items.size());
}

UINT CMenu::GetMenuItemID(int nPos) const
{
    if (m_hMenu == nullptr || nPos < 0 || static_cast<size_t>(nPos) >= m_hMenu->items.size())
        return static_cast<UINT>(-1);
    const HMENU__::Item& item = m_hMenu->items[static_cast<size_t>(nPos)];
    return (item.flags & MF_SEPARATOR) ? 0 : static_cast<UINT>(item.id);
}

int CMenu::GetMenuString(UINT nIDItem, CString& rString, UINT nFlags) const
{
    const HMENU__::Item* item = FindItem(m_hMenu, nIDItem, nFlags);
    rString = item ? item->text : std::string();
    return rString.GetLength();
}

UINT CMenu::EnableMenuItem(UINT nIDEnableItem, UINT nEnable)
{
    // nEnable does double duty: its MF_BYPOSITION bit steers the lookup, its state bits are the
    // new state.
    HMENU__::Item* item = FindItem(m_hMenu, nIDEnableItem, nEnable);
    if (item == nullptr)
        return static_cast<UINT>(-1);
    UINT previous = item->flags & kStateFlags;
    // Replaces both state bits and keeps the rest, so passing neither MF_GRAYED nor MF_DISABLED
    // enables the item.
    item->flags = (item->flags & ~kStateFlags) | (nEnable & kStateFlags);
    return previous;
}
