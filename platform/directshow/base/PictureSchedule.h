// CPictureSchedule: which pictures of a run a schedule takes (the command's --every), by the
// stream's own time stamps. The first picture is taken, then the first at or after each further
// interval from it, so pictures that come late (a stalled network) do not bunch up; where the
// stream's time goes back from one picture to the next (a restarted encoder, a server looping a
// file), wherever to, the schedule starts again from that picture.
// Threads: not guarded; its owner (the run's record) calls it under its own lock.
#pragma once

#include "platform/win32/WinTypes.h"

class CPictureSchedule {
public:
    // The stream time between the pictures taken, in 100 ns units; 0 takes every picture. The
    // schedule starts afresh.
    void SetInterval(REFERENCE_TIME interval);
    // Whether an interval is set.
    bool Spaced() const { return m_interval > 0; }
    REFERENCE_TIME Interval() const { return m_interval; }
    // With an interval set: whether the picture at start is the schedule's next, which it then
    // takes.
    bool Due(REFERENCE_TIME start);
    // With an interval set: whether the picture at start would be due if it came now, after one
    // at previous (null: the last picture the schedule saw); it takes nothing. The video decoder
    // asks this of a packet before decoding it.
    bool WouldBeDue(REFERENCE_TIME start, const REFERENCE_TIME* previous = nullptr) const;
    // The pictures up to one at start went by without being asked about (their packets were
    // passed over undecoded), none of them due: the next picture follows them.
    void PassedOver(REFERENCE_TIME start) { m_lastSeen = start; }

private:
    REFERENCE_TIME m_interval = 0;
    // The time the schedule counts from, the last picture's (taken or not) and the next one due,
    // once a picture has been taken.
    bool m_scheduled = false;
    REFERENCE_TIME m_origin = 0;
    REFERENCE_TIME m_lastSeen = 0;
    REFERENCE_TIME m_nextDue = 0;
    // The next step lies past the clock's range: nothing more is due unless the clock goes back.
    bool m_clockEnded = false;
};
