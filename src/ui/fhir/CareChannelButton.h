#pragma once

#include <QFrame>
#include <QString>

#include <string>

class ContactTextEdit;
class ElidedLabel;
class MultiPartyChat;
class QLabel;

// A clickable summary of one care channel: the patient (or the care team as
// contact chips with their roles) on the first line, the visit period and the
// location under it, the patient's picture on the left and a chevron on the
// right. Every line starts hidden and shows once it has something to say.
class CareChannelButton : public QFrame
{
    Q_OBJECT

public:
    explicit CareChannelButton(QWidget* parent = nullptr);
    ~CareChannelButton() override;

    void setPatient(const std::string& text);
    void setAvatar(const QPixmap& picture);
    // ISO date-times; either end may be empty.
    void setPeriod(const std::string& start, const std::string& end);
    void setLocation(const QString& location, bool withPrefix);
    void setLocation(const std::string& location, bool withPrefix);
    // A warning line under the others (what is shown may not be the whole
    // story); the empty text hides it.
    void setNotice(const QString& text);
    // Kept for the caller only: which conversation the summary stands for.
    void setConversationId(int id) { m_conversationId = id; }
    int conversationId() const { return m_conversationId; }
    // "Care Team: " with the members this device knows as read-only chips,
    // each with its role; the first line is shown whole, not cut.
    void setMultiparty(const MultiPartyChat& chat);
    // Margins 3 and spacing 5 in every layout of the button, for a header.
    void enableCompactLayoutMode();

    // The period text setPeriod shows: "From <start> to <end>", each part
    // only for an end that is set; an end that is no ISO date-time is left out.
    static QString periodText(const std::string& start, const std::string& end);

    // For tests and screenshots.
    ElidedLabel* firstLineLabel() const { return m_careTeamLabel; }
    ElidedLabel* periodLabel() const { return m_periodLabel; }
    ElidedLabel* locationLabel() const { return m_locationLabel; }
    QLabel* noticeLabel() const { return m_noticeLabel; }
    QLabel* pictureLabel() const { return m_pictureLabel; }
    QLabel* chevronLabel() const { return m_chevronLabel; }
    ContactTextEdit* careTeamField() const { return m_participantsEdit; }

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int m_conversationId = 0;
    QLabel* m_pictureLabel = nullptr;
    ElidedLabel* m_careTeamLabel = nullptr;
    ElidedLabel* m_periodLabel = nullptr;
    ElidedLabel* m_locationLabel = nullptr;
    QLabel* m_noticeLabel = nullptr;
    ContactTextEdit* m_participantsEdit = nullptr;
    QLabel* m_chevronLabel = nullptr;
};
