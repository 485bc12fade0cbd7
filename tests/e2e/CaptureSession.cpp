/*
 * Drives the capture dialog through xdotool and reads back what the program shows. StartProgram
 * stores the dialog's window id, and the typing, caption and outcome helpers all use it, so it has
 * to run first. Click positions are computed from the dialog template, not asked of the live
 * window. Outcomes come from the text a message box puts on the clipboard, which is taken apart by
 * line position.
 */
#include "tests/e2e/CaptureSession.h"
#include "tests/support/Files.h"

#include "res/Resource.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

const std::string kRule = "---------------------------";

std::vector<std::string> Lines(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

std::vector<BYTE> Bytes(const std::string& path)
{
    const std::string bytes = ReadWholeFile(path);
    return std::vector<BYTE>(bytes.begin(), bytes.end());
}

BITMAPINFOHEADER InfoHeader(const std::string& path)
{
    std::vector<BYTE> bytes = Bytes(path);
    BITMAPINFOHEADER header{};
    // 54 bytes are the 14 of the file header plus the 40 of the info header, so the copy starts at
    // offset 14.
    if (bytes.size() >= 54)
        std::memcpy(&header, bytes.data() + 14, sizeof(header));
    return header;
}

void CaptureSession::StartProgram()
{
    ASSERT_TRUE(m_program.Start({TARNWICK_BINARY}, -1, m_dir.Path()));
    std::vector<std::string> dialog = WaitForWindows("Tarnwick", 1);
    ASSERT_EQ(dialog.size(), 1u) << "the capture dialog did not appear";
    m_dialog = dialog[0];
}

QPoint CaptureSession::Center(int nControlID) const
{
    return TemplateControlRect(IDD_CAPTURE_DIALOG, nControlID).center();
}

void CaptureSession::TypeInto(int nControlID, const std::string& text)
{
    ClickAt(m_dialog, Center(nControlID));
    // The field is cleared by its own keys, so an empty text still leaves it empty although
    // nothing is typed.
    Key(m_dialog, "ctrl+a BackSpace");
    if (!text.empty())
        Type(m_dialog, text);
}

std::string CaptureSession::Caption() const { return Shell("xdotool getwindowname " + m_dialog); }

int CaptureSession::FramesShown() const
{
    static const std::regex busy("^Tarnwick - (\\d+) frames$");
    std::smatch match;
    std::string caption = Caption();
    return std::regex_match(caption, match, busy) ? std::stoi(match[1]) : -1;
}

int CaptureSession::WaitForFrames(int frames, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int shown = FramesShown();
        if (shown >= frames)
            return shown;
        // The caption is read before the clock, so even a limit of zero gets one look.
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(50ms);
    }
}

Outcome CaptureSession::ReadOutcome(std::chrono::milliseconds limit, bool details,
                                    const std::function<void()>& whileUp)
{
    // The dialog is captioned "Tarnwick" too, so the box is the program's window of that caption
    // that is not the dialog.
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string box;
    while (box.empty() && std::chrono::steady_clock::now() < deadline) {
        for (const std::string& id : VisibleWindows("Tarnwick")) {
            if (id != m_dialog)
                box = id;
        }
        if (box.empty())
            std::this_thread::sleep_for(50ms);
    }
    if (box.empty()) {
        ADD_FAILURE() << "no message box came";
        return {};
    }
    // Runs before any key goes to the box, so the callback sees it still open.
    if (whileUp)
        whileUp();
    std::string copied;
    bool opened = false;
    // OK has the focus; the details button is the next one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The copied text also lists the buttons, and that is how the loop knows the state: "Hide
        // Details..." means the details are open, and no "Show Details..." means there is nothing
        // to open.
        Key(box, "ctrl+c");
        copied = Shell("xclip -o -selection clipboard");
        opened = copied.find("Hide Details...") != std::string::npos;
        if (!details || opened || copied.find("Show Details...") == std::string::npos)
            break;
        Key(box, "Tab space");
    }
    // Opening the details moved the focus one button on; this takes it back to OK for the Return
    // below.
    if (details)
        Key(box, "shift+Tab");
    Key(box, "Return");
    std::vector<std::string> lines = Lines(copied);
    // Index 1 is read as the caption, 3 as the text, and details start at 5, so fewer than six
    // lines cannot be parsed.
    if (lines.size() < 6) {
        ADD_FAILURE() << "the box copied " << lines.size() << " lines";
        return {};
    }
    Outcome outcome{lines[1], lines[3], {}, copied.find(" Details...") != std::string::npos};
    if (opened) {
        // The details stand between the rules after the text.
        for (size_t i = 5; i + 1 < lines.size() && lines[i] != kRule; ++i)
            outcome.details += (outcome.details.empty() ? "" : "\n") + lines[i];
    }
    // The old box must be off the screen before returning, or the next ReadOutcome could take it
    // for a new one. grep -c prints 1 while it is viewable.
    auto gone = std::chrono::steady_clock::now() + 10s;
    while (Shell("xwininfo -id " + box + " 2>/dev/null | grep -c IsViewable") == "1" &&
           std::chrono::steady_clock::now() < gone)
        std::this_thread::sleep_for(50ms);
    return outcome;
}
