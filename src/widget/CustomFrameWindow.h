#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>

// A top-level window without the system's title bar: it moves when dragged
// with the mouse and maximises, restores and closes through its own slots. A
// title-bar widget of the window's own may feed its mouse signals into the
// onMouse… slots.
class CustomFrameWindow : public QWidget
{
    Q_OBJECT

public:
    explicit CustomFrameWindow(QWidget* parent = nullptr);

    bool isMaximisedByItself() const { return m_maximised; }
    bool isDragging() const { return m_dragging; }
    // Where showNormal() puts the window: 800 × 600 centred on the primary
    // screen, as it was when the window was made.
    QRect normalGeometryOnScreen() const { return m_normalGeometry; }

public slots:
    // Start a drag at the cursor, even while maximised.
    void onMousePressed();
    void onMouseReleased();
    void onMouseDragged();
    void setWidth(int width);
    // Fills the primary screen's available area from its origin and shows the window.
    void showMaximized();
    void showNormal();
    bool close();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void startDrag(const QPoint& globalPosition);
    void dragTo(const QPoint& globalPosition);

    bool m_maximised = false;
    bool m_dragging = false;
    QPoint m_lastCursorPosition;
    QRect m_normalGeometry;
};
