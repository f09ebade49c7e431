#pragma once

#include "models/ChatMessage.h"

#include <QFrame>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class NotificationHost;
class QListWidgetItem;
class QSystemTrayIcon;
class QTimer;

namespace Ui {
class NewMessagePopup;
}

namespace core::connect {
class RiruDodevar;
} // namespace core::connect

// The small window near the tray corner that shows new messages: one row per
// sender, newest on top, each row leaving by itself after the display time
// the user chose; a click on a row opens that message. It also carries the
// reminder of unread messages: at an interval per priority, one row with the
// unread count, and the sound of the most pressing unread priority.
//
// A message that is recalled or deleted while its row is up takes its row
// with it: its text must not stay readable here after the chat view dropped it.
//
// It never takes the keyboard focus and stays above other windows. It keeps
// at most maximumRowCount() rows (the oldest leave first), so it never grows
// past the screen.
//
// GUI thread only; the database reads run on the default connection.
class NewMessagePopup : public QFrame
{
    Q_OBJECT

public:
    // What a row carries. The key is the sender's kivo id, empty for the
    // reminder row.
    enum Role {
        TextRole = Qt::UserRole,
        AvatarRole,
        KivoIdRole,
        PriorityRole,
        ConversationIdRole,
        MessageIdRole,
        InsertedAtRole,
        // Milliseconds on the popup's steady clock; the row's age is taken from it.
        InsertedAtSteadyRole,
        // The message's uuid, by which the engine tells of a recall or deletion.
        MessageUuidRole,
    };

    // What a row shows in place of the text while it must not be read.
    static constexpr char HiddenText[] = "Secure message received";
    static constexpr int RowHeight = 60;
    // The most rows shown at once on a screen that is tall enough.
    static constexpr int MaximumRows = 8;
    static constexpr char SettingsGroup[] = "NewMessagePopup";

    // `connect` and `application` may be null; neither is owned.
    NewMessagePopup(core::connect::RiruDodevar* connect, NotificationHost* application, QWidget* parent = nullptr);
    ~NewMessagePopup() override;

    // The tray icon the popup is placed by.
    void setSystemTrayIcon(QSystemTrayIcon* icon);
    // Off: new messages are ignored and the reminders stop; on again, they
    // start with the next message that counts.
    void setNotificationsEnabled(bool enabled);
    bool areNotificationsEnabled() const;

    // Milliseconds on a steady clock for the rows' ages and the reminders;
    // null: the process's monotonic clock.
    void setClock(std::function<qint64()> steadyMs);

    // The rows that fit on the primary screen's work area, at most MaximumRows.
    int maximumRowCount() const;
    // How often the popup was shown (or raised) for new messages: once per
    // message outside a message dump, once for a whole dump.
    int showings() const { return m_showings; }

    // Where a popup of that size goes: flush with the work area's bottom and
    // right edges, 2 pixels in from the right; at its left edge when the tray
    // icon lies left of the work area, at its top when the icon lies above.
    static QPoint popupPosition(const QRect& workArea, const QPoint& trayIconPosition, const QSize& popupSize);

    // Settings of the group "NewMessagePopup"; a setter writes only a changed
    // value, and answers false when the settings file did not take it.
    static int displayNotificationForSecsInterval();
    [[nodiscard]] static bool setDisplayNotificationForSecsInterval(int seconds);
    static bool isShowMessageTextInNotification();
    [[nodiscard]] static bool setShowMessageTextInNotification(bool show);
    // Kept for the settings window; nothing else reads it.
    static int repeatNotificationInMinutesInterval();
    [[nodiscard]] static bool setRepeatNotificationInMinutesInterval(int minutes);
    // Minutes between reminders of unread messages of a priority; -1: none.
    static int remindInterval(int priority);
    [[nodiscard]] static bool setRemindInterval(int priority, int minutes);
    // "fyi", "asap", "urgent", and "normal" for every other value.
    static QString priorityWord(int priority);

public slots:
    void onChatMessagesReceived(const core::connect::ChatMessage& msg);
    // The engine's news of a message: a recalled one leaves the popup.
    void onChatMessageStatusChanged(const QString& toUserId, const QString& uuid, int status);
    void onChatMessageDeleted(const QString& uuid);
    void scheduleReminder();
    void stopReminder();
    // The idle lock: every message row shows "Secure message received" in
    // place of its text from now on, so nothing readable comes back with
    // the popup before the user unlocked.
    void hideMessageTexts();

signals:
    // The message of a clicked row; 0 for the reminder row.
    void messageClicked(int messageId);

private slots:
    void onListItemClicked(QListWidgetItem* item);
    void onTimerTimedOut();
    void onReminderTimerTimedOut();
    void onMessageDumpFinished(bool error);

private:
    // The message's row, when it gets one (not in do-not-disturb, not of a
    // muted conversation, from a known sender); whether it did.
    bool addRow(const core::connect::ChatMessage& msg);
    void showRows();
    // The newest message of each sender during a message dump, shown at its end.
    void showHeldMessages();
    bool holdsMessage(const QString& uuid) const;
    void dropHeldMessage(const QString& uuid);
    QListWidgetItem* findItemForKivoId(const QString& kivoId) const;
    QListWidgetItem* findItemForMessageUuid(const QString& uuid) const;
    // Takes the row away; the popup shrinks, or hides with its last row.
    void removeRow(QListWidgetItem* item);
    // Puts the row on top and lets the oldest go while there are too many.
    void insertRow(QListWidgetItem* item);
    // Where the list begins, below the title bar.
    int listTop() const;
    void resizeListToContent();
    void setPosition();
    qint64 steadyNow() const;
    void restartReminderClock();
    // Elapsed milliseconds of the reminder clock; 0 while it never started.
    qint64 reminderClockElapsed() const;

    std::unique_ptr<Ui::NewMessagePopup> ui;
    QPointer<core::connect::RiruDodevar> m_connect;
    NotificationHost* m_application = nullptr;
    QPointer<QSystemTrayIcon> m_systrayIcon;
    bool m_notificationsEnabled = true;
    QTimer* m_timer = nullptr;
    QTimer* m_reminderTimer = nullptr;
    std::function<qint64()> m_clock;
    std::vector<core::connect::ChatMessage> m_heldDuringDump;
    int m_showings = 0;
    // -1 while the clock never started.
    qint64 m_lastReminderAt = -1;
};
