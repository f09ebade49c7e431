#include "widget/CalendarPopup.h"

#include <QCalendarWidget>
#include <QKeyEvent>
#include <QVBoxLayout>

CalendarPopup::CalendarPopup(QWidget* parent, QCalendarWidget* calendar) : QWidget(parent, Qt::Popup)
{
    setAttribute(Qt::WA_WindowPropagation);
    if (calendar)
        setCalendarWidget(calendar);
    else
        verifyCalendarInstance();
}

QCalendarWidget* CalendarPopup::verifyCalendarInstance()
{
    if (!m_calendar) {
        auto* calendar = new QCalendarWidget(this);
        calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
        setCalendarWidget(calendar);
    }
    return m_calendar;
}

void CalendarPopup::setCalendarWidget(QCalendarWidget* calendar)
{
    Q_ASSERT(calendar);
    auto* box = qobject_cast<QBoxLayout*>(layout());
    if (!box) {
        box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
    }
    if (m_calendar && m_calendar != calendar)
        delete m_calendar;
    m_calendar = calendar;
    box->addWidget(calendar);
    connect(calendar, &QCalendarWidget::activated, this, &CalendarPopup::dateSelected);
    connect(calendar, &QCalendarWidget::clicked, this, &CalendarPopup::dateSelected);
    connect(calendar, &QCalendarWidget::selectionChanged, this, &CalendarPopup::dateSelectionChanged);
    calendar->setFocus();
}

void CalendarPopup::setDate(const QDate& date)
{
    m_oldDate = date;
    verifyCalendarInstance()->setSelectedDate(date);
}

void CalendarPopup::setDateRange(const QDate& minimum, const QDate& maximum)
{
    QCalendarWidget* calendar = verifyCalendarInstance();
    calendar->setMinimumDate(minimum);
    calendar->setMaximumDate(maximum);
}

void CalendarPopup::dateSelectionChanged()
{
    m_dateChanged = true;
    emit newDateSelected(m_calendar->selectedDate());
}

void CalendarPopup::dateSelected(const QDate& date)
{
    m_dateChanged = true;
    emit activated(date);
    close();
}

bool CalendarPopup::event(QEvent* event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        m_dateChanged = false;
    return QWidget::event(event);
}

void CalendarPopup::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
}

void CalendarPopup::mouseReleaseEvent(QMouseEvent* event)
{
    Q_UNUSED(event)
    emit resetButton();
}

void CalendarPopup::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    emit resetButton();
    if (!m_dateChanged)
        emit hidingCalendar(m_oldDate);
}
