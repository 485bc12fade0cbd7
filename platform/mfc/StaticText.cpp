/*
 * Sets a label's text, removing access-key marks that the label would not interpret itself.
 */
#include "platform/mfc/StaticText.h"

#include "platform/mfc/WinUser.h"

namespace {

// Drops each marking ampersand and keeps the character after it: "Save && &Exit" becomes "Save &
// Exit". A lone ampersand at the end stays.
QString WithoutAccessKeys(const QString& text)
{
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        shown += text[i];
    }
    return shown;
}

} // namespace

void AfxSetStaticText(QLabel* label, const QString& text, DWORD style)
{
    // QLabel handles ampersands itself once it has a buddy.
    if ((style & SS_NOPREFIX) || label->buddy() != nullptr)
        label->setText(text);
    else
        label->setText(WithoutAccessKeys(text));
}
