/*
 * Places windows and carries their geometry from one run to the next. saveGeometry() stores the
 * rectangle from normalStateGeometry() with the window state; restoreSavedGeometry() reads both
 * and passes them to restoreGeometry(), which sends the rectangle through fitOnScreens() before
 * applying it. Both ends must use the same name, or the same object name when it is empty, because
 * that selects the settings group. The remaining helpers stand alone.
 */
#include "widget/WidgetUtil.h"
#include "duvoz/duvoz/util/KxSettingsFile.h"
#include "qslog/QsLog.h"
#include "widget/DisplayText.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QSettings>
#include <QWidget>

namespace {

// Together these form keys such as "Widgets/<name>/geometry"; changing one makes windows forget
// their saved place.
const char geometryGroup[] = "Widgets";
const char geometryKey[] = "geometry";
const char windowStateKey[] = "windowState";

QString groupName(QWidget* widget, const QString& name)
{
    return name.isEmpty() ? widget->objectName() : name;
}

QList<QRect> availableAreas()
{
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas << screen->availableGeometry();
    return areas;
}

} // namespace

QString WidgetUtil::defaultWindowTitle()
{
    return QStringLiteral("riruDODEVAR");
}

void WidgetUtil::centerOnWidget(QWidget* widget, QWidget* target)
{
    if (!widget || !target)
        return;
    const QPoint targetPos = target->pos();
    // A target at x 100 and 400 wide puts a widget 200 wide at 100 + 200 - 100 = 200. The widget's
    // present size counts, so size it before centring it.
    widget->move(targetPos.x() + target->width() / 2 - widget->width() / 2,
        targetPos.y() + target->height() / 2 - widget->height() / 2);
}

void WidgetUtil::centerOnScreen(QWidget* widget)
{
    centerOnWidget(widget, QApplication::desktop());
}

void WidgetUtil::centerOnActiveWindow(QWidget* widget)
{
    centerOnWidget(widget, QApplication::activeWindow());
}

void WidgetUtil::setBackgroundColor(QWidget* widget, Qt::GlobalColor color)
{
    QPalette palette = widget->palette();
    palette.setBrush(QPalette::All, QPalette::Window, QBrush(color, Qt::SolidPattern));
    // Without this a child widget does not paint the Window brush set in its palette.
    widget->setAutoFillBackground(true);
    widget->setPalette(palette);
}

void WidgetUtil::hideHelpButton(QWidget* widget)
{
    // Changing the window flags hides a widget that is visible, so call this before showing it.
    widget->setWindowFlags(widget->windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

void WidgetUtil::showActivateWindow(QWidget* widget)
{
    // Maximised is tested first, so a window minimised while maximised comes back maximised.
    if (widget->isMaximized())
        widget->showMaximized();
    else if (widget->isMinimized())
        widget->showNormal();
    else
        widget->show();
    widget->activateWindow();
}

QRect WidgetUtil::normalStateGeometry(QWidget* widget)
{
    const Qt::WindowStates state = widget->windowState();
    if (state == Qt::WindowNoState || state == Qt::WindowActive)
        return widget->geometry();
    // Qt keeps the rectangle of the normal state while a window is maximised
    // or minimised. Showing the window normal for a moment does not give it
    // here: the window manager applies a state change only later.
    const QRect normal = widget->normalGeometry();
    if (normal.isValid())
        return normal;
    // Last resort when Qt has no normal rectangle: the state is switched only for reading the
    // geometry, then put back.
    widget->setWindowState(Qt::WindowNoState);
    const QRect geometry = widget->geometry();
    widget->setWindowState(state);
    return geometry;
}

void WidgetUtil::saveGeometry(QWidget* widget, const QString& name)
{
    const QRect geometry = normalStateGeometry(widget);
    const Qt::WindowStates state = widget->windowState();
    const QString group = groupName(widget, name);
    const bool saved = kx::SettingsFile::write([&](QSettings& file) {
        file.beginGroup(QLatin1String(geometryGroup));
        file.beginGroup(group);
        // An invalid rectangle removes the old entry, so the next restore uses the default size
        // and not an outdated place.
        if (geometry.isValid())
            file.setValue(QLatin1String(geometryKey), geometry);
        else
            file.remove(QLatin1String(geometryKey));
        // A window that is merely minimised is stored as 0, the normal state; other states keep
        // their flag value, such as 2 for maximised.
        file.setValue(QLatin1String(windowStateKey), state == Qt::WindowMinimized ? 0 : int(state));
    });
    if (!saved)
        QLOG_WARN() << "The place of window" << group << "was not saved: it opens where it was saved before";
}

bool WidgetUtil::restoreSavedGeometry(QWidget* widget, const QString& name, QSize defaultSize)
{
    const QSettings settings;
    const QString group =
        QLatin1String(geometryGroup) + QLatin1Char('/') + groupName(widget, name) + QLatin1Char('/');
    QRect rect = settings.value(group + QLatin1String(geometryKey)).toRect();
    const bool saved = rect.isValid();
    // A negative size, such as a default QSize(), leaves the rectangle invalid, and
    // restoreGeometry() then keeps the window's own geometry.
    if (!saved && defaultSize.width() >= 0 && defaultSize.height() >= 0) {
        const QScreen* primary = QGuiApplication::primaryScreen();
        rect = centeredRect(primary ? primary->size() : QSize(), defaultSize);
    }
    const int state = settings.value(group + QLatin1String(windowStateKey), 0).toInt();
    restoreGeometry(widget, rect, Qt::WindowState(state));
    return saved;
}

void WidgetUtil::restoreGeometry(QWidget* widget, QRect rect, Qt::WindowState state)
{
    // An invalid rectangle would land as a zero-sized window nobody can grab;
    // the window keeps the geometry it has.
    if (rect.isValid())
        widget->setGeometry(fitOnScreens(rect, availableAreas()));
    // Applied after the rectangle, so that a maximised window has a normal geometry to return to.
    if (!(state & Qt::WindowMinimized))
        widget->setWindowState(Qt::WindowStates(int(state)));
}

QRect WidgetUtil::fitOnScreens(const QRect& rect, const QList<QRect>& areas)
{
    for (const QRect& area : areas) {
        if (area.contains(rect))
            return rect;
    }
    for (const QRect& area : areas) {
        QRect moved = rect;
        // Moving the rectangle to the area's corner makes contains() a test of size alone. With an
        // area of 1920 by 1080 at 0, 0, a window of 800 by 600 saved at 3000, 200 passes and is
        // then centred at 560, 240.
        moved.moveTopLeft(area.topLeft());
        if (area.contains(moved)) {
            moved.moveCenter(area.center());
            return moved;
        }
    }
    // Without any area there is nothing to fit to, and first() must not be called on an empty
    // list.
    return areas.isEmpty() ? rect : areas.first();
}

QRect WidgetUtil::centeredRect(QSize screenSize, QSize size)
{
    // Taking 1 off first matches how QRect finds its centre: for 1920 and 800 this gives 959 - 399
    // = 560, the same as moveCenter() in fitOnScreens().
    return QRect((screenSize.width() - 1) / 2 - (size.width() - 1) / 2,
        (screenSize.height() - 1) / 2 - (size.height() - 1) / 2, size.width(), size.height());
}

QImage WidgetUtil::onWhite(const QImage& image)
{
    if (!image.hasAlphaChannel())
        return image;
    QImage flat(image.size(), QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels, so the white must be there before the picture is
    // blended over it.
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    return flat;
}

QString WidgetUtil::drawElidedText(QPainter* painter, const QRect& rect, int flags, const QString& text,
                                   Qt::TextElideMode mode)
{
    // Measured with the painter's current font, so set the font before calling.
    const QString shown = DisplayText::elided(text, painter->fontMetrics(), rect.width(), mode);
    painter->drawText(rect, flags, shown);
    return shown;
}
