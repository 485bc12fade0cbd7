/*
 * Keeps one error record per thread and converts its text between 8-bit and wide form.
 * SetErrorInfo and GetErrorInfo move counted references into and out of t_record, and the string
 * helpers build on that. SetErrorReason wraps text in a new record, TakeErrorReason reads and
 * removes it, and AddErrorReason peeks at the old text and replaces the record with a joined one.
 * t_record needs no lock because each thread has its own.
 */
#include "platform/com/ErrorInfo.h"

#include "platform/com/KnownGuids.h"
#include "platform/com/WideText.h"

#include <atomic>

namespace {

// Counted on its own, not among the platform objects: a record belongs to its thread, which may
// hold it after every object of a capture is gone.
class CErrorInfo final : public IErrorInfo {
public:
    explicit CErrorInfo(std::wstring description) : m_description(std::move(description)) {}

    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        ULONG refs = --m_refs;
        if (refs == 0)
            delete this;
        return refs;
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (!(riid == IID_IUnknown) && !(riid == IID_IErrorInfo))
            return E_NOINTERFACE;
        *ppv = static_cast<IErrorInfo*>(this);
        AddRef();
        return S_OK;
    }

    HRESULT GetDescription(BSTR* pBstrDescription) override
    {
        if (pBstrDescription == nullptr)
            return E_POINTER;
        *pBstrDescription = SysAllocString(m_description.c_str());
        return *pBstrDescription != nullptr ? S_OK : E_OUTOFMEMORY;
    }

private:
    // Private, so a record can end only through Release, not on the stack or by a delete from
    // outside.
    ~CErrorInfo() = default;

    // Starts at one for the creator. Atomic, since a record may be handed to another thread.
    std::atomic<ULONG> m_refs{1};
    const std::wstring m_description;
};

// The thread's reference; released when the thread ends.
struct ThreadRecord {
    IErrorInfo* info = nullptr;
    ~ThreadRecord()
    {
        if (info != nullptr)
            info->Release();
    }
};

thread_local ThreadRecord t_record;

// Gives an empty string both for no record and for a description that could not be copied, so
// callers cannot tell the two apart.
std::string DescriptionOf(IErrorInfo* info)
{
    BSTR description = nullptr;
    if (info == nullptr || FAILED(info->GetDescription(&description)) || description == nullptr)
        return std::string();
    std::string text = WideToAnsi(description);
    SysFreeString(description);
    return text;
}

} // namespace

HRESULT SetErrorInfo(DWORD dwReserved, IErrorInfo* perrinfo)
{
    if (dwReserved != 0)
        return E_INVALIDARG;
    // The new reference is taken before the old one is dropped; otherwise setting the record
    // already held could free it first.
    if (perrinfo != nullptr)
        perrinfo->AddRef();
    if (t_record.info != nullptr)
        t_record.info->Release();
    t_record.info = perrinfo;
    return S_OK;
}

HRESULT GetErrorInfo(DWORD dwReserved, IErrorInfo** pperrinfo)
{
    if (pperrinfo == nullptr)
        return E_POINTER;
    *pperrinfo = nullptr;
    if (dwReserved != 0)
        return E_INVALIDARG;
    if (t_record.info == nullptr)
        return S_FALSE;
    *pperrinfo = t_record.info;
    // The thread's reference passes to the caller, so the count stays as it is.
    t_record.info = nullptr;
    return S_OK;
}

void SetErrorReason(const std::string& reason)
{
    if (reason.empty()) {
        SetErrorInfo(0, nullptr);
        return;
    }
    auto* info = new CErrorInfo(AnsiToWide(reason));
    SetErrorInfo(0, info);
    // Drops the creator's reference. The count went from 1 to 2 in SetErrorInfo and returns to 1,
    // now held by the thread.
    info->Release();
}

void AddErrorReason(const std::string& reason)
{
    if (reason.empty())
        return;
    std::string earlier = PeekErrorReason();
    // With "a" recorded, adding "b" leaves "a", a line break and "b" in a new record.
    SetErrorReason(earlier.empty() ? reason : earlier + "\n" + reason);
}

std::string TakeErrorReason()
{
    IErrorInfo* info = nullptr;
    GetErrorInfo(0, &info);
    std::string text = DescriptionOf(info);
    if (info != nullptr)
        info->Release();
    return text;
}

std::string PeekErrorReason() { return DescriptionOf(t_record.info); }
