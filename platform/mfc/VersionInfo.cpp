/*
 * Formats the version record as dotted text: 0x00010002 and 0x00030004 give 1.2.3.4.
 */
#include "platform/mfc/VersionInfo.h"

// Weak, so a program's own definition replaces this null and a program without one still links.
__attribute__((weak)) const AFX_VERSION_INFO* g_afxVersionInfo = nullptr;

std::string AfxFileVersionText()
{
    const AFX_VERSION_INFO* info = g_afxVersionInfo;
    if (info == nullptr)
        return {};
    return std::to_string(info->fileVersionMS >> 16) + "." +
           std::to_string(info->fileVersionMS & 0xFFFF) + "." +
           std::to_string(info->fileVersionLS >> 16) + "." +
           std::to_string(info->fileVersionLS & 0xFFFF);
}
