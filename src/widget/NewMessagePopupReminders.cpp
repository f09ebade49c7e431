// The reminders of unread messages: the new-message popup's reminder timer,
// its last-reminder clock and its reminder row.

#include "widget/NewMessagePopup.h"

#include "widget/SoundManager.h"

#include "core/connect/RiruDodevar.h"
#include "dao/ChatMessageDao.h"
#include "models/ChatMessage.h"
#include "qslog/QsLog.h"

#include "ui_NewMessagePopup.h"

#include <QApplication>
#include <QDateTime>
#include <QListWidget>
#include <QSqlDatabase>
#include <QStringList>
#include <QTimer>

namespace {

constexpr int noCandidate = -10;

// Which unread priority decides the reminder: fyi counts below normal. A
// priority this client does not know counts as normal, as its interval and
// its sound do.
int reminderRank(int priority)
{
    switch (priority) {
    case core::connect::ChatMessage::Fyi:
        return -2;
    case core::connect::ChatMessage::Asap:
    case core::connect::ChatMessage::Urgent:
        return priority;
    default:
        return core::connect::ChatMessage::Normal;
    }
}

} // namespace

void NewMessagePopup::scheduleReminder()
{
    m_reminderTimer->start();
}

void NewMessagePopup::stopReminder()
{
    m_reminderTimer->stop();
}

void NewMessagePopup::restartReminderClock()
{
    m_lastReminderAt = steadyNow();
}

qint64 NewMessagePopup::reminderClockElapsed() const
{
    return m_lastReminderAt < 0 ? 0 : steadyNow() - m_lastReminderAt;
}

void NewMessagePopup::onMessageDumpFinished(bool error)
{
    Q_UNUSED(error)
    showHeldMessages();
    if (m_connect && m_connect->unreadCount() > 0)
        onReminderTimerTimedOut();
}

void NewMessagePopup::onReminderTimerTimedOut()
{
    const QVector<int> priorities = ChatMessageDao::unreadMessagesPriorities(QSqlDatabase::database());
    if (priorities.isEmpty()) {
        QLOG_SUPPO() << "No unread messages, stopping remind timer";
        m_reminderTimer->stop();
        return;
    }
    QStringList words;
    for (int priority : priorities)
        words << QString::number(priority);
    QLOG_SUPPO() << "There are unread messages of priorities:" << words.join(QLatin1Char(' '));

    int kept = core::connect::ChatMessage::Normal;
    int keptRank = noCandidate;
    for (int priority : priorities) {
        if (remindInterval(priority) == -1) {
            QLOG_SUPPO() << "Priority" << priority << "has reminder disabled";
        } else if (reminderRank(priority) > keptRank) {
            kept = priority;
            keptRank = reminderRank(priority);
        }
    }
    if (keptRank == noCandidate) {
        QLOG_SUPPO() << "No unread messages of category that has reminder enabled";
        return;
    }

    const QString word = priorityWord(kept);
    // The allowance lets a tick that comes a little early count as a full minute.
    if ((reminderClockElapsed() + 5000) / 60000 < remindInterval(kept)) {
        QLOG_SUPPO() << "Remind interval for category" << qUtf8Printable(word) << "not reached yet";
        return;
    }

    QString text = QStringLiteral("You have unread message(s)");
    if (m_connect) {
        const int count = m_connect->unreadCount();
        // The database lists unread messages the engine has not counted yet:
        // the next tick tries again, the clock left as it is.
        if (count == 0)
            return;
        text = QStringLiteral("You have %1 unread message").arg(count);
        if (count > 1)
            text += QLatin1Char('s');
    }

    QListWidgetItem* item = findItemForKivoId(QString());
    if (item)
        ui->listWidget->takeItem(ui->listWidget->row(item));
    else
        item = new QListWidgetItem();
    item->setData(Qt::DisplayRole, QStringLiteral("kivo"));
    item->setData(TextRole, text);
    item->setData(AvatarRole, QApplication::windowIcon().pixmap(40, 40, QIcon::Normal, QIcon::Off));
    item->setData(KivoIdRole, QString());
    item->setData(PriorityRole, 0);
    item->setData(ConversationIdRole, 0);
    item->setData(MessageIdRole, 0);
    item->setData(InsertedAtRole, QDateTime::currentDateTime());
    item->setData(InsertedAtSteadyRole, steadyNow());
    insertRow(item);
    resizeListToContent();
    show();

    QLOG_SUPPO() << "Reminder for category" << qUtf8Printable(word);
    // Silent in do-not-disturb and while sounds are off: the manager decides.
    SoundManager::instance()->playSound(SoundManager::priorityToEvent(kept));
    restartReminderClock();
}
