// MessageBoxWatcher: while alive, records every message box the program shows, in order, and
// closes each one by clicking its OK button (or, for a box without one, its default button), so
// that a test can run a handler that shows boxes synchronously and then check what was shown:
//
//     MessageBoxWatcher boxes;
//     ui.Click(IDC_CAPTURE_PIC);                  // runs OnCapturePic, which shows a box
//     ASSERT_EQ(boxes.Texts(), (std::vector<std::string>{"Please enter streaming URL"}));
//     EXPECT_EQ(boxes.Shown()[0].caption, "Tarnwick");
//     EXPECT_EQ(boxes.Shown()[0].buttons, (std::vector<std::string>{"OK"}));
//
// Texts are UTF-8, exactly as the program passed them (no trimming, "\r\n" kept). Boxes are read
// from the real Qt windows. A box with a "Show Details..." button has it pressed first, and the
// details are read from the area that it opens. User-interface thread.
#pragma once

#include <QObject>

#include <functional>
#include <string>
#include <vector>

class QMessageBox;

struct ShownMessageBox {
    std::string text;
    std::string caption;
    // The buttons' texts, in the box's order ("OK").
    std::vector<std::string> buttons;
    // The caption of the window that owns the box; empty for a box without an owner.
    std::string ownerCaption;
    // What "Show Details..." revealed; empty for a box without that button.
    std::string details;
};

class MessageBoxWatcher : public QObject {
public:
    MessageBoxWatcher();
    ~MessageBoxWatcher() override;

    const std::vector<ShownMessageBox>& Shown() const { return m_shown; }
    // Just the texts, in order.
    std::vector<std::string> Texts() const;
    void Clear() { m_shown.clear(); }
    // Runs before each box is answered (after its details were opened), inside its modal run.
    void BeforeAnswer(std::function<void(QMessageBox*)> action)
    {
        m_beforeAnswer = std::move(action);
    }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<ShownMessageBox> m_shown;
    std::function<void(QMessageBox*)> m_beforeAnswer;
};
