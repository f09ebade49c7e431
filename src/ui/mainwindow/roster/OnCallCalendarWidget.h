#pragma once

#include <QCalendarWidget>
#include <QDate>
#include <QVector>

// The month calendar of the on-call page: the days with somebody on call
// carry a small dot under their number, and the selected day is a blue disc.
class OnCallCalendarWidget : public QCalendarWidget
{
    Q_OBJECT

public:
    explicit OnCallCalendarWidget(QWidget* parent = nullptr);

    // Replaces the marked days and repaints.
    void setMarkers(const QVector<QDate>& dates);
    bool hasMarkerForDate(const QDate& date) const;
    QVector<QDate> markers() const { return m_markers; }

protected:
    void paintCell(QPainter* painter, const QRect& rect, const QDate& date) const override;

private:
    QVector<QDate> m_markers;
};
