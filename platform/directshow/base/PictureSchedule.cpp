#include "platform/directshow/base/PictureSchedule.h"

#include <cstdint>

void CPictureSchedule::SetInterval(REFERENCE_TIME interval)
{
    m_interval = interval > 0 ? interval : 0;
    m_scheduled = false;
}

bool CPictureSchedule::WouldBeDue(REFERENCE_TIME start, const REFERENCE_TIME* previous) const
{
    // Times that go back started again, wherever they went: a picture since the last one taken
    // may already have been at or past this time, so the next due time may never come.
    const bool restarted = m_scheduled && start < (previous != nullptr ? *previous : m_lastSeen);
    return !m_scheduled || restarted || (!m_clockEnded && start >= m_nextDue);
}

bool CPictureSchedule::Due(REFERENCE_TIME start)
{
    const bool due = WouldBeDue(start);
    const bool restarted = m_scheduled && start < m_lastSeen;
    m_lastSeen = start;
    if (!due)
        return false;
    if (!m_scheduled || restarted)
        m_origin = start;
    m_scheduled = true;
    // The first step of the grid past this picture. Times come from the stream: the arithmetic
    // is unsigned (start is never before the origin here), and a step beyond the clock's range
    // is never due.
    const auto origin = static_cast<uint64_t>(m_origin);
    const auto interval = static_cast<uint64_t>(m_interval);
    const uint64_t steps = (static_cast<uint64_t>(start) - origin) / interval + 1;
    const uint64_t room = static_cast<uint64_t>(INT64_MAX) - origin;
    m_clockEnded = steps > room / interval;
    if (!m_clockEnded)
        m_nextDue = static_cast<REFERENCE_TIME>(origin + steps * interval);
    return true;
}
