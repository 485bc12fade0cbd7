// The look of BS_FLAT buttons: two-dimensional, a plain frame in the text colour instead of the
// desktop style's shading (two pixels wide for the default push button), and radio buttons as
// plain circles. Everything else is drawn by the desktop's style.
#pragma once

#include <QProxyStyle>

class AfxFlatStyle : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
};

// The one flat style of the application, which owns it.
QStyle* AfxFlatControlStyle();
