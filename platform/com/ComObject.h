// ComObject: the reference-counted base of every object the platform hands out. It counts the
// live objects of the process so that tests can check that everything acquired was released.
// AddRef and Release may be called from any thread.
#pragma once

#include "platform/com/Unknown.h"

#include <atomic>

class ComObjectBase {
public:
    ComObjectBase();
    ComObjectBase(const ComObjectBase&) = delete;
    ComObjectBase& operator=(const ComObjectBase&) = delete;
    virtual ~ComObjectBase();

    ULONG AddRefObject() { return ++m_refs; }
    // Deletes the object when the count reaches zero.
    ULONG ReleaseObject();

private:
    std::atomic<ULONG> m_refs{1};
};

// Platform objects currently alive (constructed and not yet destroyed), over all threads.
long PlatformObjectsAlive();

// Implements IUnknown's counting for a class that derives from one or more interfaces; the class
// still writes its own QueryInterface. Objects are created with a count of one, owned by the
// creator.
#define COM_OBJECT_REFCOUNT                                                                        \
    ULONG AddRef() override { return AddRefObject(); }                                             \
    ULONG Release() override { return ReleaseObject(); }
