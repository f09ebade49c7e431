/*
 * Draws the month grid with a dot under each marked day and a filled disc on the selected one, and
 * adds a Today button to Qt's own navigation bar. The constructor rebuilds the bar once; if a part
 * of it can't be found, the bar stays as Qt made it. After that, setMarkers stores the dates and
 * asks the view to repaint, and paintCell looks each date up in that list.
 */
#include "ui/mainwindow/roster/OnCallCalendarWidget.h"

#include "ui/mainwindow/roster/RosterResources.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>

namespace {

const QColor selectionColour(0x00, 0x74, 0xA7);

} // namespace

OnCallCalendarWidget::OnCallCalendarWidget(QWidget* parent)
    : QCalendarWidget(parent)
{
    RosterResources::ensureRegistered();
    spliceTodayButton();
}

void OnCallCalendarWidget::spliceTodayButton()
{
    // The navigation bar and its buttons are QCalendarWidget's own children,
    // known only by their object names; a Qt without them keeps its plain bar
    // and the calendar stays usable.
    auto* bar = findChild<QWidget*>(QStringLiteral("qt_calendar_navigationbar"));
    auto* previous = bar ? bar->findChild<QToolButton*>(QStringLiteral("qt_calendar_prevmonth")) : nullptr;
    auto* next = bar ? bar->findChild<QToolButton*>(QStringLiteral("qt_calendar_nextmonth")) : nullptr;
    auto* month = bar ? bar->findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton")) : nullptr;
    auto* layout = bar ? qobject_cast<QHBoxLayout*>(bar->layout()) : nullptr;
    // All five parts are checked before anything is changed, so the early return leaves the bar
    // untouched and m_todayButton null. A debug build stops at the assertion instead.
    Q_ASSERT(bar && previous && next && month && layout);
    if (!bar || !previous || !next || !month || !layout)
        return;

    m_todayButton = new QToolButton(bar);
    m_todayButton->setObjectName(QStringLiteral("todayButton"));
    m_todayButton->setText(QStringLiteral("Today"));
    m_todayButton->setFocusPolicy(Qt::NoFocus);
    bar->setAutoFillBackground(false);
    month->setStyleSheet(QStringLiteral("margin-right: 3px"));

    // Previous is taken out before the index of next is read, because its removal shifts the
    // widgets behind it. If next is then at 4, previous goes in at 4 and pushes next to 5, and
    // Today goes in at 5: previous, Today, next.
    layout->removeWidget(previous);
    layout->insertWidget(layout->indexOf(next), previous);
    layout->insertWidget(layout->indexOf(next), m_todayButton);

    const auto icon = [](const char* path) {
        return QIcon(QPixmap(QString::fromLatin1(path)).scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    };
    previous->setIcon(icon(":/gfx/toolbar-icons/normal/Left-32.png"));
    next->setIcon(icon(":/gfx/toolbar-icons/normal/Right-32.png"));

    connect(m_todayButton, &QToolButton::clicked, this, &OnCallCalendarWidget::onTodayButtonClicked);
}

void OnCallCalendarWidget::onTodayButtonClicked()
{
    // Emits selectionChanged only if another day was selected, and never clicked, so a listener
    // needs selectionChanged to notice this button.
    setSelectedDate(QDate::currentDate());
}

void OnCallCalendarWidget::setMarkers(const QVector<QDate>& dates)
{
    m_markers = dates;
    // QCalendarWidget repaints its cells only through its view.
    updateCells();
}

bool OnCallCalendarWidget::hasMarkerForDate(const QDate& date) const
{
    return m_markers.contains(date);
}

void OnCallCalendarWidget::paintCell(QPainter* painter, const QRect& rect, const QDate& date) const
{
    // The number sits a little higher, leaving room for the marker below it.
    const QRect textRect = rect.adjusted(0, 0, 0, -3);
    const bool selected = date == selectedDate();
    painter->save();
    if (!selected) {
        QCalendarWidget::paintCell(painter, textRect, date);
    } else {
        painter->setRenderHint(QPainter::Antialiasing);
        // A cell of 40 by 30 gives a radius of 14, so the 28-pixel disc stays inside the shorter
        // side.
        const int radius = qMin(rect.width(), rect.height()) / 2 - 1;
        painter->setPen(Qt::NoPen);
        painter->setBrush(selectionColour);
        QRect disc(0, 0, 2 * radius, 2 * radius);
        disc.moveCenter(rect.center());
        painter->drawEllipse(disc);
        painter->setPen(Qt::white);
        painter->drawText(textRect, Qt::AlignCenter, QString::number(date.day()));
    }
    if (hasMarkerForDate(date)) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(selected ? QColor(Qt::white) : QColor(Qt::gray));
        const int middle = rect.left() + rect.width() / 2;
        // QRect includes both corner points, so the dot is 4 by 4 pixels: with the cell's bottom
        // at 29 it covers rows 22 to 25.
        painter->drawEllipse(QRect(QPoint(middle - 2, rect.bottom() - 7), QPoint(middle + 1, rect.bottom() - 4)));
    }
    painter->restore();
}
