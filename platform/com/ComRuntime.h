// The COM runtime: apartment entry per thread and object creation over a registry of classes.
// Classes are registered by the layer that implements them (the media graph registers its four)
// before the first CoCreateInstance; registration and the test hooks are not thread-safe and
// belong to start-up and test set-up.
#pragma once

#include "platform/com/Unknown.h"

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

// S_OK the first time a thread enters, S_FALSE on every later call from the same thread.
// pvReserved must be null.
HRESULT CoInitialize(LPVOID pvReserved);

// Creates an object of a registered class and asks it for riid. Fails with CO_E_NOTINITIALIZED on a
// thread that has not entered COM, REGDB_E_CLASSNOTREG for an unknown class,
// CLASS_E_NOAGGREGATION for an outer object. *ppv is null on every failure.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv);

// Creates one object and asks it for riid; what a registered class provides.
using ComClassFactory = HRESULT (*)(REFIID riid, void** ppv);

void CoRegisterClass(REFCLSID rclsid, ComClassFactory factory);

// Test hooks: make creation of one class fail with the given code until cleared.
void CoFailClassCreationForTesting(REFCLSID rclsid, HRESULT hr);
void CoClearClassFailuresForTesting();
