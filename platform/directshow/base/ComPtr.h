// ComPtr: an owning reference to a COM interface. It releases what it holds when it goes, so that
// every reference the platform takes is given back on every path.
#pragma once

#include "platform/com/Unknown.h"

#include <cstddef>
#include <utility>

template <class T> class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a reference of its own on p.
    explicit ComPtr(T* p) : m_p(p)
    {
        if (m_p != nullptr)
            m_p->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.m_p) {}
    ComPtr(ComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    template <class U> ComPtr(const ComPtr<U>& other) : ComPtr(static_cast<T*>(other.Get())) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(ComPtr other) noexcept
    {
        std::swap(m_p, other.m_p);
        return *this;
    }

    // Takes over a reference the caller already holds (a freshly created object, an out pointer).
    static ComPtr Adopt(T* p)
    {
        ComPtr result;
        result.m_p = p;
        return result;
    }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    // Hands the reference to the caller.
    T* Detach() { return std::exchange(m_p, nullptr); }

    void Reset()
    {
        if (T* p = std::exchange(m_p, nullptr))
            p->Release();
    }

    // For out parameters: releases what is held and gives the slot to fill.
    T** Put()
    {
        Reset();
        return &m_p;
    }

    template <class U> HRESULT As(REFIID riid, ComPtr<U>* result) const
    {
        return m_p->QueryInterface(riid, reinterpret_cast<void**>(result->Put()));
    }

private:
    T* m_p = nullptr;
};
