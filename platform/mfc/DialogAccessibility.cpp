/*
 * Tells Qt's accessibility layer what a dialog and its radio buttons are, and names edit fields
 * after the texts beside them. AccessibleOf picks the interface for an object. The dialog lists a
 * RadioGroup object in place of the buttons it stands for, the group lists those buttons, and a
 * button gives the group as its parent, so the tree reads the same up and down.
 * AfxGroupRadioButtons makes that link through a dynamic property on each button. The factory must
 * be installed before the widgets are made, while labels and groups need the controls to exist.
 */
#include "platform/mfc/DialogAccessibility.h"

#include "platform/mfc/DialogNavigation.h"
#include "platform/mfc/DialogWindow.h"
#include "platform/mfc/RadioButton.h"
#include "platform/mfc/WindowHandle.h"

#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QLabel>
#include <QPointer>

#include <algorithm>
#include <vector>

namespace {

// The one object that stands for a group's radio buttons; a child of the dialog's window.
class RadioGroup : public QObject {
public:
    explicit RadioGroup(QWidget* dialog) : QObject(dialog) {}

    // Weak pointers: one turns null when its button is destroyed, and Members then leaves it out.
    std::vector<QPointer<AfxRadioButton>> members;
};

// Null for a widget without the property, so it also tells whether a control is in a group yet.
// RadioGroup declares no Q_OBJECT, so the cast has to be a dynamic_cast.
RadioGroup* GroupOf(const QObject* radio)
{
    return dynamic_cast<RadioGroup*>(radio->property("afxRadioGroup").value<QObject*>());
}

// A button's text as it is read out: "&&" is an ampersand, a single one marks the access key.
QString WithoutAccessKey(const QString& text)
{
    QString plain;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Stepping to the next character copies it whatever it is: "&Save && E&xit" becomes "Save
        // & Exit". An ampersand at the very end has nothing to mark and is dropped.
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        else if (text[i] == u'&')
            continue;
        plain += text[i];
    }
    return plain;
}

// What the dialog's window lists as its children: its controls, in Qt's order, with each group
// of radio buttons as one grouping object where its first member stands.
std::vector<QObject*> PresentedChildren(const QWidget* window)
{
    std::vector<QObject*> children;
    for (QObject* child : window->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        // isHidden is true for a control that was itself hidden, not for one whose dialog is not
        // shown yet. Owned dialogs are Qt children too and are left out as windows; the RadioGroup
        // objects fail the widget cast and come in through their members instead.
        if (widget == nullptr || widget->isWindow() || widget->isHidden())
            continue;
        RadioGroup* group = GroupOf(widget);
        QObject* shown = group != nullptr ? static_cast<QObject*>(group) : widget;
        if (std::find(children.begin(), children.end(), shown) == children.end())
            children.push_back(shown);
    }
    return children;
}

// Of the static texts that end left of the item and whose rows overlap its row, the nearest; -1
// when there is none.
int LabelOf(const AFX_DLGTEMPLATE& t, int field)
{
    const AFX_DLGITEM& item = t.items[field];
    int found = -1;
    for (int i = 0; i < t.itemCount; ++i) {
        const AFX_DLGITEM& label = t.items[i];
        bool isText = label.windowClass == AFX_CTLCLASS_STATIC && label.text != nullptr &&
                      (label.style & SS_TYPEMASK) != SS_ICON;
        int right = label.x + label.cx;
        // Two rows overlap when each starts above the other's end: a field at y 20, 12 high, and a
        // text at y 22, 8 high, pass as 22 < 32 and 20 < 30. Rows that merely touch do not.
        bool onRow = label.y < item.y + item.cy && item.y < label.y + label.cy;
        // Of texts ending at x 40 and x 55 before a field at 60, the second wins; with equal ends
        // the earlier item stays.
        if (isText && onRow && right <= item.x &&
            (found < 0 || right > t.items[found].x + t.items[found].cx))
            found = i;
    }
    return found;
}

class AccessibleDialog : public QAccessibleWidget {
public:
    explicit AccessibleDialog(QWidget* window) : QAccessibleWidget(window, QAccessible::Dialog) {}

    int childCount() const override { return static_cast<int>(PresentedChildren(widget()).size()); }

    QAccessibleInterface* child(int index) const override
    {
        std::vector<QObject*> children = PresentedChildren(widget());
        if (index < 0 || index >= static_cast<int>(children.size()))
            return nullptr;
        return QAccessible::queryAccessibleInterface(children[static_cast<size_t>(index)]);
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (child == nullptr)
            return -1;
        std::vector<QObject*> children = PresentedChildren(widget());
        auto found = std::find(children.begin(), children.end(), child->object());
        return found == children.end() ? -1 : static_cast<int>(found - children.begin());
    }
};

class AccessibleRadioGroup : public QAccessibleObject {
public:
    explicit AccessibleRadioGroup(RadioGroup* group) : QAccessibleObject(group) {}

    QAccessible::Role role() const override { return QAccessible::Grouping; }
    QAccessible::State state() const override { return {}; }
    QString text(QAccessible::Text) const override { return {}; }

    QWindow* window() const override { return Dialog() ? Dialog()->windowHandle() : nullptr; }

    QAccessibleInterface* parent() const override
    {
        return Dialog() ? QAccessible::queryAccessibleInterface(Dialog()) : nullptr;
    }

    int childCount() const override { return static_cast<int>(Members().size()); }

    QAccessibleInterface* child(int index) const override
    {
        std::vector<AfxRadioButton*> members = Members();
        if (index < 0 || index >= static_cast<int>(members.size()))
            return nullptr;
        return QAccessible::queryAccessibleInterface(members[static_cast<size_t>(index)]);
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        std::vector<AfxRadioButton*> members = Members();
        auto found = std::find(members.begin(), members.end(), child ? child->object() : nullptr);
        return found == members.end() ? -1 : static_cast<int>(found - members.begin());
    }

    QAccessibleInterface* focusChild() const override
    {
        for (AfxRadioButton* member : Members()) {
            if (member->hasFocus())
                return QAccessible::queryAccessibleInterface(member);
        }
        return nullptr;
    }

    QRect rect() const override
    {
        // In screen coordinates. Uniting a null rectangle with another gives the other, so the
        // first member sets it, and a group with no member to show stays null.
        QRect united;
        for (AfxRadioButton* member : Members())
            united |= QRect(member->mapToGlobal(QPoint(0, 0)), member->size());
        return united;
    }

private:
    QWidget* Dialog() const { return qobject_cast<QWidget*>(object()->parent()); }

    std::vector<AfxRadioButton*> Members() const
    {
        std::vector<AfxRadioButton*> members;
        for (const QPointer<AfxRadioButton>& member : static_cast<RadioGroup*>(object())->members) {
            if (member != nullptr && !member->isHidden())
                members.push_back(member);
        }
        return members;
    }
};

class AccessibleRadioButton : public QAccessibleWidget {
public:
    explicit AccessibleRadioButton(AfxRadioButton* button)
        : QAccessibleWidget(button, QAccessible::RadioButton)
    {}

    QAccessibleInterface* parent() const override
    {
        if (RadioGroup* group = GroupOf(widget()))
            return QAccessible::queryAccessibleInterface(group);
        return QAccessibleWidget::parent();
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // The generic widget interface reports neither flag, so the checked state has to come from
        // the button.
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
        // Both actions click the button rather than set its state, so the dialog gets BN_CLICKED
        // as it would from the mouse. On a disabled button they do nothing.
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
    if (auto* radio = dynamic_cast<AfxRadioButton*>(object))
        return new AccessibleRadioButton(radio);
    if (auto* group = dynamic_cast<RadioGroup*>(object))
        return new AccessibleRadioGroup(group);
    if (auto* window = dynamic_cast<AfxDialogWindow*>(object))
        return new AccessibleDialog(window);
    // Null lets Qt go on to its other factories, so the remaining controls keep their usual
    // interfaces.
    return nullptr;
}

} // namespace

void AfxInstallDialogAccessibility()
{
    // The static's initialiser runs once, so later dialogs do not install the factory again.
    [[maybe_unused]] static const bool factoryInstalled = [] {
        QAccessible::installFactory(AccessibleOf);
        return true;
    }();
}

void AfxLabelEditFields(HWND hDlg, const AFX_DLGTEMPLATE& t)
{
    // Handles are indexed by template item, which holds because the builder creates one control
    // for each item in order and gives up when one fails.
    const std::vector<HWND>& items = hDlg->children;
    for (int field = 0; field < t.itemCount; ++field) {
        HWND hEdit = items[static_cast<size_t>(field)];
        int at = hEdit->kind == AfxWindowKind::Edit ? LabelOf(t, field) : -1;
        if (at < 0)
            continue;
        auto* label = static_cast<QLabel*>(items[static_cast<size_t>(at)]->widget.data());
        bool plain = (t.items[at].style & SS_NOPREFIX) != 0;
        QString text = QString::fromUtf8(t.items[at].text);
        // With two fields to the right of one text, the first takes the buddy, and the second
        // finds it taken and gets the text as its name. A field that is already the buddy, through
        // the access key, needs nothing more.
        if (label->buddy() == nullptr && !plain)
            label->setBuddy(hEdit->widget);
        else if (label->buddy() != hEdit->widget)
            hEdit->widget->setAccessibleName(plain ? text : WithoutAccessKey(text));
    }
}

void AfxGroupRadioButtons(HWND hDlg)
{
    if (!AfxIsWindow(hDlg))
        return;
    for (HWND hCtl : hDlg->children) {
        auto* radio = dynamic_cast<AfxRadioButton*>(hCtl->widget.data());
        // The first button met makes the object for its whole group; the others then carry the
        // property and are passed over.
        if (radio == nullptr || GroupOf(radio) != nullptr)
            continue;
        auto* group = new RadioGroup(hDlg->widget);
        for (HWND member : AfxGroupOf(hCtl)) {
            auto* other = dynamic_cast<AfxRadioButton*>(member->widget.data());
            if (other == nullptr)
                continue;
            group->members.emplace_back(other);
            other->setProperty("afxRadioGroup", QVariant::fromValue(static_cast<QObject*>(group)));
        }
    }
}
