#pragma once

#include <QCalendarWidget>
#include <QDate>
#include <QVector>

class QToolButton;

// The month calendar of the on-call page: the days with somebody on call
// carry a small dot under their number, and the selected day is a blue disc.
// Its navigation bar ends with previous month, Today, next month.
class OnCallCalendarWidget : public QCalendarWidget
{
    Q_OBJECT

public:
    explicit OnCallCalendarWidget(QWidget* parent = nullptr);

    // Replaces the marked days and repaints.
    void setMarkers(const QVector<QDate>& dates);
    bool hasMarkerForDate(const QDate& date) const;
    QVector<QDate> markers() const { return m_markers; }
    // Null when the navigation bar could not take it.
    QToolButton* todayButton() const { return m_todayButton; }

protected:
    void paintCell(QPainter* painter, const QRect& rect, const QDate& date) const override;

private slots:
    void onTodayButtonClicked();

private:
    void spliceTodayButton();

    QVector<QDate> m_markers;
    QToolButton* m_todayButton = nullptr;
};
