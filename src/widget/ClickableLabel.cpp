#include "widget/ClickableLabel.h"

#include "widget/LabelClicks.h"

#include <QMouseEvent>

ClickableLabel::ClickableLabel(QWidget* parent, Qt::WindowFlags flags)
    : QLabel(parent, flags)
{
}

ClickableLabel::ClickableLabel(const QString& text, QWidget* parent, Qt::WindowFlags flags)
    : QLabel(text, parent, flags)
{
}

void ClickableLabel::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (LabelClicks::isLeftReleaseInside(this, event))
        emit clicked();
}
