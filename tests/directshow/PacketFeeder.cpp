/*
 * Turns the test's calls into filter traffic: Feed wraps a packet in a sample and hands it to the
 * output pin, End passes on the end of the stream, and Fail reports a break. Feed and End go
 * through m_output, which Create sets along with the media type.
 */
#include "tests/directshow/PacketFeeder.h"

#include "platform/directshow/base/BufferSample.h"

namespace {

class CopiedBytes final : public CBufferSample::Memory {
public:
    explicit CopiedBytes(const std::vector<BYTE>& bytes) : m_bytes(bytes) {}
    BYTE* Data() override { return m_bytes.data(); }
    LONG Size() const override { return static_cast<LONG>(m_bytes.size()); }

private:
    std::vector<BYTE> m_bytes;
};

} // namespace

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
    ComPtr<CBufferSample> sample = CBufferSample::Create(std::make_unique<CopiedBytes>(bytes));
    sample->SetTime(&start, nullptr);
    sample->SetSyncPoint(key ? TRUE : FALSE);
    sample->SetDiscontinuity(discontinuity ? TRUE : FALSE);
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
