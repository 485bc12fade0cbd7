// HandoffQueue: items handed from one thread to the next in order, with at most a fixed number
// waiting, so that the producer runs ahead of the consumer by that much and no further. A waiting
// side is woken only when there is something for it: the consumer by an item, the producer once
// half of the room is free again, so that neither wakes the other for every item. The end of the
// stream is the queue's state, not an item: the producer finishes it, with S_OK or the failure
// that ended the stream, and the consumer learns it once every item before has been taken.
// Close ends every wait (the run is being stopped); a queue starts closed. Any thread; one
// producer and one consumer at a time.
#pragma once

#include "platform/com/HResult.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

// What a consumer's wait gave: an item, the end of the stream, or nothing (the queue is closed).
enum class Popped { Item, End, Closed };

template <class T> class HandoffQueue {
public:
    explicit HandoffQueue(size_t capacity) : m_capacity(capacity) {}

    // Waits for room. False, and item dropped, once closed or finished.
    bool Push(T item)
    {
        std::unique_lock lock(m_lock);
        if (!m_closed && !m_finished && m_items.size() >= m_capacity) {
            m_producerWaits = true;
            m_room.wait(lock, [this] { return m_closed || m_items.size() < m_capacity; });
            m_producerWaits = false;
        }
        if (m_closed || m_finished)
            return false;
        m_items.push_back(std::move(item));
        if (m_consumerWaits)
            m_item.notify_one();
        return true;
    }

    // The stream ends behind the items pushed so far: how is S_OK, or the failure that ended it.
    // Only the first word stays; later pushes are dropped. False once closed.
    bool Finish(HRESULT how)
    {
        std::lock_guard lock(m_lock);
        if (m_closed)
            return false;
        if (m_finished)
            return true;
        m_finished = true;
        m_how = how;
        if (m_consumerWaits)
            m_item.notify_one();
        return true;
    }

    // Waits for an item or the end. Item: *item is the next. End, once every item was taken, and
    // again at every later call: *how is what Finish was told. Closed: nothing more comes.
    Popped Pop(T* item, HRESULT* how)
    {
        std::unique_lock lock(m_lock);
        if (!m_closed && !m_finished && m_items.empty()) {
            m_consumerWaits = true;
            m_item.wait(lock, [this] { return m_closed || m_finished || !m_items.empty(); });
            m_consumerWaits = false;
        }
        if (m_closed)
            return Popped::Closed;
        if (m_items.empty()) {
            *how = m_how;
            return Popped::End;
        }
        *item = std::move(m_items.front());
        m_items.pop_front();
        if (m_producerWaits && m_items.size() <= m_capacity / 2)
            m_room.notify_one();
        return Popped::Item;
    }

    // Ends every wait and drops what is waiting (released outside the lock); Push and Pop fail
    // until Open. Takes no memory, since a run is stopped this way when memory has run out.
    void Close()
    {
        std::lock_guard dropping(m_dropLock);
        {
            std::lock_guard lock(m_lock);
            m_dropped.swap(m_items);
            m_closed = true;
            m_room.notify_all();
            m_item.notify_all();
        }
        m_dropped.clear();
    }

    // A new stream: the queue takes items again, unfinished.
    void Open()
    {
        std::lock_guard lock(m_lock);
        m_closed = false;
        m_finished = false;
        m_how = S_OK;
    }

private:
    const size_t m_capacity;
    std::mutex m_lock; // guards everything below
    std::condition_variable m_room;
    std::condition_variable m_item;
    std::deque<T> m_items;
    std::mutex m_dropLock; // one Close at a time empties m_dropped, made with the queue
    std::deque<T> m_dropped;
    bool m_closed = true;
    bool m_finished = false;
    HRESULT m_how = S_OK;
    bool m_producerWaits = false;
    bool m_consumerWaits = false;
};
