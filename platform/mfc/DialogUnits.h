// Dialog units: a template measures in quarters of the average character width and eighths of
// the character height of its font, so a dialog keeps its proportions with any font.
#pragma once

#include "platform/mfc/DialogTemplate.h"

#include <QFont>
#include <QRect>

// The template's font on this desktop. The platform's dialog faces ("MS Sans Serif",
// "MS Shell Dlg") become the desktop's sans-serif font at the template's point size.
QFont AfxTemplateFont(const AFX_DLGTEMPLATE& dialogTemplate);

class AfxDialogUnits {
public:
    explicit AfxDialogUnits(const QFont& font);

    int BaseX() const { return m_baseX; }
    int BaseY() const { return m_baseY; }

    int X(int units) const;
    int Y(int units) const;
    QRect Map(int x, int y, int cx, int cy) const;

private:
    int m_baseX;
    int m_baseY;
};
