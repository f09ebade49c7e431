/*
 * Shows incoming chat messages as rows of a small window that stays on top, one row per sender
 * with the newest first. A received message is filtered, held back while a message dump runs, and
 * otherwise passes through addRow, which fills the item's data roles for the delegate, and
 * showRows, which sizes, places and shows the window. Rows leave by age, by recall or deletion of
 * their message, or when the popup is full. The static settings functions at the end supply the
 * display time, the text switch and the reminder intervals.
 */
#include "widget/NewMessagePopup.h"

#include "widget/NewMessageDelegate.h"
#include "widget/NotificationHost.h"
#include "widget/WidgetResources.h"

#include "core/connect/RiruDodevar.h"
#include "core/connect/store/DBHelperConversation.h"
#include "dao/ConversationDao.h"
#include "dao/KivoUserDao.h"
#include "gui/connect/models/AvatarProvider.h"
#include "models/ChatMessage.h"
#include "qslog/QsLog.h"
#include "util/Settings.h"

#include "ui_NewMessagePopup.h"

#include <QDateTime>

#include <algorithm>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QListWidget>
#include <QScreen>
#include <QSqlDatabase>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {

// The names under which the settings are stored: with a changed name, the user's saved value is no
// longer found and the default applies.
constexpr char displayTimeKey[] = "displayNotificationForSecsInterval";
constexpr char showTextKey[] = "showMessageTextInNotification";
constexpr char repeatKey[] = "repeatNotificationInMinutesInterval";

// The width the rows are drawn for.
constexpr int popupWidth = 400;

qint64 monotonicMs()
{
    // Started by the first call, so a value means nothing alone; only the difference of two
    // readings does.
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

} // namespace

NewMessagePopup::NewMessagePopup(core::connect::RiruDodevar* connect, NotificationHost* application,
                                 QWidget* parent)
    : QFrame(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , ui(std::make_unique<Ui::NewMessagePopup>())
    , m_connect(connect)
    , m_application(application)
{
    WidgetResources::ensureRegistered(); // the close button's icon
    ui->setupUi(this);
    // Appears without taking the keyboard from the window the user is typing in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Its close button only hides it; the program goes on in the tray.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFocusPolicy(Qt::NoFocus);
    setMinimumWidth(popupWidth);
    ui->listWidget->setItemDelegate(new NewMessageDelegate(ui->listWidget));
    QObject::connect(ui->closeButton, &QPushButton::clicked, this, &QWidget::close);
    QObject::connect(ui->listWidget, &QListWidget::itemClicked, this, &NewMessagePopup::onListItemClicked);

    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("expiryTimer"));
    // Ages are checked once a second, so a row can outstay its display time by up to about a
    // second.
    m_timer->setInterval(1000);
    QObject::connect(m_timer, &QTimer::timeout, this, &NewMessagePopup::onTimerTimedOut);
    m_timer->start();

    m_reminderTimer = new QTimer(this);
    m_reminderTimer->setObjectName(QStringLiteral("reminderTimer"));
    m_reminderTimer->setInterval(60000);
    QObject::connect(m_reminderTimer, &QTimer::timeout, this, &NewMessagePopup::onReminderTimerTimedOut);
    m_reminderTimer->start();
    if (connect) {
        QObject::connect(connect, &core::connect::RiruDodevar::messageDumpFinished, this,
                         &NewMessagePopup::onMessageDumpFinished);
        // A recall reaches every view through the status change.
        QObject::connect(connect, &core::connect::RiruDodevar::chatMessageStatusChanged, this,
                         &NewMessagePopup::onChatMessageStatusChanged);
        QObject::connect(connect, &core::connect::RiruDodevar::chatMessageDeletedInConversation, this,
                         &NewMessagePopup::onChatMessageDeleted);
    }

    adjustSize();
    onMessageDumpFinished(false);
}

NewMessagePopup::~NewMessagePopup() = default;

void NewMessagePopup::setSystemTrayIcon(QSystemTrayIcon* icon)
{
    m_systrayIcon = icon;
}

void NewMessagePopup::setNotificationsEnabled(bool enabled)
{
    m_notificationsEnabled = enabled;
    // Enabling does not start the timer again; addRow does so with the next message whose priority
    // has a reminder interval.
    if (!enabled)
        m_reminderTimer->stop();
}

bool NewMessagePopup::areNotificationsEnabled() const
{
    return m_notificationsEnabled;
}

void NewMessagePopup::setClock(std::function<qint64()> steadyMs)
{
    m_clock = std::move(steadyMs);
}

qint64 NewMessagePopup::steadyNow() const
{
    // An injected clock replaces the monotonic one; an empty function brings the monotonic one
    // back.
    return m_clock ? m_clock() : monotonicMs();
}

void NewMessagePopup::onChatMessagesReceived(const core::connect::ChatMessage& msg)
{
    const bool isNormal = msg.isNormalChatMessage();
    const bool isMine = msg.isSentByUser();
    const bool isRead = msg.readAt != 0;
    // One failed condition is enough to drop the message: it gets no row and does not touch the
    // reminder clock.
    if (!m_notificationsEnabled || !isNormal || isMine || isRead) {
        QLOG_SUPPO() << "Not displaying notification, enabled:" << m_notificationsEnabled
                     << "isNormalChatMessage:" << isNormal << "isSentByUser:" << isMine << "isRead:" << isRead;
        return;
    }

    // A dump's messages come one after another: each sender's newest waits
    // for the dump's end, where the popup shows them at once.
    if (m_connect && m_connect->isDuringMessageDump()) {
        // Erasing and appending keeps one message per sender, in the order of their newest:
        // senders A, B, A leave B, A, and A ends up on top once the rows are added.
        const auto held = std::find_if(m_heldDuringDump.begin(), m_heldDuringDump.end(),
                                       [&](const core::connect::ChatMessage& m) { return m.fromUserId == msg.fromUserId; });
        if (held != m_heldDuringDump.end())
            m_heldDuringDump.erase(held);
        m_heldDuringDump.push_back(msg);
        return;
    }
    if (addRow(msg))
        showRows();
}

void NewMessagePopup::showHeldMessages()
{
    std::vector<core::connect::ChatMessage> held;
    // Empties the member before rows are added, so a message is not handed out twice and one held
    // meanwhile waits for the next call.
    held.swap(m_heldDuringDump);
    bool added = false;
    // addRow stands first in the "or" so that it runs for each held message; the other way round,
    // the first success would skip the rest.
    for (const core::connect::ChatMessage& msg : held)
        added = addRow(msg) || added;
    if (added)
        showRows();
}

// Puts the message into the list without showing the popup; true tells the caller to call
// showRows, which lets a batch of rows appear at once. False means the user is on do not disturb,
// the conversation is muted or the sender is unknown.
bool NewMessagePopup::addRow(const core::connect::ChatMessage& msg)
{
    // Before the checks below: a message that gets no row still postpones
    // the next reminder.
    if (remindInterval(msg.priority) != -1) {
        restartReminderClock();
        // Starting a running QTimer begins its interval anew, so the next tick comes a full minute
        // after this message.
        m_reminderTimer->start();
    }

    const QSqlDatabase db = QSqlDatabase::database();
    if (KivoUserDao::me(db).presenceStatus == KivoUser::DoNotDisturb) {
        QLOG_SUPPO() << "Not displaying notification because user's status is do not disturb";
        return false;
    }
    if (ConversationDao::selectOneBy(ConversationDao::Id, msg.conversationId, db).isMuted) {
        QLOG_SUPPO() << "Not displaying notification because conversation is muted";
        return false;
    }
    const KivoUser sender = KivoUserDao::selectOneBy(KivoUserDao::KivoId, msg.fromUserId, db);
    if (sender.kivoId.isEmpty()) {
        QLOG_SUPPO() << "Not displaying notification because cannot find sender in db, kivo id:" << msg.fromUserId;
        return false;
    }

    // A sender's row is reused: takeItem removes it from the list without deleting it, and
    // insertRow puts it back on top with the new data. This keeps senders unique, so only a
    // sender's latest message is shown.
    QListWidgetItem* item = findItemForKivoId(sender.kivoId);
    if (item)
        ui->listWidget->takeItem(ui->listWidget->row(item));
    else
        item = new QListWidgetItem();
    // The text is hidden when the setting is off or the application is idle-locked; without an
    // application object the popup counts as not locked.
    const bool showText =
        isShowMessageTextInNotification() && !(m_application && m_application->isIdleLocked());
    item->setData(Qt::DisplayRole, sender.displayName());
    item->setData(KivoIdRole, sender.kivoId);
    item->setData(TextRole, showText ? msg.text : QString(QLatin1String(HiddenText)));
    item->setData(PriorityRole, msg.priority);
    item->setData(ConversationIdRole, msg.conversationId);
    item->setData(MessageIdRole, msg.id);
    item->setData(MessageUuidRole, msg.metadata.uuid);
    item->setData(InsertedAtRole, QDateTime::currentDateTime());
    // The age in onTimerTimedOut is taken from this value and not from the wall-clock time above,
    // so setting the computer's clock neither expires a row early nor keeps it longer.
    item->setData(InsertedAtSteadyRole, steadyNow());
    // The sender's picture as the provider has it now, round, 40 pixels across.
    AvatarProvider* avatars = AvatarProvider::instance();
    // Without a provider the pixmap is null, and the delegate leaves the avatar's place blank.
    item->setData(AvatarRole, avatars ? AvatarProvider::avatarCircular(
                                            avatars->avatar(sender.kivoId, sender.avatarUrl, db), false, 40)
                                      : QPixmap());
    insertRow(item);

    // Brings the taskbar button (and its badge) back when the main window
    // was closed to the tray.
    if (m_application) {
        QWidget* window = m_application->activationWindow();
        if (window && !window->isVisible())
            window->showMinimized();
    }

    // Never the name: a sender's name may be patient data.
    QLOG_SUPPO() << "Displaying notification for new message from:" << sender.kivoId;
    return true;
}

void NewMessagePopup::showRows()
{
    // Counts showings, not rows: a batch of held messages adds one.
    ++m_showings;
    // Sized and placed before show(), so the popup does not appear at its old place and then jump.
    resizeListToContent();
    show();
    raise();
}

// Overwrites the texts of the rows present now. The row keeps no copy, so a text does not come
// back later; rows added afterwards are decided by addRow.
void NewMessagePopup::hideMessageTexts()
{
    for (int row = 0; row < ui->listWidget->count(); ++row) {
        QListWidgetItem* item = ui->listWidget->item(row);
        // The reminder row (no sender) holds a count, no message text.
        if (!item->data(KivoIdRole).toString().isEmpty())
            item->setData(TextRole, QString(QLatin1String(HiddenText)));
    }
}

// An empty id would match the reminder row, which has no sender; addRow has turned empty ids away
// before it calls this.
QListWidgetItem* NewMessagePopup::findItemForKivoId(const QString& kivoId) const
{
    for (int row = 0; row < ui->listWidget->count(); ++row) {
        QListWidgetItem* item = ui->listWidget->item(row);
        if (item->data(KivoIdRole).toString() == kivoId)
            return item;
    }
    return nullptr;
}

QListWidgetItem* NewMessagePopup::findItemForMessageUuid(const QString& uuid) const
{
    // A row without a stored uuid reads as an empty string, so an empty uuid would match it.
    if (uuid.isEmpty())
        return nullptr;
    for (int row = 0; row < ui->listWidget->count(); ++row) {
        QListWidgetItem* item = ui->listWidget->item(row);
        // Ignores case, so the same uuid written in capitals still finds its row.
        if (item->data(MessageUuidRole).toString().compare(uuid, Qt::CaseInsensitive) == 0)
            return item;
    }
    return nullptr;
}

void NewMessagePopup::onChatMessageStatusChanged(const QString& /*toUserId*/, const QString& uuid,
                                                 int /*status*/)
{
    // Most status changes concern messages the popup does not show: the
    // store is read only for a shown or held one.
    if (holdsMessage(uuid)) {
        const core::connect::ChatMessagePtr message =
            core::connect::DBHelperConversation::getMessageWithUuid(uuid, QSqlDatabase::database());
        if (message && message->recallStatus != 0)
            dropHeldMessage(uuid);
    }
    // The status in the signal is not used: the message's recallStatus in the store decides, and a
    // message no longer found there leaves the row alone.
    QListWidgetItem* item = findItemForMessageUuid(uuid);
    if (!item)
        return;
    const core::connect::ChatMessagePtr message =
        core::connect::DBHelperConversation::getMessageWithUuid(uuid, QSqlDatabase::database());
    if (!message || message->recallStatus == 0)
        return;
    QLOG_SUPPO() << "Removing new message popup item because its message was recalled";
    removeRow(item);
}

bool NewMessagePopup::holdsMessage(const QString& uuid) const
{
    return !uuid.isEmpty() && std::any_of(m_heldDuringDump.begin(), m_heldDuringDump.end(), [&](const auto& m) {
        return m.metadata.uuid.compare(uuid, Qt::CaseInsensitive) == 0;
    });
}

void NewMessagePopup::dropHeldMessage(const QString& uuid)
{
    // Does nothing when no held message has the uuid, so onChatMessageDeleted can call it without
    // asking first.
    m_heldDuringDump.erase(std::remove_if(m_heldDuringDump.begin(), m_heldDuringDump.end(),
                                          [&](const auto& m) {
                                              return m.metadata.uuid.compare(uuid, Qt::CaseInsensitive) == 0;
                                          }),
                           m_heldDuringDump.end());
}

void NewMessagePopup::onChatMessageDeleted(const QString& uuid)
{
    dropHeldMessage(uuid);
    QListWidgetItem* item = findItemForMessageUuid(uuid);
    if (!item)
        return;
    QLOG_SUPPO() << "Removing new message popup item because its message was deleted";
    removeRow(item);
}

// Deletes the item, so the caller must not use it afterwards. The popup shrinks to the remaining
// rows, or hides after the last one.
void NewMessagePopup::removeRow(QListWidgetItem* item)
{
    // takeItem hands the item's ownership back, so it must be deleted explicitly.
    delete ui->listWidget->takeItem(ui->listWidget->row(item));
    if (ui->listWidget->count() > 0)
        resizeListToContent();
    else if (isVisible())
        hide();
}

// The list takes ownership of the item. As new rows enter at the top, the last row is the oldest
// and the first to go when the limit is passed.
void NewMessagePopup::insertRow(QListWidgetItem* item)
{
    ui->listWidget->insertItem(0, item);
    const int limit = maximumRowCount();
    while (ui->listWidget->count() > limit) {
        QLOG_SUPPO() << "Removing the oldest new message popup item, the popup holds at most" << limit;
        delete ui->listWidget->takeItem(ui->listWidget->count() - 1);
    }
}

int NewMessagePopup::maximumRowCount() const
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return MaximumRows;
    // The 2 pixels are the ones resizeListToContent adds below the list. With 1040 pixels of work
    // area and the list at 30, 1008 remain: 16 rows of 60 pixels, if MaximumRows allows as many.
    const int room = screen->availableGeometry().height() - listTop() - 2;
    // At least one row is allowed even on a screen too low for it, so insertRow does not delete
    // the item it has just inserted.
    return qBound(1, room / RowHeight, MaximumRows);
}

int NewMessagePopup::listTop() const
{
    // From the parts of fixed height: while the popup changes its height the
    // layout may not have placed the list yet.
    ensurePolished(); // the border comes with the style sheet
    // QLayout can report a spacing of -1, which must not shorten the sum.
    return contentsRect().top() + layout()->contentsMargins().top() + ui->titleFrame->maximumHeight() +
           qMax(0, layout()->spacing());
}

// To be called after the number of rows changes. The order matters: the popup's height builds on
// the list's, and setPosition needs the final size. Three rows of 60 with the list at 30 give 30 +
// 180 + 2 = 212.
void NewMessagePopup::resizeListToContent()
{
    ui->listWidget->setFixedHeight(RowHeight * ui->listWidget->count());
    setFixedHeight(listTop() + ui->listWidget->height() + 2);
    adjustSize();
    setPosition();
}

void NewMessagePopup::setPosition()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Stays (0, 0) without an icon; for a work area that starts at the origin, popupPosition then
    // picks the bottom right corner.
    QPoint iconPosition;
    if (m_systrayIcon)
        iconPosition = m_systrayIcon->geometry().topLeft();
    else
        QLOG_ERROR() << "m_systrayIcon is not set, cannot compute its geometry";
    move(popupPosition(screen->availableGeometry(), iconPosition, size()));
}

// Infers the taskbar's side from the tray icon: left of the work area gives the bottom left
// corner, above it the top right, and anything else the bottom right. For a 1920 x 1040 area at
// the origin and a 400 x 212 popup, bottom right is x = 1919 - 400 + 1 = 1520 and y = 1039 - 212 +
// 1 = 828; the final shift makes x 1518.
QPoint NewMessagePopup::popupPosition(const QRect& workArea, const QPoint& trayIconPosition, const QSize& popupSize)
{
    // Aligned means the popup's last pixel column (or row) is the work area's.
    const int rightAligned = workArea.right() - popupSize.width() + 1;
    const int bottomAligned = workArea.bottom() - popupSize.height() + 1;
    QPoint position;
    if (trayIconPosition.x() < workArea.left())
        position = QPoint(workArea.left(), bottomAligned);
    else if (trayIconPosition.y() >= workArea.top())
        position = QPoint(rightAligned, bottomAligned);
    else
        position = QPoint(rightAligned, workArea.top());
    return position - QPoint(2, 0);
}

void NewMessagePopup::onTimerTimedOut()
{
    const int displaySeconds = displayNotificationForSecsInterval();
    const qint64 now = steadyNow();
    bool removed = false;
    // From the last row up, so that removing one does not shift the rows still to be checked.
    for (int row = ui->listWidget->count() - 1; row >= 0; --row) {
        // Whole seconds, rounded down: with a display time of 5, a row aged 4999 ms counts as 4
        // and stays, and at 5000 ms it goes.
        const qint64 ageSeconds = (now - ui->listWidget->item(row)->data(InsertedAtSteadyRole).toLongLong()) / 1000;
        if (ageSeconds >= displaySeconds) {
            QLOG_SUPPO() << "Removing new message popup item because already shown for" << ageSeconds << "sec";
            delete ui->listWidget->takeItem(row);
            removed = true;
        }
    }
    if (ui->listWidget->count() > 0) {
        // Without a removal the size is still right, so the popup is not moved at every tick.
        if (removed)
            resizeListToContent();
    } else if (isVisible()) {
        hide();
    }
}

void NewMessagePopup::onListItemClicked(QListWidgetItem* item)
{
    // Read before hiding and emitting, so the item is not touched after a receiver may have
    // changed the list.
    const int messageId = item->data(MessageIdRole).toInt();
    hide();
    // The row stays until it expires; shown again, it should not look chosen.
    ui->listWidget->clearSelection();
    emit messageClicked(messageId);
}

// --- settings ---

namespace {

// Goes through the Settings object when there is one and otherwise writes directly. The result
// must be used: the public setters return it, so their callers learn of a failed write.
[[nodiscard]] bool storeSetting(const QString& key, const QVariant& value)
{
    const QString group = QLatin1String(NewMessagePopup::SettingsGroup);
    if (Settings* settings = Settings::instance())
        return settings->setValueInGroup(group, key, value);
    return Settings::writeValueInGroup(group, key, value);
}

// Returns the default when the key has no stored value, so a fresh installation needs no settings
// written beforehand.
QVariant readSetting(const QString& key, const QVariant& defaultValue)
{
    return Settings::valueInGroup(QLatin1String(NewMessagePopup::SettingsGroup), key, defaultValue);
}

} // namespace

int NewMessagePopup::displayNotificationForSecsInterval()
{
    // Five seconds unless set; onTimerTimedOut asks at each tick, so a new value also applies to
    // rows already shown.
    return readSetting(QLatin1String(displayTimeKey), 5).toInt();
}

bool NewMessagePopup::setDisplayNotificationForSecsInterval(int seconds)
{
    return storeSetting(QLatin1String(displayTimeKey), seconds);
}

bool NewMessagePopup::isShowMessageTextInNotification()
{
    return readSetting(QLatin1String(showTextKey), true).toBool();
}

bool NewMessagePopup::setShowMessageTextInNotification(bool show)
{
    return storeSetting(QLatin1String(showTextKey), show);
}

int NewMessagePopup::repeatNotificationInMinutesInterval()
{
    return readSetting(QLatin1String(repeatKey), 3).toInt();
}

bool NewMessagePopup::setRepeatNotificationInMinutesInterval(int minutes)
{
    return storeSetting(QLatin1String(repeatKey), minutes);
}

// Minutes between reminders, by priority: 1 for urgent, 3 for asap and 5 for the others unless a
// value is stored, for example under "remindInterval_asap". addRow takes -1 as no reminder for
// that priority.
int NewMessagePopup::remindInterval(int priority)
{
    int defaultMinutes = 5;
    if (priority == core::connect::ChatMessage::Asap)
        defaultMinutes = 3;
    else if (priority == core::connect::ChatMessage::Urgent)
        defaultMinutes = 1;
    return readSetting(QStringLiteral("remindInterval_") + priorityWord(priority), defaultMinutes).toInt();
}

bool NewMessagePopup::setRemindInterval(int priority, int minutes)
{
    return storeSetting(QStringLiteral("remindInterval_") + priorityWord(priority), minutes);
}

// The word becomes part of a settings key, so changing one would cut users off from their stored
// interval.
QString NewMessagePopup::priorityWord(int priority)
{
    switch (priority) {
    case core::connect::ChatMessage::Fyi:
        return QStringLiteral("fyi");
    case core::connect::ChatMessage::Asap:
        return QStringLiteral("asap");
    case core::connect::ChatMessage::Urgent:
        return QStringLiteral("urgent");
    // Unlisted priorities share one key, so setting the interval for one of them sets it for the
    // others too.
    default:
        return QStringLiteral("normal");
    }
}
