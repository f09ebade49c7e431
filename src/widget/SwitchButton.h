#pragma once

#include <QAbstractButton>

// A checkable two-part switch: "ON" on the left, "OFF" on the right, the part
// of the current state coloured.
class SwitchButton : public QAbstractButton
{
public:
    explicit SwitchButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};
