/*
 * Creates objects by class id under COM's entry rules. CoInitialize sets a flag for its thread,
 * CoRegisterClass fills a process-wide list, and CoCreateInstance checks its arguments and the
 * flag before it searches the forced failures and then the registered factories. Because the
 * failures are searched first, a test can fail a class whether or not it is registered.
 */
#include "platform/com/ComRuntime.h"

#include <vector>

namespace {

struct ClassEntry {
    CLSID clsid;
    ComClassFactory factory;
};

struct ClassFailure {
    CLSID clsid;
    HRESULT hr;
};

// A function-local static is built at first use, so registration works even from another file's
// static initializer.
std::vector<ClassEntry>& Classes()
{
    static std::vector<ClassEntry> classes;
    return classes;
}

std::vector<ClassFailure>& Failures()
{
    static std::vector<ClassFailure> failures;
    return failures;
}

thread_local bool t_initialized = false;

} // namespace

HRESULT CoInitialize(LPVOID pvReserved)
{
    if (pvReserved != nullptr)
        return E_INVALIDARG;
    if (t_initialized)
        return S_FALSE;
    t_initialized = true;
    return S_OK;
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (!t_initialized)
        return CO_E_NOTINITIALIZED;
    if (pUnkOuter != nullptr)
        return CLASS_E_NOAGGREGATION;
    // Other context bits are ignored as long as this one is set.
    if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0)
        return REGDB_E_CLASSNOTREG;
    // The first match wins: failing one class twice with different codes keeps the first code
    // until the list is cleared.
    for (const ClassFailure& failure : Failures()) {
        if (failure.clsid == rclsid)
            return failure.hr;
    }
    for (const ClassEntry& entry : Classes()) {
        if (entry.clsid == rclsid) {
            HRESULT hr = entry.factory(riid, ppv);
            // A failed creation hands out nothing, whatever the factory left behind.
            if (FAILED(hr))
                *ppv = nullptr;
            return hr;
        }
    }
    return REGDB_E_CLASSNOTREG;
}

void CoRegisterClass(REFCLSID rclsid, ComClassFactory factory)
{
    // Registering a class again replaces its factory, so the list holds one entry per id.
    for (ClassEntry& entry : Classes()) {
        if (entry.clsid == rclsid) {
            entry.factory = factory;
            return;
        }
    }
    Classes().push_back({rclsid, factory});
}

void CoFailClassCreationForTesting(REFCLSID rclsid, HRESULT hr)
{
    Failures().push_back({rclsid, hr});
}

void CoClearClassFailuresForTesting() { Failures().clear(); }
