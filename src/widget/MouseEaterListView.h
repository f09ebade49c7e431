#pragma once

#include <QListView>

// A list view on which moving the mouse, even with a button held, never
// changes the selection, starts a drag or scrolls: the move goes to the parent.
class MouseEaterListView : public QListView
{
public:
    explicit MouseEaterListView(QWidget* parent = nullptr);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
};
