#pragma once

#include "models/OnCallGroup.h"
#include "ui/models/UserListModel.h"

#include <QDate>
#include <QDateTime>
#include <QFrame>
#include <QPoint>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVector>

#include <functional>
#include <memory>

class KivoGroup;
class KivoPopupFrame;
class KivoUser;
class OnCallCalendarWidget;
class QListWidgetItem;
class QTimer;
class WebClient;

namespace Ui {
class OnCallGroupUserListFrame;
}

// The roster's page of one on-call group: a month calendar marking the days
// with somebody on call, the selected date with a "Notes" button for that
// day's notes, and the members on call that date with their hours, those on
// call right now first. Clicking a member asks for a conversation with them;
// a member's "Notes" button shows their notes. The page refreshes itself every
// minute while it is shown, so the order and the highlight follow the clock.
//
// The schedule comes from the stored on-call groups (OnCallGroupsDao), the
// members from the user table; a member missing there is fetched once through
// the web client and the page is rebuilt when it has been stored. GUI thread only.
class OnCallGroupUserListFrame : public QFrame
{
    Q_OBJECT

public:
    // One list row: the member as the contact list shows them, with the
    // hours of one duty on the shown date.
    struct OnCallRowData : UserListModel::RowData
    {
        QString memberKivoId;
        QTime startTime;
        QTime endTime; // 00:00 after the start: until midnight
        bool isBackup = false;
        int startDayOfWeek = 0; // 1 Monday … 7 Sunday, 0 none
        int endDayOfWeek = 0;   // the next day for a duty past midnight
        QString hoursText;
        bool hasNotes = false;
    };
    class OnCallItemDelegate;

    // The row that stands for nobody on call.
    static QString placeholderKivoId() { return QStringLiteral("no_one_oncall"); }
    static bool isPlaceholder(const OnCallRowData& row) { return row.kivoId == placeholderKivoId(); }

    using Clock = std::function<QDateTime()>;

    explicit OnCallGroupUserListFrame(QWidget* parent = nullptr);
    ~OnCallGroupUserListFrame() override;

    // May be null: missing members are then only left out.
    void setWebClient(WebClient* webClient);
    // Reloads nothing; the caller shows a date next.
    void setGroup(const KivoGroup& group);
    QString groupKivoId() const { return m_groupKivoId; }
    // Selects the date, shows it and marks the days of its month.
    void setSelectedDate(const QDate& date);
    QDate selectedDate() const;

    // Local wall-clock time, for "today", the members on call now and the
    // highlight; the system's clock unless a test sets another.
    void setClock(Clock clock);
    QDateTime now() const;
    // Repeats every 60 s and refreshes the page while it is shown.
    QTimer* refreshTimer() const { return m_refreshTimer; }

    const QVector<OnCallRowData>& rows() const { return m_rows; }
    QString dayNotes() const { return m_dayNotes; }
    QSet<QString> missingMembers() const { return m_missingMembers; }
    OnCallCalendarWidget* calendar() const;

    // Whether the duty runs at the wall-clock time, by week day and time of day.
    static bool isOnCallNow(const OnCallRowData& row, const QDateTime& now);
    // On call now, judged only while today is shown: on another date the
    // clock says nothing about who is on call.
    bool isOnCallNowOnShownDate(const OnCallRowData& row) const;
    // The list order: with a valid `now`, the members on call then first;
    // then by start day, start time, primary before backup and name, ignoring case.
    static bool startTimeThenDisplayNameLess(const OnCallRowData& a, const OnCallRowData& b,
                                             const QDateTime& now = QDateTime());
    // "Fri 08:00p\nSat 08:00a\nPrimary"; the day names only for a duty past midnight.
    static QString hoursLabel(const OnCallGroup::MemberHours& hours);
    // The notes as the notes popup shows them: each made safe for rich text,
    // its line breaks kept.
    static QString notesHtml(const QStringList& notes);

    // A framed popup over the active window with the user's tile (an empty
    // one for an unknown id) above the text; it deletes itself when closed.
    KivoPopupFrame* showNotesPopup(const QString& kivoId, QString text);

public slots:
    // While shown: marks the days of the month on display and shows the
    // selected date again.
    void resetModel();
    void onUsersChanged(QList<KivoUser> users, int changeReason);
    void onAvatarAvailable(QString kivoId);

signals:
    void contactClicked(QString kivoId, bool isPagerBroadcast);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onCalendarClicked(QDate date);
    void onCalendarSelectionChanged();
    void onCalendarPageChanged(int year, int month);
    void onListItemClicked(QListWidgetItem* item);
    void onDayNotesClicked();
    void onTimerTimedOut();

private:
    static QSqlDatabase database();
    OnCallGroup group() const;
    void populate(const QDate& date);
    void loadRows(const OnCallGroup& group, const QDate& date, const QList<OnCallGroup::MemberHours>& members);
    void requestMissingMembers();
    OnCallRowData placeholderRow(const QString& hoursText) const;
    void repaintItemsOf(const QString& kivoId);

    std::unique_ptr<Ui::OnCallGroupUserListFrame> ui;
    OnCallItemDelegate* m_delegate = nullptr;
    WebClient* m_webClient = nullptr;
    QString m_groupKivoId;
    QVector<OnCallRowData> m_rows;
    QString m_dayNotes;
    QSet<QString> m_missingMembers;
    QSet<QString> m_requestedMembers; // asked for and not answered yet
    QTimer* m_refreshTimer = nullptr;
    Clock m_clock;
    QPoint m_lastReleasePosition; // in the list's viewport
};
