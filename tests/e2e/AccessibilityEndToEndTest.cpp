// What a screen reader finds in the real program on a private Xvfb, over the accessibility bus:
// a dialog whose two fields are named and labelled by the texts beside them; the two mode buttons
// are radio buttons of one group with their checked state, and the state follows the mouse and
// the arrow keys as the template's automatic radio buttons do.

#include "tests/e2e/AccessibilityBus.h"
#include "tests/e2e/CaptureSession.h"

#include "res/Resource.h"

#include <thread>

namespace {

using namespace std::chrono_literals;

class AccessibilityEndToEnd : public CaptureSession {
protected:
    void SetUp() override
    {
        std::string missing;
        ASSERT_TRUE(AccessibilityBus::Available(&missing)) << missing << " is missing";
        ASSERT_NO_FATAL_FAILURE(CaptureSession::SetUp());
        ASSERT_TRUE(m_bus.Start()) << "no D-Bus session";
        ASSERT_NO_FATAL_FAILURE(StartProgram());
    }

    // Whether the radio buttons read back (callback checked, buffer checked) within a few
    // seconds; the tree seen last is kept for the messages.
    bool ReadsBack(bool callback, bool buffer)
    {
        for (int i = 0; i < 50; ++i) {
            m_tree = m_bus.Tree("Tarnwick");
            auto a = AccessibilityBus::Find(m_tree, "radio button", "Use Callback");
            auto b = AccessibilityBus::Find(m_tree, "radio button", "Use Current Buffer");
            if (a.size() == 1 && b.size() == 1 && a[0].Has("checked") == callback &&
                b[0].Has("checked") == buffer)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    std::string Dump() const
    {
        std::string text;
        for (const AccessibleObject& object : m_tree)
            text += object.role + " '" + object.name + "' in " + object.parent + " labelled by '" +
                    object.labelledBy + "'\n";
        return text;
    }

    AccessibilityBus m_bus;
    std::vector<AccessibleObject> m_tree;
};

TEST_F(AccessibilityEndToEnd, TheModeButtonsAreRadioButtonsWhoseCheckedStateFollowsTheUser)
{
    ASSERT_TRUE(ReadsBack(true, false)) << Dump();
    std::vector<std::string> groups;
    for (const char* name : {"Use Callback", "Use Current Buffer"}) {
        EXPECT_TRUE(AccessibilityBus::Find(m_tree, "check box", name).empty()) << name;
        auto radio = AccessibilityBus::Find(m_tree, "radio button", name);
        ASSERT_EQ(radio.size(), 1u) << name;
        EXPECT_TRUE(radio[0].Has("sensitive")) << name;
        groups.push_back(radio[0].parent);
    }
    // Qt's grouping role, as for a group box, is a panel on the bus.
    EXPECT_EQ(groups[0].rfind("panel@", 0), 0u) << groups[0];
    EXPECT_EQ(groups[0], groups[1]) << "the radio buttons are not in one group";

    ClickAt(m_dialog, Center(IDC_RADIO_BUFFER));
    EXPECT_TRUE(ReadsBack(false, true)) << "a click on \"Use Current Buffer\"\n" << Dump();
    Key(m_dialog, "Up");
    EXPECT_TRUE(ReadsBack(true, false)) << "the Up arrow\n" << Dump();
    Key(m_dialog, "Escape");
}

TEST_F(AccessibilityEndToEnd, TheWindowIsADialogAndEachFieldIsNamedByItsLabel)
{
    ASSERT_TRUE(ReadsBack(true, false)) << Dump();
    EXPECT_EQ(AccessibilityBus::Find(m_tree, "dialog", "Tarnwick").size(), 1u) << Dump();
    for (const char* label : {"Streaming url", "Save To"}) {
        auto field = AccessibilityBus::Find(m_tree, "text", label);
        ASSERT_EQ(field.size(), 1u) << label << "\n" << Dump();
        EXPECT_EQ(field[0].labelledBy, label);
    }
    Key(m_dialog, "Escape");
}

} // namespace
