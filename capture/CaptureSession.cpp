#include "capture/CaptureSession.h"

#include "output/FrameFilesSummary.h"
#include "output/GrabberCallback.h"
#include "platform/directshow/base/ComPtr.h"

namespace {

ComPtr<IGraphRun> GraphRunOf(IUnknown* pGraph)
{
    ComPtr<IGraphRun> run;
    if (pGraph == nullptr ||
        FAILED(pGraph->QueryInterface(IID_IGraphRun, reinterpret_cast<void**>(run.Put()))))
        run.Reset();
    return run;
}

} // namespace

HRESULT CCaptureSession::Begin(IUnknown* pGraph)
{
    m_outcome = RunOutcome();
    ComPtr<IGraphRun> run = GraphRunOf(pGraph);
    if (!run)
        return E_NOINTERFACE;
    RunRequest request = m_request;
    request.describeFiles = FrameFilesSummary;
    return run->SetRunRequest(request);
}

void CCaptureSession::PrepareSink(CGrabberCallback* pSink) const
{
    pSink->m_encoding = m_encoding;
    pSink->m_pNamer = m_pNamer;
    pSink->m_pObserver = m_pObserver;
    pSink->m_writeBitmapsAside = m_writeBitmapsAside;
}

void CCaptureSession::TakeOutcome(IUnknown* pGraph)
{
    ComPtr<IGraphRun> run = GraphRunOf(pGraph);
    m_outcome = run ? run->LastRunOutcome() : RunOutcome();
}
