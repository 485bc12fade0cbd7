// Message maps: each class that handles messages has one static table of entries (message,
// notification code, range of control numbers, handler), chained to its base class's table.
// Dispatch walks the chain from the most derived class; the first matching entry wins.
//
//     BEGIN_MESSAGE_MAP(CMyDlg, CDialog)
//         ON_WM_PAINT()
//         ON_BN_CLICKED(IDC_GO, OnGo)
//     END_MESSAGE_MAP()
//
// A command handler is named as a member of the class (OnGo) or of a base (CWinApp::OnHelp).
#pragma once

#include "platform/mfc/WinUser.h"

class CCmdTarget;

// Calls one handler of pTarget, unpacking the message's parameters for it.
using AFX_MSGHANDLER = LRESULT (*)(CCmdTarget* pTarget, WPARAM wParam, LPARAM lParam);

// One row of a message table: the first four fields say what it matches, the last what to call.
// The ON_ macros fill rows by position, so the order of the fields must not change.
struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    // The notification code for WM_COMMAND rows; the rows for other messages hold 0.
    UINT nCode;
    // First control number of the range; the macros here set it equal to nLastID, so each row
    // names a single control. It is 0 for messages that concern no control.
    UINT nID;
    UINT nLastID;
    // Null only in the row that ends the table.
    AFX_MSGHANDLER pfn;
};

// One class's table and the link to its base class's table.
struct AFX_MSGMAP {
    // A function rather than a pointer to the table, so a derived class can fill in its map
    // without the base class's map having been built yet.
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    // Carries no count: readers stop at the all-zero row that END_MESSAGE_MAP adds.
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// The static function gives this class's own table, for derived classes to chain to; the virtual
// one gives the table of the object's actual class, where dispatch starts. The base class must
// therefore declare a virtual GetMessageMap. Members declared after the macro are protected until
// the next access specifier.
#define DECLARE_MESSAGE_MAP()                                                                      \
protected:                                                                                         \
    static const AFX_MSGMAP* GetThisMessageMap();                                                  \
    const AFX_MSGMAP* GetMessageMap() const override;

// Opens the body of GetThisMessageMap and its array of rows, so END_MESSAGE_MAP must follow to
// close both. Because the rows are written inside a member function, their lambdas may call the
// class's private and protected handlers. ThisClass is the name the ON_ macros cast to; a map
// without rows never uses it, hence maybe_unused.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                     \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }              \
    const AFX_MSGMAP* theClass::GetThisMessageMap()                                                \
    {                                                                                              \
        using ThisClass [[maybe_unused]] = theClass;                                               \
        using TheBaseClass = baseClass;                                                            \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {
// Ends the array with the all-zero row and links the base class. Both tables are static locals:
// they are built at the first call, and the returned address stays valid from then on.
#define END_MESSAGE_MAP()                                                                          \
    {                                                                                              \
        0, 0, 0, 0, nullptr                                                                        \
    }                                                                                              \
    }                                                                                              \
    ;                                                                                              \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, _messageEntries};      \
    return &messageMap;                                                                            \
    }

// ON_COMMAND(100, OnGo) becomes the row {WM_COMMAND, 0, 100, 100, lambda}. The cast is unchecked
// and is right only because a row is reached through the map chain of the target's own class.
// memberFxn is pasted after the arrow, so a qualified name such as CWinApp::OnHelp calls that very
// version, even if it is virtual. The trailing comma lets rows follow one another without
// separators.
#define ON_COMMAND(id, memberFxn)                                                                  \
    {WM_COMMAND, 0, static_cast<UINT>(id), static_cast<UINT>(id),                                  \
     [](CCmdTarget* pTarget, WPARAM, LPARAM) -> LRESULT {                                          \
         static_cast<ThisClass*>(pTarget)->memberFxn();                                            \
         return 0;                                                                                 \
     }},

// Same row as ON_COMMAND but with the button's notification code. BN_CLICKED is 0 in Win32, where
// the two rows come out equal.
#define ON_BN_CLICKED(id, memberFxn)                                                               \
    {WM_COMMAND, BN_CLICKED, static_cast<UINT>(id), static_cast<UINT>(id),                         \
     [](CCmdTarget* pTarget, WPARAM, LPARAM) -> LRESULT {                                          \
         static_cast<ThisClass*>(pTarget)->memberFxn();                                            \
         return 0;                                                                                 \
     }},

// Passes the command from wParam, narrowed to UINT, and lParam unchanged; the handler's class must
// provide or inherit OnSysCommand.
#define ON_WM_SYSCOMMAND()                                                                         \
    {WM_SYSCOMMAND, 0, 0, 0, [](CCmdTarget* pTarget, WPARAM wParam, LPARAM lParam) -> LRESULT {    \
         static_cast<ThisClass*>(pTarget)->OnSysCommand(static_cast<UINT>(wParam), lParam);        \
         return 0;                                                                                 \
     }},

// The handler gets no parameters; it obtains its device context itself, for which CPaintDC exists.
#define ON_WM_PAINT()                                                                              \
    {WM_PAINT, 0, 0, 0, [](CCmdTarget* pTarget, WPARAM, LPARAM) -> LRESULT {                       \
         static_cast<ThisClass*>(pTarget)->OnPaint();                                              \
         return 0;                                                                                 \
     }},

// Unlike the command rows, the result matters: the icon handle travels back to the sender as the
// LRESULT.
#define ON_WM_QUERYDRAGICON()                                                                      \
    {WM_QUERYDRAGICON, 0, 0, 0, [](CCmdTarget* pTarget, WPARAM, LPARAM) -> LRESULT {               \
         return reinterpret_cast<LRESULT>(static_cast<ThisClass*>(pTarget)->OnQueryDragIcon());    \
     }},

// A handler taking the message's raw parameters: LRESULT OnX(WPARAM, LPARAM).
#define ON_MESSAGE(message, memberFxn)                                                             \
    {static_cast<UINT>(message), 0, 0, 0,                                                          \
     [](CCmdTarget* pTarget, WPARAM wParam, LPARAM lParam) -> LRESULT {                            \
         return static_cast<ThisClass*>(pTarget)->memberFxn(wParam, lParam);                       \
     }},
