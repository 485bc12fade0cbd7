// What every form of the message box shares, windowed or not: the details of a box's text, and the
// presenter a program without windows installs.

#include "platform/mfc/MessageBox.h"

#include "platform/com/ErrorInfo.h"

#include <cstring>

namespace {

AfxMessageBoxPresenter g_presenter = nullptr;

// The capture's terse texts, which stay as they are, and what they mean to a user.
struct Meaning {
    const char* text;
    const char* meaning;
};

const Meaning kMeanings[] = {
    {"Could not render grabber output pin\r\n",
     "the stream has no video that can be decoded to pictures"},
    {"VFW_E_WRONG_STATE", "the stream ended before any picture arrived"},
    {"E_POINTER", "the program asked for the last picture without room for its size"},
    {"VFW_E_NOT_CONNECTED", "the picture grabber never got the stream's video, so there is no "
                            "picture to save"},
    {"E_OUTOFMEMORY", "the last picture did not fit in the memory set aside for it"},
    {"E_INVALIDARG", "the picture grabber was not keeping the last picture"},
};

const char* MeaningOf(LPCSTR text)
{
    for (const Meaning& m : kMeanings) {
        if (std::strcmp(m.text, text) == 0)
            return m.meaning;
    }
    return nullptr;
}

} // namespace

std::string AfxMessageBoxDetails(LPCSTR lpszText)
{
    const char* meaning = MeaningOf(lpszText ? lpszText : "");
    std::string reason = meaning != nullptr ? PeekErrorReason() : TakeErrorReason();
    if (meaning == nullptr)
        return reason;
    return reason.empty() ? std::string(meaning) : meaning + std::string("\n") + reason;
}

void AfxSetMessageBoxPresenter(AfxMessageBoxPresenter presenter) { g_presenter = presenter; }

AfxMessageBoxPresenter AfxGetMessageBoxPresenter() { return g_presenter; }
