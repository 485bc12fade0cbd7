#include "platform/directshow/filters/SampleGrabberFilter.h"

#include "platform/com/KnownGuids.h"
#include "platform/directshow/FrameFileRecord.h"

#include <cstring>

namespace {
constexpr double kUnitsPerSecond = 1e7;
} // namespace

CSampleGrabber::CSampleGrabber()
{
    auto input = CInputPin::Create(this, L"Input");
    auto output = COutputPin::Create(this, L"Output");
    // The raw pointers are taken before the moves below, which leave both smart pointers empty.
    m_input = input.Get();
    m_output = output.Get();
    AddPin(std::move(input));
    AddPin(std::move(output));
}

HRESULT CSampleGrabber::CreateInstance(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    auto filter = ComPtr<CSampleGrabber>::Adopt(new CSampleGrabber());
    return filter->QueryInterface(riid, ppv);
}

HRESULT CSampleGrabber::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv != nullptr && riid == IID_ISampleGrabber) {
        *ppv = static_cast<ISampleGrabber*>(this);
        AddRef();
        return S_OK;
    }
    return CFilterBase::QueryInterface(riid, ppv);
}

HRESULT CSampleGrabber::SetOneShot(BOOL OneShot)
{
    m_oneShot = OneShot != FALSE;
    return S_OK;
}

HRESULT CSampleGrabber::SetMediaType(const AM_MEDIA_TYPE* pType)
{
    if (pType == nullptr)
        return E_POINTER;
    if (CurrentState() != State_Stopped)
        return VFW_E_NOT_STOPPED;
    m_major = pType->majortype;
    m_subtype = pType->subtype;
    m_format = pType->formattype;
    return S_OK;
}

// The type is copied out, so the caller owns the format block in pType.
HRESULT CSampleGrabber::GetConnectedMediaType(AM_MEDIA_TYPE* pType)
{
    if (pType == nullptr)
        return E_POINTER;
    if (!m_input->IsConnected())
        return VFW_E_NOT_CONNECTED;
    return m_input->ConnectedType().CopyTo(pType);
}

HRESULT CSampleGrabber::SetBufferSamples(BOOL BufferThem)
{
    // Switching buffering off also drops the kept sample, so its buffer is no longer held here.
    std::lock_guard lock(m_stateLock);
    m_buffering = BufferThem != FALSE;
    if (!m_buffering)
        m_current.Reset();
    return S_OK;
}

HRESULT CSampleGrabber::CheckCurrent() const
{
    if (!m_input->IsConnected())
        return VFW_E_NOT_CONNECTED;
    if (!m_buffering)
        return E_INVALIDARG;
    if (!m_current)
        return VFW_E_WRONG_STATE;
    return S_OK;
}

HRESULT CSampleGrabber::GetCurrentBuffer(LONG* pBufferSize, LONG* pBuffer)
{
    if (pBufferSize == nullptr)
        return E_POINTER;
    std::lock_guard lock(m_stateLock);
    HRESULT hr = CheckCurrent();
    if (FAILED(hr))
        return hr;
    LONG length = m_current->GetActualDataLength();
    // A null pBuffer only asks for the size. Otherwise *pBufferSize is the room in bytes: with
    // 1000 given and 1200 needed the call fails and leaves it unchanged.
    if (pBuffer == nullptr) {
        *pBufferSize = length;
        return S_OK;
    }
    if (*pBufferSize < length)
        return E_OUTOFMEMORY;
    BYTE* data = nullptr;
    m_current->GetPointer(&data);
    std::memcpy(pBuffer, data, static_cast<size_t>(length));
    *pBufferSize = length;
    return S_OK;
}

HRESULT CSampleGrabber::GetCurrentSample(IMediaSample** ppSample)
{
    if (ppSample == nullptr)
        return E_POINTER;
    *ppSample = nullptr;
    std::lock_guard lock(m_stateLock);
    HRESULT hr = CheckCurrent();
    if (FAILED(hr))
        return hr;
    *ppSample = ComPtr<IMediaSample>(m_current).Detach();
    return S_OK;
}

HRESULT CSampleGrabber::SetCallback(ISampleGrabberCB* pCallback, LONG WhichMethodToCallback)
{
    if (WhichMethodToCallback != 0 && WhichMethodToCallback != 1)
        return E_INVALIDARG;
    // Declared outside the locked block so that the old callback's reference is released after
    // m_callbackLock is free; its destructor may run then.
    ComPtr<ISampleGrabberCB> previous;
    {
        std::lock_guard lock(m_callbackLock);
        previous = std::move(m_callback);
        m_callback = ComPtr<ISampleGrabberCB>(pCallback);
        m_method = WhichMethodToCallback;
    }
    return S_OK;
}

HRESULT CSampleGrabber::CheckInputType(CInputPin*, const AM_MEDIA_TYPE& type)
{
    // GUID_NULL in a field means any value. With only the major type set, every subtype and format
    // of that major type passes.
    if (!(m_major == GUID_NULL) && !(type.majortype == m_major))
        return S_FALSE;
    if (!(m_subtype == GUID_NULL) && !(type.subtype == m_subtype))
        return S_FALSE;
    if (!(m_format == GUID_NULL) && !(type.formattype == m_format))
        return S_FALSE;
    return S_OK;
}

HRESULT CSampleGrabber::GetOutputType(COutputPin*, OwnedMediaType* type)
{
    if (!m_input->IsConnected())
        return VFW_E_NOT_CONNECTED;
    return type->Assign(m_input->ConnectedType().Get());
}

void CSampleGrabber::OnDisconnected(CBasePin* pin)
{
    if (pin != m_input)
        return;
    std::lock_guard lock(m_stateLock);
    m_current.Reset();
}

HRESULT CSampleGrabber::OnStateChange(FILTER_STATE from, FILTER_STATE)
{
    // Leaving the stopped state rearms one-shot mode; going from paused to running does not.
    if (from == State_Stopped)
        m_shotTaken = false;
    return S_OK;
}

HRESULT CSampleGrabber::Receive(CInputPin* pin, IMediaSample* sample)
{
    if (m_oneShot && m_shotTaken)
        return S_FALSE;
    const std::shared_ptr<CRunRecord>& run = RunRecord();
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &end));
    const HRESULT counted = run->TakePicture(timed ? &start : nullptr);
    if (counted == S_FALSE) {
        // The run takes no more: its end goes on behind the last picture taken, once.
        EndOfStream(pin);
        return S_FALSE;
    }
    // Passed over, not refused: the stream goes on to the picture the schedule takes.
    if (counted == S_PICTURE_NOT_DUE)
        return S_OK;
    // A picture kept for a current buffer that nothing reads would only hold its memory.
    if (run->KeepsCurrentBuffer()) {
        std::lock_guard lock(m_stateLock);
        if (m_buffering)
            m_current = ComPtr<IMediaSample>(sample);
    }
    {
        // What the callback writes belongs to this run.
        CFrameFileRunScope scope(run);
        Call(sample);
    }
    HRESULT hr = m_output->IsConnected() ? m_output->Deliver(sample) : S_OK;
    if (m_oneShot || counted == S_PICTURE_LAST) {
        if (m_oneShot)
            m_shotTaken = true;
        EndOfStream(pin);
        return S_FALSE;
    }
    return hr;
}

void CSampleGrabber::Call(IMediaSample* sample)
{
    std::lock_guard lock(m_callbackLock);
    if (!m_callback)
        return;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
    // Sample times count 100-nanosecond units: a start of 5,000,000 becomes 0.5 seconds. A sample
    // without a time reports 0.
    double time = SUCCEEDED(sample->GetTime(&start, &end))
                      ? static_cast<double>(start) / kUnitsPerSecond
                      : 0.0;
    if (m_method == 0) {
        m_callback->SampleCB(time, sample);
    } else {
        // Method 1 passes the sample's own memory, not a copy, so writes by the callback show up
        // downstream and in the kept sample.
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        m_callback->BufferCB(time, data, sample->GetActualDataLength());
    }
}
