#include "ui/mainwindow/roster/OnCallCalendarWidget.h"

#include <QPainter>

namespace {

const QColor selectionColour(0x00, 0x74, 0xA7);

} // namespace

OnCallCalendarWidget::OnCallCalendarWidget(QWidget* parent)
    : QCalendarWidget(parent)
{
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
        painter->drawEllipse(QRect(QPoint(middle - 2, rect.bottom() - 7), QPoint(middle + 1, rect.bottom() - 4)));
    }
    painter->restore();
}
