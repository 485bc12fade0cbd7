#include "platform/mfc/RadioButton.h"

#include "platform/mfc/DialogNavigation.h"
#include "platform/mfc/WindowHandle.h"

#include <QAccessibleWidget>

namespace {

// A button's text as it is read out: "&&" is an ampersand, a single one marks the access key.
QString WithoutAccessKey(const QString& text)
{
    QString plain;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        else if (text[i] == u'&')
            continue;
        plain += text[i];
    }
    return plain;
}

class AccessibleRadioButton : public QAccessibleWidget {
public:
    explicit AccessibleRadioButton(AfxRadioButton* button)
        : QAccessibleWidget(button, QAccessible::RadioButton)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = Button()->isChecked();
        return state;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return WithoutAccessKey(Button()->text());
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (widget()->isEnabled())
            names << toggleAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& actionName) override
    {
        if (actionName == toggleAction() || actionName == pressAction()) {
            if (widget()->isEnabled())
                Button()->click();
            return;
        }
        QAccessibleWidget::doAction(actionName);
    }

private:
    AfxRadioButton* Button() const { return static_cast<AfxRadioButton*>(widget()); }
};

QAccessibleInterface* AccessibleOf(const QString&, QObject* object)
{
    if (auto* button = dynamic_cast<AfxRadioButton*>(object))
        return new AccessibleRadioButton(button);
    return nullptr;
}

} // namespace

AfxRadioButton::AfxRadioButton(QWidget* parent) : QRadioButton(parent)
{
    [[maybe_unused]] static const bool factoryInstalled = [] {
        QAccessible::installFactory(AccessibleOf);
        return true;
    }();
    setAutoExclusive(false);
}

bool AfxRadioButton::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void AfxRadioButton::nextCheckState()
{
    for (HWND member : AfxGroupOf(AfxHandleFromWidget(this))) {
        if (member->kind == AfxWindowKind::RadioButton && member->widget != this)
            static_cast<QRadioButton*>(member->widget.data())->setChecked(false);
    }
    setChecked(true);
}
