#include "platform/mfc/String.h"

#include "platform/mfc/StringTable.h"

CString::CString(LPCSTR text) : m_text(text ? text : "") {}

CString& CString::operator=(LPCSTR text)
{
    m_text = text ? text : "";
    return *this;
}

BOOL CString::LoadString(UINT nID)
{
    LPCSTR text = AfxFindStringResource(nID);
    m_text = text ? text : "";
    return text != nullptr;
}
