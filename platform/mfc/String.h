// CString: the framework's text class, 8-bit characters in the system's code page. A text is empty
// only when it has no characters; nothing is ever trimmed. It needs no window system, so layers
// without a user interface may hold one.
#pragma once

#include "platform/com/SysString.h"
#include "platform/win32/WinTypes.h"

#include <string>

class CString {
public:
    CString() = default;
    CString(LPCSTR text);
    CString(const std::string& text) : m_text(text) {}

    CString& operator=(LPCSTR text);

    BOOL IsEmpty() const { return m_text.empty(); }
    int GetLength() const { return static_cast<int>(m_text.size()); }
    void Empty() { m_text.clear(); }
    operator LPCSTR() const { return m_text.c_str(); }

    // Loads string nID of the program's string table; FALSE (and the text empty) when there is none.
    BOOL LoadString(UINT nID);

    // A wide copy for the caller to free with SysFreeString; throws std::bad_alloc when the copy
    // cannot be allocated.
    BSTR AllocSysString() const;

    const std::string& Str() const { return m_text; }

    friend bool operator==(const CString& a, const CString& b) { return a.m_text == b.m_text; }
    friend bool operator==(const CString& a, LPCSTR b) { return a.m_text == (b ? b : ""); }

private:
    std::string m_text;
};
