// An automatic radio button control (BS_AUTORADIOBUTTON): a click anywhere on the control checks
// it and unchecks the other automatic radio buttons of its group; clicking a checked one leaves
// it checked. Checking one by program changes no other. The group is the dialog's, not Qt's
// (platform/mfc/DialogAccessibility.h says how assistive technology sees it). User-interface
// thread.
#pragma once

#include <QRadioButton>

class AfxRadioButton : public QRadioButton {
public:
    explicit AfxRadioButton(QWidget* parent);

protected:
    bool hitButton(const QPoint& pos) const override;
    void nextCheckState() override;
};
