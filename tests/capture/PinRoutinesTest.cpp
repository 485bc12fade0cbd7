// GetPin and ConnectFilters over filters whose pins count their references, so that a pin kept
// or released twice shows.

#include "app/TarnwickDlg.h"
#include "tests/capture/StubPin.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

class CountedPin final : public StubPin {
public:
    CountedPin(PIN_DIRECTION dir, bool connectable) : StubPin(dir), connectable(connectable) {}

    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    // The count may fall to zero or below without deleting the pin, so one release too many is
    // seen as a wrong number instead of a crash.
    ULONG Release() override { return static_cast<ULONG>(--refs); }

    // Read by PinGraph::Connect on the output pin; the graph does not look at it on the input pin.
    bool connectable;
    // The filter's own reference.
    long refs = 1;
};

// Starts with the one reference that belongs to the caller of EnumPins, so a correct caller brings
// it to 0.
class PinList final : public IEnumPins {
public:
    explicit PinList(const std::vector<std::unique_ptr<CountedPin>>& pins) : pins(pins) {}

    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG Release() override { return static_cast<ULONG>(--refs); }
    HRESULT Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override
    {
        // Serves callers that ask for one pin at a time and pass no counter. Other calls are
        // refused, so a routine that changes its way of asking will fail here.
        if (cPins != 1 || pcFetched != nullptr)
            return E_INVALIDARG;
        // At the end the caller's pointer is left as it was.
        if (next == pins.size())
            return S_FALSE;
        CountedPin* pin = pins[next++].get();
        // The caller receives a reference of its own and has to release it, even for a pin it
        // passes over.
        pin->AddRef();
        *ppPins = pin;
        return S_OK;
    }
    HRESULT Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT Reset() override { return E_NOTIMPL; }
    HRESULT Clone(IEnumPins**) override { return E_NOTIMPL; }

    // Refers to the filter's own list, so the filter must outlive the enumerator.
    const std::vector<std::unique_ptr<CountedPin>>& pins;
    size_t next = 0;
    long refs = 1;
};

class PinFilter final : public IBaseFilter {
public:
    explicit PinFilter(std::vector<std::pair<PIN_DIRECTION, bool>> layout)
    {
        // Pins keep the order of the layout, so an index in a test's layout is also the index in
        // pins.
        for (auto [dir, connectable] : layout)
            pins.push_back(std::make_unique<CountedPin>(dir, connectable));
    }

    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed answers: the filters live on the stack of the tests, and their own references are not
    // checked.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT Stop() override { return S_OK; }
    HRESULT Pause() override { return S_OK; }
    HRESULT Run(REFERENCE_TIME) override { return S_OK; }
    HRESULT GetState(DWORD, FILTER_STATE*) override { return E_NOTIMPL; }
    HRESULT EnumPins(IEnumPins** ppEnum) override
    {
        // A fresh enumerator for each call, starting at the first pin. It is kept here after its
        // release so that ExpectBalanced can read its count, and so that a test can see whether
        // the filter was enumerated at all.
        lists.push_back(std::make_unique<PinList>(pins));
        *ppEnum = lists.back().get();
        return S_OK;
    }
    HRESULT JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return S_OK; }

    // Every pin back to the filter's own reference, every enumerator released once.
    void ExpectBalanced() const
    {
        // An enumerator still at 1 was not released, one at -1 was released twice; a pin is judged
        // the same way around 1.
        for (size_t i = 0; i < pins.size(); ++i)
            EXPECT_EQ(pins[i]->refs, 1) << "pin " << i;
        for (const auto& list : lists)
            EXPECT_EQ(list->refs, 0);
    }

    std::vector<std::unique_ptr<CountedPin>> pins;
    std::vector<std::unique_ptr<PinList>> lists;
};

// Connects an output pin that says it is connectable.
class PinGraph final : public IGraphBuilder {
public:
    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT Disconnect(IPin*) override { return E_NOTIMPL; }
    HRESULT Connect(IPin* ppinOut, IPin* ppinIn) override
    {
        // Noted before the answer is given, so failed attempts are listed too, in the order they
        // were made.
        attempts.push_back(ppinOut);
        input = ppinIn;
        // The cast holds because the pins in these tests come from PinFilter, which makes nothing
        // but CountedPin.
        return static_cast<CountedPin*>(ppinOut)->connectable ? S_OK : VFW_E_CANNOT_CONNECT;
    }
    HRESULT Render(IPin*) override { return E_NOTIMPL; }

    std::vector<IPin*> attempts;
    IPin* input = nullptr;
};

class PinRoutines : public testing::Test {
protected:
    CTarnwickDlg dlg;
};

TEST_F(PinRoutines, GetPinTakesTheFirstPinOfTheWantedDirection)
{
    PinFilter filter({{PINDIR_INPUT, false}, {PINDIR_OUTPUT, false}, {PINDIR_OUTPUT, false}});

    IPin* pin = nullptr;
    ASSERT_EQ(dlg.GetPin(&filter, PINDIR_OUTPUT, &pin), S_OK);
    EXPECT_EQ(pin, filter.pins[1].get());
    // One reference is the filter's, the other came with the pin and is released by the test
    // below.
    EXPECT_EQ(filter.pins[1]->refs, 2);
    pin->Release();

    // The search starts from the first pin again, although the earlier call had already gone past
    // it.
    ASSERT_EQ(dlg.GetPin(&filter, PINDIR_INPUT, &pin), S_OK);
    EXPECT_EQ(pin, filter.pins[0].get());
    pin->Release();
    filter.ExpectBalanced();
}

TEST_F(PinRoutines, GetPinWithoutSuchPinFailsAndLeavesTheReferenceAlone)
{
    PinFilter filter({{PINDIR_INPUT, false}});
    // A made-up address that is compared but not used as a pin. It shows that a failed search does
    // not even write a null.
    auto* sentinel = reinterpret_cast<IPin*>(0x1234);
    IPin* pin = sentinel;
    EXPECT_EQ(dlg.GetPin(&filter, PINDIR_OUTPUT, &pin), E_FAIL);
    EXPECT_EQ(pin, sentinel);
    filter.ExpectBalanced();
}

struct ConnectCase {
    const char* name;
    std::vector<std::pair<PIN_DIRECTION, bool>> source;
    HRESULT result;
    // Index of the source pin tried for each attempt.
    std::vector<size_t> attempts;
};

void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

class ConnectFiltersCase : public PinRoutines, public testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectFiltersCase, ConnectsTheFirstOutputThatTakesAndReleasesEveryPinOnce)
{
    const ConnectCase& c = GetParam();
    PinFilter source(c.source);
    // The output pin stands first, so the input pin that has to be found is at index 1.
    PinFilter destination({{PINDIR_OUTPUT, false}, {PINDIR_INPUT, false}});
    PinGraph graph;

    EXPECT_EQ(dlg.ConnectFilters(&graph, &source, &destination), c.result);

    std::vector<IPin*> expected;
    // Indices are turned into addresses, and the whole list is compared: order, failed attempts,
    // and no attempt after a success.
    for (size_t index : c.attempts)
        expected.push_back(source.pins[index].get());
    EXPECT_EQ(graph.attempts, expected);
    // Without an attempt the graph was not given an input pin, so there is nothing to compare.
    if (!expected.empty()) {
        EXPECT_EQ(graph.input, destination.pins[1].get());
    }
    source.ExpectBalanced();
    destination.ExpectBalanced();
}

// In the first row pin 0 is an input and is passed over, pin 1 refuses, pin 2 connects and pin 3
// is not tried, which gives {1, 2}. A source without output pins counts as success, and if all
// attempts fail the graph's error is passed on.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectFiltersCase,
    testing::Values(ConnectCase{"SecondOutputConnects",
                                {{PINDIR_INPUT, true},
                                 {PINDIR_OUTPUT, false},
                                 {PINDIR_OUTPUT, true},
                                 {PINDIR_OUTPUT, true}},
                                S_OK,
                                {1, 2}},
                    ConnectCase{"NoPins", {}, S_OK, {}},
                    ConnectCase{
                        "OnlyInputPins", {{PINDIR_INPUT, true}, {PINDIR_INPUT, true}}, S_OK, {}},
                    ConnectCase{"EveryAttemptFails",
                                {{PINDIR_OUTPUT, false}, {PINDIR_OUTPUT, false}},
                                VFW_E_CANNOT_CONNECT,
                                {0, 1}}),
    [](const testing::TestParamInfo<ConnectCase>& info) { return std::string(info.param.name); });

TEST_F(PinRoutines, ConnectFiltersWithoutAnInputPinStopsAtOnce)
{
    PinFilter source({{PINDIR_OUTPUT, true}});
    PinFilter destination({{PINDIR_OUTPUT, false}});
    PinGraph graph;
    EXPECT_EQ(dlg.ConnectFilters(&graph, &source, &destination), E_FAIL);
    EXPECT_TRUE(graph.attempts.empty());
    // The source was not even enumerated, so the destination's input pin is looked for first. The
    // source could have connected, which leaves the missing input as the reason for the failure.
    EXPECT_TRUE(source.lists.empty());
    destination.ExpectBalanced();
}

} // namespace
