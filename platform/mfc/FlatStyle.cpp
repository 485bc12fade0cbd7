/*
 * Draws push button panels and radio indicators flat in palette colours, and hands other elements
 * to the proxied style. Controls share the one instance that AfxFlatControlStyle creates on first
 * use.
 */
#include "platform/mfc/FlatStyle.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QStyleOptionButton>

void AfxFlatStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                 QPainter* painter, const QWidget* widget) const
{
    const QPalette& palette = option->palette;
    bool pressed = option->state & (State_Sunken | State_On);
    switch (element) {
    case PE_PanelButtonCommand: {
        // The cast gives null for another kind of option, which then gets the one-pixel frame.
        auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        bool isDefault = button && (button->features & QStyleOptionButton::DefaultButton);
        int frame = isDefault ? 2 : 1;
        painter->save();
        painter->fillRect(option->rect, pressed ? palette.mid() : palette.button());
        painter->setPen(Qt::NoPen);
        painter->setBrush(palette.windowText());
        QRect r = option->rect;
        painter->drawRect(r.left(), r.top(), r.width(), frame);
        // QRect's bottom() is the last row inside, hence the + 1: a height of 20 from 0 with frame
        // 2 fills rows 18 and 19.
        painter->drawRect(r.left(), r.bottom() - frame + 1, r.width(), frame);
        painter->drawRect(r.left(), r.top(), frame, r.height());
        painter->drawRect(r.right() - frame + 1, r.top(), frame, r.height());
        painter->restore();
        return;
    }
    case PE_IndicatorRadioButton: {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Half a pixel inwards keeps the one-pixel outline, centred on the path, within the
        // rectangle.
        QRectF r = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        painter->setPen(QPen(palette.windowText(), 1));
        painter->setBrush((option->state & State_Enabled) ? palette.base() : palette.window());
        painter->drawEllipse(r);
        if (option->state & State_On) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(palette.windowText());
            // Three tenths off each side leaves a dot two fifths as wide: a 10-pixel circle gets a
            // 4-pixel dot.
            qreal inset = r.width() * 0.3;
            painter->drawEllipse(r.adjusted(inset, inset, -inset, -inset));
        }
        painter->restore();
        return;
    }
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
}

QStyle* AfxFlatControlStyle()
{
    // The QPointer turns null when the application deletes the style, so a later call makes a new
    // one instead of returning a dangling pointer.
    static QPointer<AfxFlatStyle> style;
    if (style == nullptr) {
        style = new AfxFlatStyle;
        style->setParent(qApp);
    }
    return style;
}
