#include "tests/directshow/PacketFeeder.h"

#include "tests/directshow/VideoPackets.h"

ComPtr<PacketFeeder> PacketFeeder::Create(const AM_MEDIA_TYPE& type)
{
    auto feeder = ComPtr<PacketFeeder>::Adopt(new PacketFeeder());
    if (FAILED(feeder->m_type.Assign(type)))
        return nullptr;
    auto output = COutputPin::Create(feeder.Get(), L"Out");
    // Taken before the move below empties output; m_output is a plain pointer that holds no
    // reference of its own.
    feeder->m_output = output.Get();
    feeder->AddPin(std::move(output));
    return feeder;
}

HRESULT PacketFeeder::Feed(const std::vector<BYTE>& bytes, REFERENCE_TIME start, bool key,
                           bool discontinuity)
{
    ComPtr<CBufferSample> sample = PacketSample(bytes, start, key, discontinuity);
    return m_output->Deliver(sample.Get());
}

HRESULT PacketFeeder::End() { return m_output->DeliverEndOfStream(); }

void PacketFeeder::Fail(LONG code, HRESULT hr, const std::string& reason)
{
    // The record comes first, so whoever reacts to the event finds the reason already there.
    RunRecord()->Fail(hr, reason);
    NotifyEvent(code, hr, 0);
}

HRESULT PacketFeeder::GetOutputType(COutputPin*, OwnedMediaType* type)
{
    return type->Assign(m_type.Get());
}

HRESULT PacketFeeder::OnStateChange(FILTER_STATE, FILTER_STATE to)
{
    if (to == State_Running && m_onRun)
        m_onRun();
    return S_OK;
}
