#pragma once

#include <QAbstractButton>

// A checkable two-part switch: "ON" on the left, "OFF" on the right, the part
// of the current state coloured. Style sheets select it by its class name.
class SwitchButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit SwitchButton(QWidget* parent = nullptr);

    // 80 by 24: room for both words; layouts give a button without a hint no room.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};
