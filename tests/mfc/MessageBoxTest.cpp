// Message boxes with reasons: the fixed text exactly as given, and "Show Details..." only when
// something is known: the thread's recorded reason, or what one of the capture's terse texts
// means. A terse box leaves the record for the outcome box that follows it.

#include "platform/com/ErrorInfo.h"
#include "platform/mfc/MessageBox.h"
#include "tests/uisupport/MessageBoxWatcher.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QTest>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// Tests call AfxMessageBox and compare the text, buttons and details seen by the fixture's watcher
// or by an installed presenter. The thread's error reason links the calls: SetErrorReason fills
// it, a box with an ordinary text takes it, and a box with one of the terse texts below only reads
// it. The order of boxes within a test therefore matters, and the fixture clears the reason on
// both sides of each test.
const char* const kRenderFailure = "Could not render grabber output pin\r\n";
const char* const kCodeNames[] = {"VFW_E_WRONG_STATE", "E_POINTER", "VFW_E_NOT_CONNECTED",
                                  "E_OUTOFMEMORY", "E_INVALIDARG"};

// True only for exactly one such button, so a box that added it twice fails as well.
bool HasDetailsButton(const ShownMessageBox& box)
{
    return std::count(box.buttons.begin(), box.buttons.end(), "Show Details...") == 1;
}

class MessageBoxTest : public testing::Test {
protected:
    // The reason outlives the box calls that did not take it; one left over would appear as
    // details in a test that expects none.
    void SetUp() override { SetErrorReason(""); }
    void TearDown() override
    {
        SetErrorReason("");
        // While a presenter is installed the watcher sees no boxes, so one left in place would
        // break the tests that read boxes.Shown().
        AfxSetMessageBoxPresenter(nullptr);
    }

    MessageBoxWatcher boxes;
};

TEST_F(MessageBoxTest, ABoxWithNothingKnownHasOnlyOk)
{
    EXPECT_EQ(AfxMessageBox("Image capture failed"), IDOK);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].buttons, (std::vector<std::string>{"OK"}));
    EXPECT_EQ(boxes.Shown()[0].details, "");
}

TEST_F(MessageBoxTest, TheRecordedReasonIsTheDetailsAndTheBoxTakesIt)
{
    SetErrorReason("no such file or folder: /srv/clips/missing.asf");
    EXPECT_EQ(AfxMessageBox("Image capture failed"), IDOK);
    // No new reason is set here: the first box has emptied the record, so this one must fall back
    // to OK alone.
    AfxMessageBox("Image capture failed");
    ASSERT_EQ(boxes.Shown().size(), 2u);
    EXPECT_EQ(boxes.Shown()[0].text, "Image capture failed");
    EXPECT_TRUE(HasDetailsButton(boxes.Shown()[0]));
    EXPECT_EQ(boxes.Shown()[0].details, "no such file or folder: /srv/clips/missing.asf");
    EXPECT_EQ(boxes.Shown()[1].buttons, (std::vector<std::string>{"OK"}))
        << "the reason was shown twice";
}

// What a user reads in the render failure's box and in the outcome box after it.
TEST_F(MessageBoxTest, TheRenderFailureSaysWhatItMeansAndLeavesTheReasonForTheOutcomeBox)
{
    for (bool withReason : {false, true}) {
        SCOPED_TRACE(withReason ? "with a reason" : "without a reason");
        // The count of two below is for this pass alone.
        boxes.Clear();
        if (withReason)
            SetErrorReason("no video stream in /srv/clips/song.asf");
        AfxMessageBox(kRenderFailure);
        AfxMessageBox("Image capture failed");
        ASSERT_EQ(boxes.Shown().size(), 2u);
        EXPECT_EQ(boxes.Shown()[0].text, kRenderFailure) << "the fixed text changed";
        std::string meaning = "the stream has no video that can be decoded to pictures";
        // The meaning comes first and the reason follows on a line of its own; without a reason
        // there is no trailing newline.
        EXPECT_EQ(boxes.Shown()[0].details,
                  withReason ? meaning + "\nno video stream in /srv/clips/song.asf" : meaning);
        EXPECT_EQ(boxes.Shown()[1].details,
                  withReason ? "no video stream in /srv/clips/song.asf" : "");
        // The outcome box has taken the reason, so nothing is left for a later box.
        EXPECT_EQ(PeekErrorReason(), "");
    }
}

TEST_F(MessageBoxTest, EveryCodeNameOfTheSnapshotGetsAPlainMeaningOfItsOwn)
{
    std::set<std::string> meanings;
    for (const char* code : kCodeNames) {
        SCOPED_TRACE(code);
        boxes.Clear();
        SetErrorReason("the server stopped sending after 0 frames");
        AfxMessageBox(code);
        ASSERT_EQ(boxes.Shown().size(), 1u);
        EXPECT_EQ(boxes.Shown()[0].text, code);
        std::string details = boxes.Shown()[0].details;
        // Everything before the first newline is the meaning. Without a newline the whole text is
        // kept, and the next comparison fails.
        std::string meaning = details.substr(0, details.find('\n'));
        EXPECT_EQ(details, meaning + "\nthe server stopped sending after 0 frames");
        // Each code name holds an underscore, so finding none shows that the meaning does not
        // simply quote the code.
        EXPECT_EQ(meaning.find('_'), std::string::npos) << meaning;
        EXPECT_GT(meaning.size(), 20u) << meaning;
        meanings.insert(meaning);
        // The terse box showed the reason without taking it.
        EXPECT_EQ(PeekErrorReason(), "the server stopped sending after 0 frames");
    }
    // The set drops duplicates, so its size matches only if no two codes share a meaning.
    EXPECT_EQ(meanings.size(), std::size(kCodeNames));
    EXPECT_EQ(meanings.count("the stream ended before any picture arrived"), 1u);
}

// A program without windows shows its boxes itself and gets the same details.
TEST_F(MessageBoxTest, ThePresenterGetsTheSameDetails)
{
    // Static, because the presenter lambda captures nothing and can still name it; it is cleared
    // since it survives a repeated run of the test.
    static std::vector<std::pair<std::string, std::string>> presented;
    presented.clear();
    AfxSetMessageBoxPresenter([](LPCSTR text, LPCSTR details, UINT) {
        presented.emplace_back(text, details);
        return IDOK;
    });
    SetErrorReason("connection refused by 127.0.0.1:9");
    EXPECT_EQ(AfxMessageBox("VFW_E_WRONG_STATE"), IDOK);
    EXPECT_EQ(AfxMessageBox("Image capture failed"), IDOK);
    EXPECT_EQ(AfxMessageBox("Image capture failed"), IDOK);
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_EQ(presented, (std::vector<std::pair<std::string, std::string>>{
                             {"VFW_E_WRONG_STATE", "the stream ended before any picture arrived\n"
                                                   "connection refused by 127.0.0.1:9"},
                             {"Image capture failed", "connection refused by 127.0.0.1:9"},
                             {"Image capture failed", ""}}));
}

TEST_F(MessageBoxTest, CtrlCCopiesTheDetailsWhileTheyAreShown)
{
    std::vector<std::string> copied;
    // The key press and the clipboard read happen while the box is still open, once for each of
    // the two boxes.
    boxes.BeforeAnswer([&](QMessageBox* box) {
        QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
        copied.push_back(QGuiApplication::clipboard()->text().toStdString());
    });
    const std::string rule = "---------------------------\n";
    SetErrorReason("the output folder does not exist: /nowhere");
    AfxMessageBox("Image capture failed");
    AfxMessageBox("Please enter streaming URL");
    ASSERT_EQ(copied.size(), 2u);
    // Title, text, details and buttons are each closed by a rule. The button reads "Hide
    // Details..." because the details are unfolded at that moment.
    EXPECT_EQ(copied[0], rule + "Tarnwick\n" + rule + "Image capture failed\n" + rule +
                             "the output folder does not exist: /nowhere\n" + rule + "OK   " +
                             "Hide Details...   \n" + rule);
    // The first box took the reason, so this copy has neither a details section nor a details
    // button.
    EXPECT_EQ(copied[1], rule + "Tarnwick\n" + rule + "Please enter streaming URL\n" + rule +
                             "OK   \n" + rule);
}

} // namespace
