#pragma once

#include <QPushButton>
#include <QString>

// A push button that paints a count in a small rounded badge: round at the
// right end (the roster's tab and category buttons), or elongated across the
// top (the login window's new-messages bar). The text makes room for the
// round badge with trailing blanks; text() is the text without them.
class RecentPushButton : public QPushButton
{
    Q_OBJECT
public:
    explicit RecentPushButton(QWidget* parent = nullptr);

    int badge() const { return m_badge; }
    // 0 or less shows no badge.
    void setBadge(int badge);

    // Hide QAbstractButton's own: the stored text is the plain one.
    void setText(const QString& text);
    QString text() const { return m_plainText; }

    // The height of the round badge, and its width up to two digits.
    static int badgeRectSize() { return 20; }
    // The round badge's width: wider for a count of three digits or more.
    int badgeWidth() const;

    bool isLongitudinal() const { return m_longitudinal; }
    // Takes effect at the next paint.
    void setIsLongitudinal(bool longitudinal) { m_longitudinal = longitudinal; }

    // The blanks that leave room for the round badge in the button's font.
    int paddingBlanks() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_badge = 0;
    bool m_longitudinal = false;
    QString m_plainText;
};
