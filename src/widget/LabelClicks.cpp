/*
 * Tests the event's button and widget-local position against the label's own rectangle.
 */
#include "widget/LabelClicks.h"

#include <QMouseEvent>
#include <QWidget>

bool LabelClicks::isLeftReleaseInside(const QWidget* label, const QMouseEvent* event)
{
    return event->button() == Qt::LeftButton && label->rect().contains(event->localPos().toPoint());
}
