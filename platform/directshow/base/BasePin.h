// CBasePin: what input and output pins share: the direction, the name, the owning filter and the
// connection (peer and media type). A pin is an object of its own, counted apart from its filter:
// the filter holds its pins, a pin points back at its filter without a reference, and a filter
// that goes away first leaves its pins disconnected and without a filter.
// Connections are made and broken on the user-interface thread while the filter is stopped; the
// streaming thread only reads them.
#pragma once

#include "platform/com/ComObject.h"
#include "platform/directshow/base/ComPtr.h"
#include "platform/directshow/base/OwnedMediaType.h"
#include "platform/directshow/Pin.h"

#include <string>

class CFilterBase;

class CBasePin : public ComObjectBase, public IPin {
public:
    COM_OBJECT_REFCOUNT
    HRESULT QueryInterface(REFIID riid, void** ppv) override;

    HRESULT Disconnect() override;
    HRESULT ConnectedTo(IPin** pPin) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    HRESULT QueryPinInfo(PIN_INFO* pInfo) override;
    HRESULT QueryDirection(PIN_DIRECTION* pPinDir) override;

    bool IsConnected() const { return static_cast<bool>(m_peer); }
    // The connection's type; all zero when not connected.
    const OwnedMediaType& ConnectedType() const { return m_type; }
    // Called by the filter as it goes: breaks the connection on both sides and forgets the filter.
    void Orphan();

protected:
    CBasePin(CFilterBase* filter, PIN_DIRECTION direction, std::wstring name);

    // Records a connection made with peer and type.
    HRESULT Attach(IPin* peer, const AM_MEDIA_TYPE& type);
    // Forgets the connection on this side only; the filter hears of it.
    void Detach();
    // What a pin kind keeps of a connection beyond the peer and the type.
    virtual void OnDetach() {}
    bool FilterStopped() const;
    // Whether a connection with peer may be made now: this pin free and owned by a stopped filter,
    // and peer of the opposite direction. S_OK, or the code that refuses it.
    HRESULT CheckConnectable(IPin* peer) const;

    CFilterBase* m_filter;
    ComPtr<IPin> m_peer;
    OwnedMediaType m_type;

private:
    const PIN_DIRECTION m_direction;
    const std::wstring m_name;
};
