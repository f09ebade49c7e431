/*
 * Keeps a date field's text, its stored date and a calendar popup in step. date() reads the text
 * afresh on each call, while the stored date is the one dateChanged reports. Typing alters only
 * the text and the clear button; the stored date follows when focus leaves or when setText or
 * setDate runs, and these paths meet in storeAndAnnounce, which drops repeats. A choice in the
 * popup comes back through setDate; syncPopup carries text and limits the other way.
 */
#include "widget/DateEdit.h"

#include "widget/CalendarPopup.h"
#include "widget/WidgetResources.h"

#include <QCalendarWidget>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalBlocker>
#include <QToolButton>

namespace {

const char* const styleTemplate = "DateEdit { background-color: %1; }";
const char* const plainColour = "white";
const char* const invalidColour = "#F58025";

QToolButton* fieldButton(QWidget* parent, const char* icon)
{
    auto* button = new QToolButton(parent);
    button->setIcon(QIcon(QLatin1String(icon)));
    button->setCursor(Qt::ArrowCursor);
    // A click on a button leaves the keyboard focus in the field, so focusOutEvent does not judge
    // a half-typed text.
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0px; }"));
    return button;
}

} // namespace

class DateEdit::Private
{
public:
    QString format = QStringLiteral("M/d/yyyy");
    QDate date;
    // A null limit means no limit on that side.
    QDate minimumDate;
    QDate maximumDate;
    QToolButton* calendarButton = nullptr;
    QToolButton* clearButton = nullptr;
    CalendarPopup* popup = nullptr;
    bool invalid = false;
};

DateEdit::DateEdit(QWidget* parent) : QLineEdit(parent), d(std::make_unique<Private>())
{
    WidgetResources::ensureRegistered();
    d->calendarButton = fieldButton(this, ":/gfx/toolbar-icons/gray/Planner-24.png");
    d->clearButton = fieldButton(this, ":/gfx/widgets/lineedit/clear.png");
    d->clearButton->hide();
    connect(d->calendarButton, &QToolButton::clicked, this, &DateEdit::showPopupCalendar);
    // Clearing empties the text alone; the stored date follows when focus leaves the field.
    connect(d->clearButton, &QToolButton::clicked, this, &QLineEdit::clear);
    connect(this, &QLineEdit::textChanged, this, &DateEdit::onTextChanged);
    setPlaceholderText(d->format.toLower());
    setStyleSheet(QString::fromLatin1(styleTemplate).arg(QLatin1String(plainColour)));
}

DateEdit::~DateEdit() = default;

QDate DateEdit::parse(const QString& text, const QString& format)
{
    const QString trimmed = text.trimmed();
    const QDate slashed = QDate::fromString(trimmed, format);
    if (slashed.isValid())
        return slashed;
    // With M/d/yyyy, 3-7-2024 fails the first reading and passes as M-d-yyyy, while 3/7-2024 mixes
    // the two and gives a null date.
    QString dashed = format;
    dashed.replace(QLatin1Char('/'), QLatin1Char('-'));
    return QDate::fromString(trimmed, dashed);
}

QDate DateEdit::date() const
{
    return parse(text(), d->format);
}

bool DateEdit::isEmpty() const
{
    return text().trimmed().isEmpty();
}

bool DateEdit::isValid() const
{
    return date().isValid();
}

bool DateEdit::isValidOrEmpty() const
{
    return isEmpty() || isValid();
}

bool DateEdit::isValidInRange() const
{
    const QDate value = date();
    if (!value.isValid())
        return false;
    if (d->maximumDate.isValid() && value > d->maximumDate)
        return false;
    return !(d->minimumDate.isValid() && value < d->minimumDate);
}

QString DateEdit::format() const
{
    return d->format;
}

QDate DateEdit::storedDate() const
{
    return d->date;
}

bool DateEdit::isMarkedInvalid() const
{
    return d->invalid;
}

QDate DateEdit::minimumDate() const
{
    return d->minimumDate;
}

void DateEdit::setMinimumDate(const QDate& date)
{
    d->minimumDate = date;
    // A stored date below the new limit moves to it without a signal and the text stays as it is,
    // so storedDate() and date() can differ afterwards.
    if (date.isValid() && d->date.isValid() && d->date < date)
        d->date = date;
    syncPopup();
}

QDate DateEdit::maximumDate() const
{
    return d->maximumDate;
}

void DateEdit::setMaximumDate(const QDate& date)
{
    d->maximumDate = date;
    if (date.isValid() && d->date.isValid() && d->date > date)
        d->date = date;
    syncPopup();
}

void DateEdit::syncPopup()
{
    if (!d->popup)
        return;
    // Without the blocker, a signal raised by these updates could run setDate, rewriting the text
    // and announcing a date nobody chose.
    const QSignalBlocker blocker(d->popup);
    d->popup->setDateRange(d->minimumDate, d->maximumDate);
    d->popup->setDate(date());
}

CalendarPopup* DateEdit::ensurePopup()
{
    if (d->popup)
        return d->popup;
    d->popup = new CalendarPopup(this);
    d->popup->setObjectName(QStringLiteral("qt_datetimedit_calendar"));
    // Should one choice raise several of these signals, storeAndAnnounce still announces it once.
    // For activated, setDate is connected before close, so the date is in the field first.
    connect(d->popup, &CalendarPopup::newDateSelected, this, &DateEdit::setDate);
    connect(d->popup, &CalendarPopup::hidingCalendar, this, &DateEdit::setDate);
    connect(d->popup, &CalendarPopup::activated, this, &DateEdit::setDate);
    connect(d->popup, &CalendarPopup::activated, d->popup, &QWidget::close);
    return d->popup;
}

QCalendarWidget* DateEdit::calendarWidget()
{
    if (!d->popup) {
        ensurePopup();
        syncPopup();
    }
    return d->popup->verifyCalendarInstance();
}

CalendarPopup* DateEdit::calendarPopup() const
{
    return d->popup;
}

void DateEdit::setCalendarPopup(bool enable)
{
    Q_UNUSED(enable)
}

void DateEdit::setSpecialValueText(const QString& text)
{
    Q_UNUSED(text)
}

void DateEdit::setDate(const QDate& date)
{
    // Calls the base setText to skip the parsing and marking of this class's own. The text goes in
    // before the signal, so a slot of dateChanged that calls date() reads the new value.
    QLineEdit::setText(date.isValid() ? date.toString(d->format) : QString());
    storeAndAnnounce(date);
}

void DateEdit::setSuggestedDate(const QDate& date)
{
    if (!d->popup)
        return;
    QCalendarWidget* calendar = d->popup->verifyCalendarInstance();
    const QSignalBlocker blocker(calendar);
    calendar->setSelectedDate(date);
}

void DateEdit::showPopupCalendar()
{
    ensurePopup();
    syncPopup();
    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    const QPoint below = mapToGlobal(rightToLeft ? rect().bottomRight() : rect().bottomLeft());
    const QPoint above = mapToGlobal(rightToLeft ? rect().topRight() : rect().topLeft());
    QScreen* screen = QGuiApplication::screenAt(below);
    if (!screen)
        screen = this->screen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    d->popup->move(popupPosition(below, above, d->popup->sizeHint(), area, rightToLeft));
    d->popup->show();
}

// Example, left to right: an area of 1920 × 1080 at the origin has right() 1919 and bottom() 1079.
// A 300 × 250 popup with `below` (1800, 1000) and `above` (1800, 976) would reach x 2100, so x
// becomes 1619; it would reach y 1250, so it flips above the field to 976 − 250 = 726.
QPoint DateEdit::popupPosition(QPoint below, QPoint above, const QSize& size, const QRect& area,
                               bool rightToLeft)
{
    QPoint p = below;
    QPoint q = above;
    if (!rightToLeft) {
        if (p.x() + size.width() > area.right())
            p.setX(area.right() - size.width());
        p.setX(qMax(p.x(), area.left()));
    } else {
        p.rx() -= size.width();
        q.rx() -= size.width();
        if (p.x() < area.left())
            p.setX(area.left());
        else if (p.x() + size.width() > area.right())
            p.setX(qMax(p.x() - size.width(), area.right() - size.width()));
    }
    if (p.y() + size.height() > area.bottom())
        p.setY(qMax(q.y() - size.height(), area.top()));
    if (p.y() < area.top())
        p.setY(area.top());
    // This check comes last and so wins: a popup taller than the area keeps its bottom edge on the
    // area and runs past the top.
    if (p.y() + size.height() > area.bottom())
        p.setY(area.bottom() - size.height());
    return p;
}

void DateEdit::setText(const QString& text)
{
    QLineEdit::setText(text);
    const QDate read = parse(text, d->format);
    // A given text is judged at once, not on leaving the field; an empty one counts as no date,
    // not as a wrong one.
    if (!text.trimmed().isEmpty())
        setMarkedInvalid(!read.isValid());
    else if (d->invalid)
        setMarkedInvalid(false);
    storeAndAnnounce(read);
}

void DateEdit::onTextChanged(const QString& text)
{
    d->clearButton->setVisible(!text.isEmpty());
}

void DateEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    if (d->invalid)
        setMarkedInvalid(false);
}

void DateEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    const QDate read = date();
    const bool invalid = !isEmpty() && !read.isValid();
    // While the popup shows, nothing is marked or stored; a choice made there arrives through
    // setDate.
    if (d->popup && d->popup->isVisible())
        return;
    if (invalid != d->invalid)
        setMarkedInvalid(invalid);
    storeAndAnnounce(read);
}

void DateEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    const QSize hint = d->calendarButton->sizeHint();
    const int x = width() - hint.width() - 5;
    const int y = (height() - hint.height()) / 2;
    d->calendarButton->move(x, y);
    d->clearButton->move(x - hint.width(), y);
}

void DateEdit::setMarkedInvalid(bool invalid)
{
    d->invalid = invalid;
    setStyleSheet(
        QString::fromLatin1(styleTemplate).arg(QLatin1String(invalid ? invalidColour : plainColour)));
}

void DateEdit::storeAndAnnounce(const QDate& date)
{
    if (date == d->date)
        return;
    // Stored before the signal, so a slot that reads storedDate() sees the new value, and one that
    // sets the same date again stops at the check above.
    d->date = date;
    emit dateChanged(date);
}
