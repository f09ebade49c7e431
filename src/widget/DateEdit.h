#pragma once

#include <QDate>
#include <QLineEdit>

#include <memory>

class CalendarPopup;
class QCalendarWidget;

// A one-line field for a calendar date typed as month/day/year, with buttons
// inside its right end that open a calendar and clear the text. An empty text
// is allowed; a text that reads as no date stays and turns the field orange
// when the user leaves it. Typed text and the text set by code are read by the
// same rule: the format, or the format with dashes for slashes.
class DateEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit DateEdit(QWidget* parent = nullptr);
    ~DateEdit() override;

    // The date the text reads as; null when it is empty or reads as none.
    QDate date() const;
    bool isEmpty() const;
    bool isValid() const;
    bool isValidOrEmpty() const;
    // Valid and within the limits that are set.
    bool isValidInRange() const;
    QString format() const;
    // The date last announced by dateChanged, or a limit that moved it.
    QDate storedDate() const;
    // True while the field is painted as holding no date.
    bool isMarkedInvalid() const;

    QDate minimumDate() const;
    void setMinimumDate(const QDate& date);
    QDate maximumDate() const;
    void setMaximumDate(const QDate& date);

    // The popup's calendar, making the popup on first use.
    QCalendarWidget* calendarWidget();
    // The popup, null until first used.
    CalendarPopup* calendarPopup() const;

    // Kept for callers of the older date editor; they change nothing.
    void setCalendarPopup(bool enable);
    void setSpecialValueText(const QString& text);

    // How `text`, trimmed, reads with `format` or, failing that, with its
    // dashed form: the one rule for typed and given texts.
    static QDate parse(const QString& text, const QString& format);
    // Where a popup of `size` goes for a field whose lower corner (left, or
    // right for right to left) is `below` and upper corner `above`, all in
    // screen coordinates, on the screen area `area`.
    static QPoint popupPosition(QPoint below, QPoint above, const QSize& size, const QRect& area,
                                bool rightToLeft);

signals:
    void dateChanged(const QDate& date);

public slots:
    void setDate(const QDate& date);
    void setSuggestedDate(const QDate& date);
    void showPopupCalendar();
    void setText(const QString& text);
    void onTextChanged(const QString& text);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Private;
    void setMarkedInvalid(bool invalid);
    void storeAndAnnounce(const QDate& date);
    CalendarPopup* ensurePopup();
    void syncPopup();

    std::unique_ptr<Private> d;
};
