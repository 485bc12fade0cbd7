// Icon group 128, the program icon: the bytes of Tarnwick.ico, embedded at build time.

#include "platform/mfc/IconResource.h"
#include "res/Resource.h"

extern const BYTE kTarnwickIcon[];
extern const size_t kTarnwickIconSize;

namespace {

const AFX_ICON_RESOURCE kIcons[] = {
    {IDR_MAINFRAME, kTarnwickIcon, kTarnwickIconSize},
    {0, nullptr, 0},
};

} // namespace

const AFX_ICON_RESOURCE* g_afxIconResources = kIcons;
