// The console form of the message box, for a program without windows, which links it in place of
// the windowed framework: a box goes to the presenter the program installed or, with none, its
// text and then its details, a line each, to standard error. Every box is answered at once, as if
// OK were pressed.

#include "platform/mfc/MessageBox.h"

#include <cstdio>
#include <string>

int AfxMessageBox(LPCSTR lpszText, UINT nType, UINT /*nIDHelp*/)
{
    LPCSTR text = lpszText ? lpszText : "";
    const std::string details = AfxMessageBoxDetails(text);
    if (AfxMessageBoxPresenter presenter = AfxGetMessageBoxPresenter())
        return presenter(text, details.c_str(), nType);
    std::fprintf(stderr, "%s\n", text);
    if (!details.empty())
        std::fprintf(stderr, "%s\n", details.c_str());
    return IDOK;
}
