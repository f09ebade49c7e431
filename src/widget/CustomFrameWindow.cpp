/*
 * Runs a top-level window that asks for no default title bar and so handles moving and maximising
 * itself. Presses on the body and the onMouse... calls for a title bar share one drag state:
 * startDrag() records the cursor, dragTo() moves the window, and a release ends it.
 */
#include "widget/CustomFrameWindow.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

namespace {

const QSize normalSize(800, 600);

// An 800 by 600 window on a 1920 by 1080 screen starts at (560, 240); without a screen it starts
// at the origin.
QRect centredOnPrimaryScreen(const QSize& size)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QRect(QPoint(0, 0), size);
    const QRect area = screen->geometry();
    return QRect(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2,
                 size.width(), size.height());
}

} // namespace

CustomFrameWindow::CustomFrameWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint)
    , m_normalGeometry(centredOnPrimaryScreen(normalSize))
{
}

void CustomFrameWindow::mousePressEvent(QMouseEvent* event)
{
    // A maximised window stays put when its body is pressed; only its own
    // title bar (onMousePressed) may pull it away.
    if (!m_maximised)
        startDrag(event->globalPos());
    QWidget::mousePressEvent(event);
}

void CustomFrameWindow::mouseMoveEvent(QMouseEvent* event)
{
    dragTo(event->globalPos());
    QWidget::mouseMoveEvent(event);
}

void CustomFrameWindow::mouseReleaseEvent(QMouseEvent* event)
{
    m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}

void CustomFrameWindow::onMousePressed()
{
    // No mouse event is passed in, so the global cursor position stands in for it.
    startDrag(QCursor::pos());
}

void CustomFrameWindow::onMouseReleased()
{
    m_dragging = false;
}

void CustomFrameWindow::onMouseDragged()
{
    dragTo(QCursor::pos());
}

void CustomFrameWindow::startDrag(const QPoint& globalPosition)
{
    m_dragging = true;
    m_lastCursorPosition = globalPosition;
}

void CustomFrameWindow::dragTo(const QPoint& globalPosition)
{
    if (!m_dragging)
        return;
    // Moves by the step since the last call: from (100, 100) to (110, 95) shifts the window by
    // (10, -5), and the new position becomes the next reference.
    move(pos() + (globalPosition - m_lastCursorPosition));
    m_lastCursorPosition = globalPosition;
}

void CustomFrameWindow::setWidth(int width)
{
    resize(width, height());
}

void CustomFrameWindow::showMaximized()
{
    // This flag keeps mousePressEvent() from starting a drag until showNormal() resets it.
    m_maximised = true;
    const QScreen* screen = QGuiApplication::primaryScreen();
    setGeometry(QRect(QPoint(0, 0), screen ? screen->availableGeometry().size() : normalSize));
    show();
}

void CustomFrameWindow::showNormal()
{
    setGeometry(m_normalGeometry);
    m_maximised = false;
}

bool CustomFrameWindow::close()
{
    return QWidget::close();
}
