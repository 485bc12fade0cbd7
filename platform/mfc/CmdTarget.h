// CCmdTarget: the root of every class that receives commands through a message map.
#pragma once

#include "platform/mfc/MessageMap.h"

class CCmdTarget {
public:
    CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;
    virtual ~CCmdTarget() = default;

    // Runs the handler that this object's map chain holds for command nID with notification
    // nCode; FALSE when no entry matches. User-interface thread.
    virtual BOOL OnCmdMsg(UINT nID, int nCode);

    // The handler of message nMessage (WM_COMMAND excluded) in this object's map chain, or null.
    const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT nMessage) const;

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
};
