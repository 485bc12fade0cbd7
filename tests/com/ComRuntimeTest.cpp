/*
 * Checks how objects are created by class ID: initialisation per thread, a registered creator
 * function, a hook that makes a class fail, and the count of live objects. The fixture registers a
 * small reference-counted class before each test and clears the hook afterwards, so that a forced
 * failure does not carry over. CoCreateInstance reaches the class through its creator function,
 * and the tests compare the live count before the call with the count after the last Release.
 */
#include "platform/com/ComObject.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/KnownGuids.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

constexpr CLSID kTestClass{0x7A11C0DE, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
constexpr CLSID kUnknownClass{0x7A11C0DE, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};

class TestObject : public IUnknown, public ComObjectBase {
public:
    COM_OBJECT_REFCOUNT

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        // The out pointer is null by now, so a refused interface leaves the caller with null and
        // no reference taken.
        if (riid != IID_IUnknown)
            return E_NOINTERFACE;
        *ppv = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
};

HRESULT CreateTestObject(REFIID riid, void** ppv)
{
    auto* object = new TestObject;
    // The query adds the caller's reference to the one from creation, so the Release below takes 2
    // to 1. If the query fails, it takes 1 to 0 and the object is destroyed.
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

// COM state belongs to a thread, so every case gets a thread of its own.
void OnNewThread(const std::function<void()>& body)
{
    std::thread thread(body);
    thread.join();
}

class ComRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override { CoRegisterClass(kTestClass, CreateTestObject); }
    void TearDown() override { CoClearClassFailuresForTesting(); }
};

TEST_F(ComRuntimeTest, InitializeAnswersOkOncePerThread)
{
    OnNewThread([] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
        EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
        // Started while the outer thread is still initialised: S_OK here shows that the state is
        // not shared by the whole process.
        OnNewThread([] { EXPECT_EQ(CoInitialize(nullptr), S_OK); });
    });
}

struct CreateCase {
    const char* name;
    bool initialize;
    CLSID clsid;
    IID iid;
    // S_OK sets no hook; a failure code is forced on the class before the call.
    HRESULT failWith;
    HRESULT expected;
};

class CreateInstanceTest : public ComRuntimeTest,
                           public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CreateInstanceTest, GivesAnObjectOrNullAndLeaksNothing)
{
    const CreateCase& c = GetParam();
    OnNewThread([&] {
        if (c.initialize) {
            ASSERT_EQ(CoInitialize(nullptr), S_OK);
        }
        if (FAILED(c.failWith))
            CoFailClassCreationForTesting(c.clsid, c.failWith);
        long before = PlatformObjectsAlive();
        int sentinel = 0;
        // Starts non-null, so a null afterwards must have been written by the call.
        void* object = &sentinel;

        HRESULT hr = CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, c.iid, &object);

        EXPECT_EQ(hr, c.expected);
        if (FAILED(c.expected)) {
            EXPECT_EQ(object, nullptr);
            EXPECT_EQ(PlatformObjectsAlive(), before);
            return;
        }
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(PlatformObjectsAlive(), before + 1);
        // Zero proves the caller held the only reference; one left over by the creator function
        // would give 1.
        EXPECT_EQ(static_cast<IUnknown*>(object)->Release(), 0u);
        EXPECT_EQ(PlatformObjectsAlive(), before);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CreateInstanceTest,
    ::testing::Values(
        CreateCase{"RegisteredClass", true, kTestClass, IID_IUnknown, S_OK, S_OK},
        CreateCase{"NotInitialised", false, kTestClass, IID_IUnknown, S_OK, CO_E_NOTINITIALIZED},
        CreateCase{"UnknownClass", true, kUnknownClass, IID_IUnknown, S_OK, REGDB_E_CLASSNOTREG},
        CreateCase{"FailureHook", true, kTestClass, IID_IUnknown, E_OUTOFMEMORY, E_OUTOFMEMORY},
        CreateCase{"InterfaceNotOffered", true, kTestClass, IID_ISampleGrabber, S_OK,
                   E_NOINTERFACE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ComRuntimeTest, ClearedFailureHookLetsTheClassBeCreatedAgain)
{
    OnNewThread([] {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        CoFailClassCreationForTesting(kTestClass, E_FAIL);
        IUnknown* object = nullptr;
        EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&object)),
                  E_FAIL);

        // Only the hook goes; the class from SetUp is still registered and can be created.
        CoClearClassFailuresForTesting();
        ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&object)),
                  S_OK);
        object->Release();
    });
}

TEST_F(ComRuntimeTest, ObjectLivesUntilItsLastRelease)
{
    long before = PlatformObjectsAlive();
    auto* object = new TestObject;
    EXPECT_EQ(PlatformObjectsAlive(), before + 1);
    // Creation counts as the first reference, so the calls give 2, 1 and 0, and only the last
    // lowers the live count.
    EXPECT_EQ(object->AddRef(), 2u);
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_EQ(PlatformObjectsAlive(), before + 1);
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(PlatformObjectsAlive(), before);
}

} // namespace
