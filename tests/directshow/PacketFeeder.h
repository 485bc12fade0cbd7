// PacketFeeder: a source filter for tests, with one output pin offering a type the test chooses,
// through which the test pushes packets of its own making on its own thread.
#pragma once

#include "platform/directshow/base/FilterBase.h"

#include <functional>
#include <string>
#include <vector>

class PacketFeeder final : public CFilterBase {
public:
    static ComPtr<PacketFeeder> Create(const AM_MEDIA_TYPE& type);

    IPin* Output() const { return m_output; }
    // The sample gets a copy of bytes; discontinuity marks it as the first after a break. What
    // the downstream input answered.
    HRESULT Feed(const std::vector<BYTE>& bytes, REFERENCE_TIME start, bool key,
                 bool discontinuity = false);
    HRESULT End();
    // As a source whose stream broke: records the failure with its reason in the run's record,
    // then tells the graph with code (EC_STREAM_ERROR_STOPPED or EC_ERRORABORT) and hr.
    void Fail(LONG code, HRESULT hr, const std::string& reason);

    // Runs hook inside the feeder's own Run, on the thread that runs the graph: a stream whose
    // first samples come before the graph's Run has returned.
    void OnRun(std::function<void()> hook) { m_onRun = std::move(hook); }

    HRESULT GetOutputType(COutputPin* pin, OwnedMediaType* type) override;

private:
    PacketFeeder() = default;
    HRESULT OnStateChange(FILTER_STATE from, FILTER_STATE to) override;

    std::function<void()> m_onRun;

    COutputPin* m_output = nullptr;
    OwnedMediaType m_type;
};
