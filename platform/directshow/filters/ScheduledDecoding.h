// ScheduledDecoding: the packets of a run that takes pictures on a schedule (RunRecord.h), decoded
// only as far as the pictures it takes need them. For a codec whose key pictures start afresh
// (DecodingLane::DecodesIntervalsApart), the packets since the lane's last decoded one are held
// undecoded; when a packet comes whose picture the schedule would take (decided from its time,
// before decoding), the lane decodes what is held, from the key picture before it when one came
// since (the lane starts over there), and goes on decoding until the schedule has taken a
// picture; then it holds again. A key picture drops what was held before it (and the codec, once
// the lane has waited a while, so that its pictures go while it waits): nothing of that is taken, and the
// schedule goes on as if it had seen those pictures (their times count for a restart of the
// stream's times). Whole pictures are assumed there: a picture the codec would have found
// damaged, with no break in the data, still counts as seen. So a lane decodes from the key
// picture at or before each picture taken up to it, and nothing of the intervals without one, and
// gives the pictures that decoding everything gives to the schedule. Held packets that pass the
// budget are decoded at once and the holding goes on behind them, as decoding everything would.
// Other codecs carry what a key picture does not set afresh: each packet is decoded as it comes.
// The decoding thread; one thread at a time.
#pragma once

#include "platform/directshow/base/ComPtr.h"
#include "platform/directshow/filters/DecodingLane.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>

class CRunRecord;

class ScheduledDecoding {
public:
    // Compressed bytes held at most: 10 s of 720p video at 6 Mbit/s.
    static constexpr size_t kHeldBytes = 8u << 20;

    // lane and run outlive it; held bytes at most heldBytes.
    ScheduledDecoding(DecodingLane& lane, std::shared_ptr<CRunRecord> run,
                      size_t heldBytes = kHeldBytes);

    // The next packet (referenced while held): decoded now, or held. What DecodingLane::Decode
    // answers.
    HRESULT Decode(IMediaSample* sample, const DecodingLane::Sink& sink);
    // The end of the stream: what is held is dropped, the lane drained.
    HRESULT Drain(const DecodingLane::Sink& sink);
    // The schedule took a picture that came out of the lane: decoding stops until the next one.
    void Taken()
    {
        m_following = false;
        m_takenAt = std::chrono::steady_clock::now();
    }
    // Whether the run takes pictures on a schedule, and whether its packets are held for it.
    bool Spaced() const { return m_spaced; }
    bool Holds() const { return m_holds; }
    // Whether the lane has waited a while now, holding, no picture due, as a paced
    // stream's lane waits between pictures seconds apart (a file's pictures come faster): what
    // it keeps for decoding may go until one is due.
    bool WaitingLong() const;

    // Packets passed over undecoded by every instance since the process started; for tests that
    // check that decoding was skipped. Any thread.
    static long PacketsPassedOver();
    // Adds packets that another decoding of a schedule passed over (ScheduledIntervals.h).
    static void CountPassedOver(long packets);
    // Whether runs made from now on pass over what they do not take (the default), or decode
    // every packet; for tests that compare the two. Any thread, while no graph runs.
    static void SetPassingOverForTesting(bool passOver);

private:
    HRESULT DecodeHeld(const DecodingLane::Sink& sink);
    void DropHeld();

    DecodingLane& m_lane;
    const std::shared_ptr<CRunRecord> m_run;
    const size_t m_heldBytes;
    const bool m_spaced;
    const bool m_holds;
    std::deque<ComPtr<IMediaSample>> m_held;
    size_t m_heldSize = 0;
    // The first held packet is a key picture: the lane starts over there.
    bool m_heldFromKey = false;
    // A picture is due and none has been taken yet: every packet is decoded.
    bool m_following = false;
    // The time of the last held packet whose picture the lane would give (none after a break),
    // which the schedule sees as the picture before the next.
    bool m_heldSeen = false;
    REFERENCE_TIME m_lastHeldSeen = 0;
    // A held packet after the first is marked as following a break.
    bool m_heldBroken = false;
    // The lane's codec was opened afresh at a held key picture and has decoded nothing since.
    bool m_laneFresh = false;
    std::chrono::steady_clock::time_point m_takenAt{};
};
