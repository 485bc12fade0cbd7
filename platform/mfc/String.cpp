/*
 * Implements the parts of CString that accept null text, read the string table or make system
 * strings.
 */
#include "platform/mfc/String.h"

#include "platform/mfc/StringTable.h"
#include "platform/com/WideText.h"

#include <new>

CString::CString(LPCSTR text) : m_text(text ? text : "") {}

CString& CString::operator=(LPCSTR text)
{
    m_text = text ? text : "";
    return *this;
}

BOOL CString::LoadString(UINT nID)
{
    LPCSTR text = AfxFindStringResource(nID);
    // A missing string also clears whatever the object held before.
    m_text = text ? text : "";
    return text != nullptr;
}

BSTR CString::AllocSysString() const
{
    // Converts to wide characters first; the conversion's temporary lives until the copy is made.
    BSTR copy = SysAllocString(AnsiToWide(m_text).c_str());
    if (copy == nullptr)
        throw std::bad_alloc();
    return copy;
}
