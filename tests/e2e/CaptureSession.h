// CaptureSession: the real program on a private Xvfb, started in a test's own folder, with what
// the capture tests do as a user would: type into its fields, read its caption (and the frame
// count it shows while a capture runs), and read an outcome box (Ctrl+C copies it, as on the
// original platform), its details too when asked, pressing "Show Details..." from the keyboard.
#pragma once

#include "platform/win32/Bitmap.h"
#include "tests/e2e/X11Session.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

std::vector<BYTE> Bytes(const std::string& path);
// The info header of a bitmap file; all zero when the file is shorter than its headers.
BITMAPINFOHEADER InfoHeader(const std::string& path);

struct Outcome {
    std::string caption;
    std::string text;
    // What "Show Details..." revealed; empty when not asked for or when the box had none.
    std::string details;
    bool hasDetails = false;
};

class CaptureSession : public XvfbTest {
protected:
    // Starts the program in the test's folder and waits for its dialog.
    void StartProgram();

    QPoint Center(int nControlID) const;
    // Clicks into a field and replaces its text as a user would: select all, then type.
    void TypeInto(int nControlID, const std::string& text);

    std::string Caption() const;
    // The count that the caption shows while a capture runs ("Tarnwick - 123 frames"), or -1.
    int FramesShown() const;
    // Polls the caption until it shows at least `frames` frames; the count then, or -1.
    int WaitForFrames(int frames, std::chrono::milliseconds limit);

    // Waits for a box of the program (a window captioned "Tarnwick" other than the dialog),
    // runs whileUp (when given) as soon as it is there, copies it, with its details opened first
    // when `details` is set, and answers it with Enter.
    Outcome ReadOutcome(std::chrono::milliseconds limit = std::chrono::seconds(30),
                        bool details = false, const std::function<void()>& whileUp = {});

    TempDir m_dir;
    Child m_program;
    std::string m_dialog;
};
