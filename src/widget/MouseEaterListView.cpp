/*
 * Ignores mouse moves without calling QListView's handler, so Qt offers them to the parent widget.
 */
#include "widget/MouseEaterListView.h"

#include <QMouseEvent>

MouseEaterListView::MouseEaterListView(QWidget* parent)
    : QListView(parent)
{
}

void MouseEaterListView::mouseMoveEvent(QMouseEvent* event)
{
    event->ignore();
}
