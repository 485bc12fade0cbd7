/*
 * Tallies live platform objects process-wide and deletes each at its last release.
 */
#include "platform/com/ComObject.h"

namespace {
std::atomic<long> g_alive{0};
}

ComObjectBase::ComObjectBase() { ++g_alive; }

ComObjectBase::~ComObjectBase() { --g_alive; }

ULONG ComObjectBase::ReleaseObject()
{
    // Kept in a local because m_refs is gone after the delete.
    ULONG refs = --m_refs;
    if (refs == 0)
        delete this;
    return refs;
}

long PlatformObjectsAlive() { return g_alive.load(); }
