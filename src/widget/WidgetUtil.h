#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

class QPainter;
class QWidget;

// Helpers for top-level windows: placing one over another window or the
// screen, bringing one to the front in the state it had, and keeping a
// window's normal geometry and state in the settings (group "Widgets", one
// sub-group per window) so that it comes back on a screen that can show it.
class WidgetUtil
{
public:
    static QString defaultWindowTitle();

    // Nothing when either is null. The target's position is its position in
    // its parent, the frame position for a window.
    static void centerOnWidget(QWidget* widget, QWidget* target);
    static void centerOnScreen(QWidget* widget);
    // Nothing when no window of the application is active.
    static void centerOnActiveWindow(QWidget* widget);
    static void setBackgroundColor(QWidget* widget, Qt::GlobalColor color);
    static void hideHelpButton(QWidget* widget);
    // Maximised stays maximised, minimised comes back normal.
    static void showActivateWindow(QWidget* widget);

    static QRect normalStateGeometry(QWidget* widget);
    // An empty name stands for the widget's object name.
    static void saveGeometry(QWidget* widget, const QString& name);
    // True only when a saved geometry was used; without one a rectangle of
    // `defaultSize` centred on the primary screen.
    static bool restoreSavedGeometry(QWidget* widget, const QString& name, QSize defaultSize);
    // A minimised state is not applied: a window never comes back minimised.
    static void restoreGeometry(QWidget* widget, QRect rect, Qt::WindowState state);

    // The rectangle `restoreGeometry` applies, given the screens' available
    // areas in screen order: unchanged when one area holds it whole, else
    // centred in the first area that can hold its size, else the first area.
    static QRect fitOnScreens(const QRect& rect, const QList<QRect>& availableAreas);
    // A rectangle of `size` centred on a screen of `screenSize`.
    static QRect centeredRect(QSize screenSize, QSize size);
    // The picture as JPEG can hold it: transparent parts on white. A picture
    // without transparency comes back as it is.
    static QImage onWhite(const QImage& image);
    // One line of text in `rect` with the painter's font, shortened with an
    // ellipsis where it would not fit rather than cut off mid-letter at the
    // rectangle's edge; gives what it drew.
    static QString drawElidedText(QPainter* painter, const QRect& rect, int flags, const QString& text,
                                  Qt::TextElideMode mode = Qt::ElideRight);
};
