// The string table.

#include "platform/mfc/StringTable.h"
#include "res/Resource.h"

namespace {

// Pairs string numbers with their texts; a row with a null text ends it.
const AFX_STRING_RESOURCE kStrings[] = {
    {IDS_ABOUTBOX, "&About Tarnwick..."},
    {0, nullptr},
};

} // namespace

const AFX_STRING_RESOURCE* g_afxStringTable = kStrings;
