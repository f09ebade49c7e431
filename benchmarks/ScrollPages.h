#pragma once

#include <QAbstractScrollArea>
#include <QScrollBar>

#include <algorithm>

// Scrolls a shown view from the top to the end a page at a time, painting
// each page as a user's scrolling would, and gives the number of pages.
inline int scrollToEndPageByPage(QAbstractScrollArea& view)
{
    int pages = 0;
    QScrollBar* bar = view.verticalScrollBar();
    for (int value = 0; value <= bar->maximum(); value += std::max(1, bar->pageStep())) {
        bar->setValue(value);
        view.viewport()->repaint();
        ++pages;
    }
    return pages;
}
