#pragma once

#include <QDateTime>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QListWidget;
class QListWidgetItem;
class UrgentItemDelegate;

// The drop-down under the main window's urgent button: the urgent messages
// other people sent to the user that the user has not acknowledged yet,
// newest first, each with the sender's picture and name, the start of the
// text and its age. Clicking a row closes the list and asks for that message.
//
// Read from the chat store on the GUI thread's connection when made and
// again on the next show2() after the urgent count changed. A top-level
// Qt::Popup; the main window makes one per session, connects the chat
// engine's urgentCountChanged(int) to onUrgentCountChanged and messageClicked
// to the chat view, places it under its button and calls show2().
class UrgentPopup : public QWidget
{
    Q_OBJECT

public:
    // The data of a row besides its display text, the sender's name.
    enum Role {
        TextRole = Qt::UserRole,       // the message text
        TimeRole = Qt::UserRole + 1,   // QDateTime of the message
        AvatarRole = Qt::UserRole + 2, // QPixmap, only with an avatar source
        MessageIdRole = Qt::UserRole + 3,
    };

    using Clock = std::function<QDateTime()>;
    // The picture of a user by kivo id (the avatar provider's); none without one.
    using AvatarSource = std::function<QPixmap(const QString& kivoId)>;

    explicit UrgentPopup(QWidget* parent = nullptr, AvatarSource avatars = {});
    ~UrgentPopup() override;

    // The time the ages are measured to; the system's clock unless a test sets another.
    void setClock(Clock clock);

    QListWidget* listWidget() const { return m_list; }
    QLabel* noMessagesLabel() const { return m_noMessagesLabel; }
    // The list is read again at the next show2().
    bool isDirty() const { return m_dirty; }

public slots:
    // Reads the list again when it is stale, then shows it sized to its rows:
    // up to five rows without scrolling, "No urgent messages" when empty.
    void show2();
    // Only marks the list stale.
    void onUrgentCountChanged(int count);

signals:
    void messageClicked(int messageId);

private slots:
    void onListItemClicked(QListWidgetItem* item);

private:
    void populate();

    QLabel* m_label;
    QListWidget* m_list;
    QLabel* m_noMessagesLabel;
    UrgentItemDelegate* m_delegate;
    AvatarSource m_avatars;
    bool m_dirty = false;
};
