#include "platform/com/ErrorInfo.h"

#include "platform/com/KnownGuids.h"
#include "platform/com/WideText.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>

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

extern "C" void ReleaseThreadRecord(void* info) { static_cast<IErrorInfo*>(info)->Release(); }

// The thread's reference is kept under a key whose destructor releases it when the thread ends.
// A thread_local with a destructor would have the C library allocate at its first use on each
// thread, and end the program where that fails: the reason of a failure for want of memory is
// recorded exactly when memory is short.
pthread_key_t RecordKey()
{
    static const pthread_key_t key = [] {
        pthread_key_t made{};
        if (pthread_key_create(&made, &ReleaseThreadRecord) != 0)
            std::abort();
        return made;
    }();
    return key;
}

IErrorInfo* ThreadRecord() { return static_cast<IErrorInfo*>(pthread_getspecific(RecordKey())); }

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
    IErrorInfo* earlier = ThreadRecord();
    if (pthread_setspecific(RecordKey(), perrinfo) != 0)
        return E_OUTOFMEMORY;
    if (perrinfo != nullptr)
        perrinfo->AddRef();
    if (earlier != nullptr)
        earlier->Release();
    return S_OK;
}

HRESULT GetErrorInfo(DWORD dwReserved, IErrorInfo** pperrinfo)
{
    if (pperrinfo == nullptr)
        return E_POINTER;
    *pperrinfo = nullptr;
    if (dwReserved != 0)
        return E_INVALIDARG;
    IErrorInfo* info = ThreadRecord();
    if (info == nullptr)
        return S_FALSE;
    pthread_setspecific(RecordKey(), nullptr);
    *pperrinfo = info;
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

std::string PeekErrorReason() { return DescriptionOf(ThreadRecord()); }
