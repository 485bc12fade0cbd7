// Message maps: one static table per class, chained to the base class's table; the most derived
// entry wins, and a command reaches a handler only with its own number and notification code.

#include "platform/mfc/Afx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Handlers append a line to this shared log, and the tests compare the whole log after sending
// commands through OnCmdMsg or calling an entry found by FindMessageEntry. Each test clears it
// first, since it outlives them.
std::vector<std::string> g_calls;

class CBaseTarget : public CCmdTarget {
public:
    void OnFirst() { g_calls.push_back("base first"); }
    void OnSecond() { g_calls.push_back("base second"); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CBaseTarget, CCmdTarget)
    ON_COMMAND(10, OnFirst)
    ON_COMMAND(11, OnSecond)
END_MESSAGE_MAP()

class CDerivedTarget : public CBaseTarget {
public:
    void OnFirstAgain() { g_calls.push_back("derived first"); }
    void OnClicked() { g_calls.push_back("derived clicked"); }
    DECLARE_MESSAGE_MAP()
};

// Number 10 gets a new handler, while 11 is redirected to the base's OnFirst; the base table binds
// 11 to OnSecond, so "base first" for 11 proves that this table was searched first.
BEGIN_MESSAGE_MAP(CDerivedTarget, CBaseTarget)
    ON_COMMAND(10, OnFirstAgain)
    ON_BN_CLICKED(20, OnClicked)
    ON_COMMAND(11, CBaseTarget::OnFirst)
END_MESSAGE_MAP()

class CPaintingWnd : public CWnd {
public:
    afx_msg void OnPaint() { g_calls.push_back("paint"); }
    afx_msg void OnSysCommand(UINT nID, LPARAM lParam)
    {
        g_calls.push_back("syscommand " + std::to_string(nID) + " " + std::to_string(lParam));
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CPaintingWnd, CWnd)
    ON_WM_PAINT()
    ON_WM_SYSCOMMAND()
END_MESSAGE_MAP()

struct Command {
    UINT id;
    int code;
    bool handled;
    // Null when no handler may run.
    const char* call;
};

TEST(MessageMapTest, CommandsFindTheMostDerivedEntryForTheirNumberAndCode)
{
    // BN_CLICKED is 0, the code that ON_COMMAND entries answer to, so 10 and 11 are handled with
    // it, while 10 and 20 with code 1 are refused. 12 is in neither table.
    const Command derived[] = {
        {10, BN_CLICKED, true, "derived first"},
        {11, 0, true, "base first"},
        {20, BN_CLICKED, true, "derived clicked"},
        {20, 1, false, nullptr},
        {12, 0, false, nullptr},
        {10, 1, false, nullptr},
    };
    CDerivedTarget target;
    for (const Command& c : derived) {
        g_calls.clear();
        EXPECT_EQ(target.OnCmdMsg(c.id, c.code), c.handled ? TRUE : FALSE) << c.id << "/" << c.code;
        // Comparing the whole log also shows that the search stops at the first match: 10 must not
        // go on to the base's handler.
        EXPECT_EQ(g_calls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});
    }

    CBaseTarget base;
    g_calls.clear();
    EXPECT_TRUE(base.OnCmdMsg(10, 0));
    // The chain runs from derived to base only, so a base object knows nothing of 20.
    EXPECT_FALSE(base.OnCmdMsg(20, BN_CLICKED));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"base first"}));
}

TEST(MessageMapTest, WindowMessagesReachTheirHandlerWithTheirParameters)
{
    CPaintingWnd wnd;
    g_calls.clear();
    const AFX_MSGMAP_ENTRY* paint = wnd.FindMessageEntry(WM_PAINT);
    const AFX_MSGMAP_ENTRY* command = wnd.FindMessageEntry(WM_SYSCOMMAND);
    ASSERT_NE(paint, nullptr);
    ASSERT_NE(command, nullptr);
    paint->pfn(&wnd, 0, 0);
    // The two numbers arrive as nID and lParam; 0xF060 is logged in decimal as 61536.
    command->pfn(&wnd, 0xF060, 77);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"paint", "syscommand 61536 77"}));
    EXPECT_EQ(wnd.FindMessageEntry(WM_QUERYDRAGICON), nullptr);
    // A plain CWnd does not see the entry that CPaintingWnd added.
    EXPECT_EQ(CWnd().FindMessageEntry(WM_PAINT), nullptr);
}

} // namespace
