// IBaseFilter: a processing element of the media graph, owning its pins. The graph manager moves
// every filter between stopped, paused and running.
#pragma once

#include "platform/directshow/EnumPins.h"

struct IFilterGraph;

enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

struct IBaseFilter : IUnknown {
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Run(REFERENCE_TIME tStart) = 0;
    virtual HRESULT GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* pState) = 0;
    virtual HRESULT EnumPins(IEnumPins** ppEnum) = 0;
    // Called by the graph when the filter is added (pGraph, its name) and removed (null). The
    // filter does not hold a reference on the graph.
    virtual HRESULT JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) = 0;

protected:
    ~IBaseFilter() = default;
};
