/*
 * Draws the icon in its normal, off state whatever the button's own state, so a pressed or
 * disabled button looks the same.
 */
#include "widget/IconPushButton.h"

#include <QPainter>

IconPushButton::IconPushButton(QWidget* parent)
    : QPushButton(parent)
{
}

void IconPushButton::paintEvent(QPaintEvent*)
{
    if (icon().isNull())
        return;
    QPainter painter(this);
    icon().paint(&painter, rect(), Qt::AlignCenter, QIcon::Normal, QIcon::Off);
}
