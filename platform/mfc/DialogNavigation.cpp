/*
 * Tab and arrow navigation share one circular search, Step, which is given a list of controls, a
 * starting position and a test. Tab searches all the dialog's children for reachable tab stops;
 * the arrows search only the group that AfxGroupOf cuts out of the parent's children.
 */
#include "platform/mfc/DialogNavigation.h"

#include "platform/mfc/WindowHandle.h"

#include <algorithm>

namespace {

bool Reachable(HWND hCtl)
{
    // isHidden tells of the control's own state, so controls still count while the dialog is not
    // yet on screen.
    QWidget* widget = hCtl->widget;
    return widget != nullptr && widget->isEnabled() && !widget->isHidden();
}

// The next reachable element of items after (or before) position `from`, wrapping; going
// forward, `from` may be -1 for "before the first".
HWND Step(const std::vector<HWND>& items, int from, bool bPrevious, bool (*accept)(HWND))
{
    int count = static_cast<int>(items.size());
    for (int n = 1; n <= count; ++n) {
        // Adding count * 2 keeps the remainder from going negative: back from 0 among 4 gives (0 -
        // 1 + 8) % 4 = 3. The last round returns to the start, so a lone reachable control finds
        // itself.
        int index = bPrevious ? (from - n + count * 2) % count : (from + n) % count;
        if (accept(items[static_cast<size_t>(index)]))
            return items[static_cast<size_t>(index)];
    }
    return nullptr;
}

int IndexOf(const std::vector<HWND>& items, HWND hCtl)
{
    auto found = std::find(items.begin(), items.end(), hCtl);
    return found == items.end() ? -1 : static_cast<int>(found - items.begin());
}

} // namespace

HWND AfxNextTabItem(HWND hDlg, HWND hCtl, bool bPrevious)
{
    if (!AfxIsWindow(hDlg))
        return nullptr;
    const std::vector<HWND>& items = hDlg->children;
    int from = IndexOf(items, hCtl);
    // Going back from -1 would begin at the last but one control, so an unknown start always
    // searches forward.
    if (from < 0)
        bPrevious = false;
    return Step(items, from, bPrevious,
                [](HWND h) { return (h->style & WS_TABSTOP) != 0 && Reachable(h); });
}

std::vector<HWND> AfxGroupOf(HWND hCtl)
{
    if (!AfxIsWindow(hCtl) || hCtl->parent == nullptr)
        return {};
    const std::vector<HWND>& items = hCtl->parent->children;
    int at = IndexOf(items, hCtl);
    int first = at;
    while (first > 0 && (items[static_cast<size_t>(first)]->style & WS_GROUP) == 0)
        --first;
    // Starting one past the control keeps its own WS_GROUP from ending its group. With WS_GROUP on
    // 0 and 3, control 1 gets 0 to 2.
    int last = at + 1;
    while (last < static_cast<int>(items.size()) &&
           (items[static_cast<size_t>(last)]->style & WS_GROUP) == 0)
        ++last;
    return std::vector<HWND>(items.begin() + first, items.begin() + last);
}

HWND AfxNextGroupItem(HWND hCtl, bool bPrevious)
{
    std::vector<HWND> group = AfxGroupOf(hCtl);
    HWND next = Step(group, IndexOf(group, hCtl), bPrevious, Reachable);
    // The fallback spares callers a null check on the result, which OnKey relies on.
    return next ? next : hCtl;
}
