// IGraphBuilder: the graph manager's building side, which puts converters between pins as needed.
#pragma once

#include "platform/directshow/FilterGraph.h"

struct IGraphBuilder : IFilterGraph {
    // Joins the two pins, inserting a decoder when the input does not take the output's type.
    virtual HRESULT Connect(IPin* ppinOut, IPin* ppinIn) = 0;
    // Completes the chain from an output pin to a filter already in the graph. A null pin fails.
    virtual HRESULT Render(IPin* ppinOut) = 0;

protected:
    ~IGraphBuilder() = default;
};
