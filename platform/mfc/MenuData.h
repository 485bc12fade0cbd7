// What a menu handle names: the items of one menu, in order. Shared by the menu wrapper and the
// window system's own system menus; holds no window-system object.
#pragma once

#include "platform/mfc/WinUser.h"

#include <string>
#include <vector>

struct HMENU__ {
    struct Item {
        UINT flags;
        UINT_PTR id;
        std::string text;
    };
    std::vector<Item> items;
};
