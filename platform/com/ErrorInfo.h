// Error information: why the last failed operation on a thread failed, in plain words that name
// the address or file concerned. The platform keeps one record per thread, as COM does: an
// operation that fails records it on the thread that it runs on (SetErrorInfo), and whoever
// reports the failure to the user takes it (GetErrorInfo, which also clears it). The media graph
// carries a record made on its streaming thread over to the thread that waits for the stream's
// end. Descriptions are the system's 8-bit text (UTF-8) as wide text.
#pragma once

#include "platform/com/SysString.h"
#include "platform/com/Unknown.h"

#include <string>

inline constexpr IID IID_IErrorInfo{
    0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

struct IErrorInfo : IUnknown {
    // A copy of the description for the caller to free with SysFreeString.
    virtual HRESULT GetDescription(BSTR* pBstrDescription) = 0;

protected:
    ~IErrorInfo() = default;
};

// Any thread, for that thread. Replaces the thread's record with perrinfo (null clears it); the
// thread holds its own reference. dwReserved must be 0.
HRESULT SetErrorInfo(DWORD dwReserved, IErrorInfo* perrinfo);
// Any thread, for that thread. S_OK and the record (the caller releases it), which the thread no
// longer holds; S_FALSE and null when there is none.
HRESULT GetErrorInfo(DWORD dwReserved, IErrorInfo** pperrinfo);

// The platform's own shorthand over the pair above, on the calling thread.
// A new record saying reason; an empty reason clears the record.
void SetErrorReason(const std::string& reason);
// Adds reason after what the record already says (a new line), or starts a record.
void AddErrorReason(const std::string& reason);
// What the record says, and clears it; empty when there is none.
std::string TakeErrorReason();
// What the record says, leaving it in place.
std::string PeekErrorReason();
