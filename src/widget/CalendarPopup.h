#pragma once

#include <QDate>
#include <QPointer>
#include <QWidget>

class QCalendarWidget;

// The popup window that holds a date field's calendar. A day clicked or
// activated closes it with that date; every change of the selected day is
// announced at once; Escape closes it so that, on hiding, the date it opened
// with is announced back.
class CalendarPopup : public QWidget
{
    Q_OBJECT
public:
    explicit CalendarPopup(QWidget* parent = nullptr, QCalendarWidget* calendar = nullptr);

    void setCalendarWidget(QCalendarWidget* calendar);
    // The calendar, made (without week numbers) when there is none.
    QCalendarWidget* verifyCalendarInstance();
    // The date shown now, kept as the one to restore on Escape.
    void setDate(const QDate& date);
    void setDateRange(const QDate& minimum, const QDate& maximum);

signals:
    void resetButton();
    void activated(const QDate& date);
    void newDateSelected(const QDate& date);
    void hidingCalendar(const QDate& oldDate);

private slots:
    void dateSelected(const QDate& date);
    void dateSelectionChanged();

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QPointer<QCalendarWidget> m_calendar;
    QDate m_oldDate;
    bool m_dateChanged = false;
};
