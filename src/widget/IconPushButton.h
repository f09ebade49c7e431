#pragma once

#include <QPushButton>

// A push button that paints only its icon, centred: no bevel, focus frame or
// text. Without an icon it is invisible.
class IconPushButton : public QPushButton
{
    Q_OBJECT

public:
    explicit IconPushButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
