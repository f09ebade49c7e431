/*
 * Paints a checkable button as two labelled halves and leaves clicking and toggling to
 * QAbstractButton.
 */
#include "widget/SwitchButton.h"

#include <QPainter>

SwitchButton::SwitchButton(QWidget* parent)
    : QAbstractButton(parent)
{
    // Without this isChecked() stays false and the "OFF" half would be the coloured one for good.
    setCheckable(true);
}

QSize SwitchButton::sizeHint() const
{
    return QSize(80, 24);
}

void SwitchButton::paintEvent(QPaintEvent*)
{
    const int half = width() / 2;
    const QRect left(0, 0, half, height());
    const QRect right(half, 0, half, height());

    QPainter painter(this);
    // Fills the whole widget first: at an odd width such as 81 the halves are 40 each, and the
    // last column shows only this grey.
    painter.fillRect(rect(), QColor(0xb6, 0xb6, 0xb6));
    if (isChecked())
        painter.fillRect(left, QColor(0x02, 0xa8, 0xf3));
    else
        painter.fillRect(right, Qt::darkGray);
    painter.setPen(Qt::white);
    painter.drawText(left, Qt::AlignCenter, QStringLiteral("ON"));
    painter.drawText(right, Qt::AlignCenter, QStringLiteral("OFF"));
}

void SwitchButton::mouseReleaseEvent(QMouseEvent* event)
{
    QAbstractButton::mouseReleaseEvent(event);
}
