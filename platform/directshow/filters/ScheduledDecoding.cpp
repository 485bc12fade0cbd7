#include "platform/directshow/filters/ScheduledDecoding.h"

#include "platform/directshow/base/RunRecord.h"
#include "platform/win32/FreedMemory.h"

#include <atomic>
#include <utility>

namespace {

std::atomic<long> g_passedOver{0};
std::atomic<bool> g_passingOver{true};
// How long after a picture taken the lane counts as waiting: a file's pictures a second apart in
// stream time come far sooner, and starting the codec over for each costs more than it saves.
constexpr std::chrono::seconds kLongWait{1};

} // namespace

long ScheduledDecoding::PacketsPassedOver() { return g_passedOver.load(); }

void ScheduledDecoding::CountPassedOver(long packets) { g_passedOver += packets; }

void ScheduledDecoding::SetPassingOverForTesting(bool passOver) { g_passingOver = passOver; }

ScheduledDecoding::ScheduledDecoding(DecodingLane& lane, std::shared_ptr<CRunRecord> run,
                                     size_t heldBytes)
    : m_lane(lane),
      m_run(std::move(run)),
      m_heldBytes(heldBytes),
      m_spaced(m_run && m_run->PicturesSpaced()),
      m_holds(g_passingOver && m_spaced && lane.DecodesIntervalsApart())
{}

HRESULT ScheduledDecoding::Decode(IMediaSample* sample, const DecodingLane::Sink& sink)
{
    if (!m_holds || m_following) {
        m_laneFresh = false;
        return m_lane.Decode(*sample, sink);
    }
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const LONG size = sample->GetActualDataLength();
    if (sample->IsSyncPoint() == S_OK &&
        DecodingLane::StartsWithIntraPicture(m_lane.Codec(), data, size)) {
        DropHeld();
        m_heldFromKey = true;
        // Nothing the codec holds is needed from here on: opened afresh, it holds no pictures
        // while the lane waits. Where that fails, the old codec serves, started over later.
        if (!m_laneFresh && WaitingLong() && SUCCEEDED(m_lane.StartOver())) {
            m_laneFresh = true;
            ReturnFreedMemory();
        }
    }
    // After a break the lane takes nothing up to the next key picture, which ends the holding.
    if (sample->IsDiscontinuity() == S_OK && !(m_heldFromKey && m_held.empty()))
        m_heldBroken = true;
    m_held.emplace_back(sample);
    m_heldSize += static_cast<size_t>(size > 0 ? size : 0);
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &end));
    if (m_run->WouldTakePicture(timed ? &start : nullptr, m_heldSeen ? &m_lastHeldSeen : nullptr)) {
        m_following = true;
        return DecodeHeld(sink);
    }
    if (!m_heldBroken) {
        m_heldSeen = true;
        m_lastHeldSeen = start;
    }
    return m_heldSize > m_heldBytes ? DecodeHeld(sink) : S_OK;
}

bool ScheduledDecoding::WaitingLong() const
{
    return m_holds && !m_following && std::chrono::steady_clock::now() - m_takenAt >= kLongWait;
}

HRESULT ScheduledDecoding::Drain(const DecodingLane::Sink& sink)
{
    DropHeld();
    m_heldFromKey = false;
    m_following = false;
    return m_lane.Drain(sink);
}

HRESULT ScheduledDecoding::DecodeHeld(const DecodingLane::Sink& sink)
{
    if (m_heldFromKey)
        m_lane.Reset();
    m_heldFromKey = false;
    m_laneFresh = false;
    m_heldSeen = false;
    m_heldBroken = false;
    std::deque<ComPtr<IMediaSample>> held;
    held.swap(m_held);
    m_heldSize = 0;
    for (const ComPtr<IMediaSample>& packet : held) {
        const HRESULT hr = m_lane.Decode(*packet.Get(), sink);
        if (hr != S_OK)
            return hr;
    }
    return S_OK;
}

void ScheduledDecoding::DropHeld()
{
    // The schedule goes on as if it had seen the pictures of the packets passed over.
    if (m_heldSeen)
        m_run->PicturesPassedOver(m_lastHeldSeen);
    m_heldSeen = false;
    m_heldBroken = false;
    g_passedOver += static_cast<long>(m_held.size());
    m_held.clear();
    m_heldSize = 0;
}
