#include "widget/RecentPushButton.h"

#include <QPainter>

namespace {

// Room the text leaves at its end beside the round badge, in pixels.
constexpr int BadgeMargin = 5;
// Between the number and the ends of a badge grown for it.
constexpr int NumberMargin = 6;

} // namespace

RecentPushButton::RecentPushButton(QWidget* parent)
    : QPushButton(parent)
{
}

int RecentPushButton::paddingBlanks() const
{
    const int blank = fontMetrics().horizontalAdvance(QLatin1Char(' '));
    // A font without a visible blank leaves no room rather than dividing by zero.
    return blank > 0 ? (badgeWidth() + BadgeMargin) / blank : 0;
}

int RecentPushButton::badgeWidth() const
{
    // Round up to two digits; a longer count widens it to the left.
    return qMax(badgeRectSize(), fontMetrics().horizontalAdvance(QString::number(m_badge)) + NumberMargin);
}

void RecentPushButton::setBadge(int badge)
{
    if (badge <= 0) {
        if (m_badge == 0)
            return;
        m_badge = 0;
        QPushButton::setText(m_plainText);
    } else {
        if (badge == m_badge)
            return;
        m_badge = badge;
        QPushButton::setText(m_plainText + QString(paddingBlanks(), QLatin1Char(' ')));
    }
    update();
}

void RecentPushButton::setText(const QString& text)
{
    m_plainText = text;
    const int badge = m_badge;
    // Forces setBadge to write the text again, padded or not.
    m_badge = -1;
    setBadge(badge);
}

void RecentPushButton::paintEvent(QPaintEvent* event)
{
    QPushButton::paintEvent(event);
    if (m_badge <= 0)
        return;

    QRect rect;
    QColor fill;
    QColor textColor;
    qreal radius = 0;
    if (m_longitudinal) {
        rect = QRect(0, 0, width(), 18);
        fill = QColor(QStringLiteral("white"));
        textColor = QColor(QStringLiteral("#0069A6"));
        radius = 9;
    } else {
        const int badgeWide = badgeWidth();
        rect = QRect(width() - 6 - badgeWide, height() / 2 - 10, badgeWide, badgeRectSize());
        fill = QColor(QStringLiteral("#2AD4FF"));
        textColor = QColor(QStringLiteral("#193D67"));
        radius = 8;
    }

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(rect, radius, radius);
    painter.setPen(textColor);
    painter.drawText(rect, Qt::AlignCenter, QString::number(m_badge));
}
