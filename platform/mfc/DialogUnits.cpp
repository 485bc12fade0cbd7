/*
 * Turns a template's font into a Qt font, measures that font for the two base units, and scales
 * template coordinates to pixels with them.
 */
#include "platform/mfc/DialogUnits.h"

#include <QFontDatabase>
#include <QFontMetrics>

#include <cstdlib>

namespace {

// a * b / c, rounded half away from zero.
int MulDiv(int a, int b, int c)
{
    // Adding half the divisor rounds the magnitude, and the sign is put back after: 7 * 6 / 4
    // gives (42 + 2) / 4 = 11, and -7 gives -11.
    long long product = static_cast<long long>(a) * b;
    long long divisor = std::llabs(c);
    long long magnitude = (std::llabs(product) + divisor / 2) / divisor;
    return static_cast<int>((product >= 0) == (c >= 0) ? magnitude : -magnitude);
}

bool IsPlatformDialogFace(const QString& face)
{
    return face.compare(QLatin1String("MS Sans Serif"), Qt::CaseInsensitive) == 0 ||
           face.compare(QLatin1String("MS Shell Dlg"), Qt::CaseInsensitive) == 0 ||
           face.compare(QLatin1String("MS Shell Dlg 2"), Qt::CaseInsensitive) == 0;
}

} // namespace

QFont AfxTemplateFont(const AFX_DLGTEMPLATE& dialogTemplate)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if ((dialogTemplate.style & DS_SETFONT) == 0 || dialogTemplate.typeface == nullptr)
        return font;
    QString face = QString::fromUtf8(dialogTemplate.typeface);
    // For the platform's own faces the family of the desktop font is kept.
    if (!IsPlatformDialogFace(face))
        font.setFamily(face);
    font.setPointSize(dialogTemplate.pointSize);
    if (dialogTemplate.extended) {
        // A weight of 0 leaves the desktop font's weight.
        if (dialogTemplate.weight != 0)
            font.setWeight(QFont::Weight(dialogTemplate.weight));
        font.setItalic(dialogTemplate.italic != FALSE);
    }
    return font;
}

AfxDialogUnits::AfxDialogUnits(const QFont& font)
{
    QFontMetrics metrics(font);
    // The average width of the Latin letters, rounded, as the platform measures it.
    int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The string holds 52 letters, so this halves with rounding: 338 pixels give 13, then 14 / 2 =
    // 7.
    m_baseX = (letters / 26 + 1) / 2;
    m_baseY = metrics.height();
}

int AfxDialogUnits::X(int units) const { return MulDiv(units, m_baseX, 4); }

int AfxDialogUnits::Y(int units) const { return MulDiv(units, m_baseY, 8); }

QRect AfxDialogUnits::Map(int x, int y, int cx, int cy) const
{
    int left = X(x);
    int top = Y(y);
    // Both edges are scaled and then subtracted, so controls that touch in the template touch on
    // screen. With a base of 6, x = 1 and cx = 1 give left 2 and width 3 - 2 = 1.
    return QRect(left, top, X(x + cx) - left, Y(y + cy) - top);
}
