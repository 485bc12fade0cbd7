// Registers the media graph's four classes with the COM runtime when the program starts. This
// unit is linked into every program that uses the media graph as an object file of its own, so
// the registration happens without any call from the program.
#include "platform/com/ComRuntime.h"
#include "platform/com/KnownGuids.h"
#include "platform/directshow/filters/AsfReader.h"
#include "platform/directshow/graph/FilterGraphManager.h"
#include "platform/directshow/filters/NullRenderer.h"
#include "platform/directshow/filters/SampleGrabberFilter.h"

namespace {

const bool g_registered = [] {
    CoRegisterClass(CLSID_FilterGraph, &CFilterGraph::CreateInstance);
    CoRegisterClass(CLSID_WMAsfReader, &CAsfReader::CreateInstance);
    CoRegisterClass(CLSID_SampleGrabber, &CSampleGrabber::CreateInstance);
    CoRegisterClass(CLSID_NullRenderer, &CNullRenderer::CreateInstance);
    return true;
}();

} // namespace
