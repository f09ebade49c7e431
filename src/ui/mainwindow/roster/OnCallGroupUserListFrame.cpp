/*
 * Shows who is on call in one group on the date selected in the calendar. A date change, the
 * minute timer or a change to a listed user leads to populate, which rebuilds the list from the
 * stored group and the user table. The list items and m_rows are parallel: item i holds only an
 * id, while the delegate and the click handler read row i of m_rows, so the two must be filled and
 * cleared together. Members without a stored user are requested through the web client, and a
 * successful answer starts the same rebuild.
 */
#include "ui/mainwindow/roster/OnCallGroupUserListFrame.h"

#include "ui/mainwindow/roster/OnCallCalendarWidget.h"
#include "ui/mainwindow/roster/OnCallItemDelegate.h"

#include "dao/KivoUserDao.h"
#include "dao/OnCallGroupsDao.h"
#include "models/KivoGroup.h"
#include "models/KivoUser.h"
#include "qslog/QsLog.h"
#include "webclient/WebClient.h"
#include "widget/AvatarWidget.h"
#include "widget/KivoPopupFrame.h"
#include "widget/RichText.h"

#include "ui_OnCallGroupUserListFrame.h"

#include <QLocale>
#include <QMouseEvent>
#include <QPointer>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int refreshIntervalMs = 60000;

// 12-hour times with the indicator cut to one letter: "08:00p". The C locale
// keeps "am" and "pm" whatever the user's language.
QString shortTime(const QTime& time)
{
    // The "a" in the format also switches "hh" to 12-hour counting, so 20:00 becomes "08:00pm" and
    // then "08:00p", and midnight becomes "12:00a".
    QString text = QLocale::c().toString(time, QStringLiteral("hh:mma"));
    return text.replace(QLatin1String("am"), QLatin1String("a")).replace(QLatin1String("pm"), QLatin1String("p"));
}

} // namespace

OnCallGroupUserListFrame::OnCallGroupUserListFrame(QWidget* parent)
    : QFrame(parent)
    , ui(std::make_unique<Ui::OnCallGroupUserListFrame>())
    , m_refreshTimer(new QTimer(this))
{
    ui->setupUi(this);
    ui->calendarWidget->setFirstDayOfWeek(Qt::Monday);
    m_delegate = new OnCallItemDelegate(this);
    ui->listWidget->setItemDelegate(m_delegate);
    // Mouse events of a scroll area arrive at its viewport, not at the list itself. Installed
    // after the list's own filter, this one runs first, so the release position is stored before
    // itemClicked is emitted.
    ui->listWidget->viewport()->installEventFilter(this);
    ui->dayNotesButton->hide();

    connect(ui->calendarWidget, &QCalendarWidget::clicked, this, &OnCallGroupUserListFrame::onCalendarClicked);
    connect(ui->calendarWidget, &QCalendarWidget::selectionChanged, this,
            &OnCallGroupUserListFrame::onCalendarSelectionChanged);
    connect(ui->calendarWidget, &QCalendarWidget::currentPageChanged, this,
            &OnCallGroupUserListFrame::onCalendarPageChanged);
    connect(ui->listWidget, &QListWidget::itemClicked, this, &OnCallGroupUserListFrame::onListItemClicked);
    connect(ui->dayNotesButton, &QPushButton::clicked, this, &OnCallGroupUserListFrame::onDayNotesClicked);

    m_refreshTimer->setInterval(refreshIntervalMs);
    connect(m_refreshTimer, &QTimer::timeout, this, &OnCallGroupUserListFrame::onTimerTimedOut);
    // The timer also ticks while the page is hidden; resetModel drops those ticks.
    m_refreshTimer->start();

    // Parsed on the thread pool before the first group is opened.
    OnCallGroupsDao::preloadAndParseAsync(database());
}

// Defaulted here and not in the header, because unique_ptr needs the complete Ui class to delete
// it and the header only declares it.
OnCallGroupUserListFrame::~OnCallGroupUserListFrame() = default;

QSqlDatabase OnCallGroupUserListFrame::database()
{
    // The application's default connection, which Qt allows only in the thread that opened it.
    return QSqlDatabase::database();
}

void OnCallGroupUserListFrame::setWebClient(WebClient* webClient)
{
    m_webClient = webClient;
    m_requestedMembers.clear(); // answers of another session's client never come
}

void OnCallGroupUserListFrame::setGroup(const KivoGroup& group)
{
    if (group.kivoId != m_groupKivoId)
        m_groupKivoId = group.kivoId;
}

void OnCallGroupUserListFrame::setSelectedDate(const QDate& date)
{
    {
        // One showing of the date, not a second one through the calendar's signals.
        const QSignalBlocker blocker(ui->calendarWidget);
        ui->calendarWidget->setSelectedDate(date);
    }
    // The blocked signals would have called these two handlers, so they are called by hand. They
    // take the date and the month from the calendar, not from the argument, so the label, rows and
    // dots match what the calendar accepted.
    onCalendarClicked(selectedDate());
    onCalendarPageChanged(ui->calendarWidget->yearShown(), ui->calendarWidget->monthShown());
}

QDate OnCallGroupUserListFrame::selectedDate() const
{
    return ui->calendarWidget->selectedDate();
}

OnCallCalendarWidget* OnCallGroupUserListFrame::calendar() const
{
    return ui->calendarWidget;
}

void OnCallGroupUserListFrame::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

QDateTime OnCallGroupUserListFrame::now() const
{
    // Setting an empty function brings the system's clock back.
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

OnCallGroup OnCallGroupUserListFrame::group() const
{
    // Looked up by id at each use and not kept in a member, so a rebuild works on what the DAO
    // returns at that moment.
    return OnCallGroupsDao::groupWithId(m_groupKivoId, database());
}

// Compares only week day and time of day, not the date, so callers must first make sure that the
// row belongs to the current day's page. A row with both days 0, such as the placeholder, never
// matches a valid time, since Qt numbers the days 1 to 7.
bool OnCallGroupUserListFrame::isOnCallNow(const OnCallRowData& row, const QDateTime& now)
{
    const int today = now.date().dayOfWeek();
    const QTime time = now.time();
    if (row.startDayOfWeek != row.endDayOfWeek) {
        // Days counted forward from the start day, so that a shift from
        // Saturday to Monday covers the Sunday between as one from Monday to
        // Wednesday covers the Tuesday.
        const int span = (row.endDayOfWeek - row.startDayOfWeek + 7) % 7;
        // For Saturday (6) to Monday (1) the span is (1 - 6 + 7) % 7 = 2. On Sunday (7) sinceStart
        // is 1, which lies strictly between 0 and 2, so the whole day counts. On the start and end
        // days the times decide below.
        const int sinceStart = (today - row.startDayOfWeek + 7) % 7;
        if (sinceStart > 0 && sinceStart < span)
            return true;
        return (today == row.startDayOfWeek && time >= row.startTime) ||
               (today == row.endDayOfWeek && row.endTime >= time);
    }
    // Both ends count, so a duty until 16:00 still runs at exactly 16:00. An end of 00:00 is
    // smaller than any later time and needs its own test to mean the end of the day.
    return today == row.startDayOfWeek && time >= row.startTime &&
           (row.endTime >= time || row.endTime == QTime(0, 0));
}

bool OnCallGroupUserListFrame::isOnCallNowOnShownDate(const OnCallRowData& row) const
{
    const QDateTime current = now();
    // The clock is read once, so that the date check and the hours check can't fall on two sides
    // of midnight.
    return selectedDate() == current.date() && isOnCallNow(row, current);
}

// A strict ordering, as std::stable_sort requires: rows equal in every key compare as false both
// ways and keep their order. That holds only if the same `now` is passed for the whole sort; with
// a moving clock a duty could start between two comparisons and make them contradict each other.
bool OnCallGroupUserListFrame::startTimeThenDisplayNameLess(const OnCallRowData& a, const OnCallRowData& b,
                                                            const QDateTime& now)
{
    if (now.isValid()) {
        const bool aNow = isOnCallNow(a, now);
        if (aNow != isOnCallNow(b, now))
            return aNow;
    }
    if (a.startDayOfWeek != b.startDayOfWeek)
        return a.startDayOfWeek < b.startDayOfWeek;
    if (a.startTime != b.startTime)
        return a.startTime < b.startTime;
    if (a.isBackup != b.isBackup)
        return !a.isBackup;
    return a.displayName.compare(b.displayName, Qt::CaseInsensitive) < 0;
}

QString OnCallGroupUserListFrame::hoursLabel(const OnCallGroup::MemberHours& hours)
{
    const bool overnight = hours.startDayOfWeek != hours.endDayOfWeek;
    const auto dayName = [overnight](int day) {
        return overnight ? OnCallGroup::Shift::Day::shortDayOfWeekString(day) : QString();
    };
    // The strings are put in by one arg call, in a single pass, so no inserted text is searched
    // for further place markers. Without day names the space before each time stays.
    return QStringLiteral("%1 %2\n%3 %4\n%5")
        .arg(dayName(hours.startDayOfWeek), shortTime(hours.startTime), dayName(hours.endDayOfWeek),
             shortTime(hours.endTime), hours.isBackup ? QStringLiteral("Backup") : QStringLiteral("Primary"));
}

QString OnCallGroupUserListFrame::notesHtml(const QStringList& notes)
{
    QString html = QStringLiteral("<html><head></head><body>");
    for (const QString& note : notes)
        html += RichText::escape(note).replace(QLatin1Char('\n'), QLatin1String("<br>")) + QStringLiteral("<br>");
    return html + QStringLiteral("</body></html>");
}

OnCallGroupUserListFrame::OnCallRowData OnCallGroupUserListFrame::placeholderRow(const QString& hoursText) const
{
    OnCallRowData row;
    row.kivoId = placeholderKivoId();
    row.displayName = QStringLiteral("No one is OnCall");
    row.hoursText = hoursText;
    return row;
}

void OnCallGroupUserListFrame::resetModel()
{
    // A hidden page isn't rebuilt and may be out of date when it is shown again, until
    // setSelectedDate or the next tick of the timer refreshes it.
    if (!isVisible())
        return;
    // The month the user is looking at, which need not be the selected date's.
    onCalendarPageChanged(ui->calendarWidget->yearShown(), ui->calendarWidget->monthShown());
    onCalendarClicked(selectedDate());
}

void OnCallGroupUserListFrame::onTimerTimedOut()
{
    resetModel();
}

void OnCallGroupUserListFrame::onCalendarPageChanged(int year, int month)
{
    const OnCallGroup onCall = group();
    // Group and time are fetched once for the whole month, so all its days are judged by the same
    // schedule and the same moment.
    const QDateTime current = now();
    QVector<QDate> marked;
    for (int day = 1; day <= 31; ++day) {
        const QDate date(year, month, day);
        if (!date.isValid())
            continue; // past the end of a short month
        // Every shift of the date counts, not only the first: with overlapping
        // shifts the first may be over (or empty) while another is still to come.
        for (const OnCallGroup::Shift& shift : onCall.shiftsForDateTime(date, QTime())) {
            if (shift.primaryMembers.isEmpty() && shift.backupMembers.isEmpty())
                continue;
            // Today loses its dot once its last shift with members is over. Other days are marked
            // whether they are past or still to come.
            if (date == current.date() && shift.isPastDateTime(current))
                continue;
            marked.append(date);
            // One shift is enough, and stopping here keeps each date in the list only once.
            break;
        }
    }
    ui->calendarWidget->setMarkers(marked);
}

void OnCallGroupUserListFrame::onCalendarSelectionChanged()
{
    // Arrow keys and the Today button change the selection without a clicked signal. A mouse click
    // on another day emits both signals and fills the list twice, which does no harm because
    // populate starts from empty.
    onCalendarClicked(selectedDate());
}

void OnCallGroupUserListFrame::onCalendarClicked(QDate date)
{
    ui->selectedDateLabel->setText(QStringLiteral(" OnCall on ") +
                                   QLocale::c().toString(date, QStringLiteral("ddd, MMM d, yyyy")));
    populate(date);
}

void OnCallGroupUserListFrame::populate(const QDate& date)
{
    // The list is emptied before the rows, so no item is left pointing past the end of m_rows.
    // m_requestedMembers is kept on purpose: it has to outlast rebuilds to prevent repeated
    // requests.
    ui->listWidget->clear();
    m_rows.clear();
    m_missingMembers.clear();

    const OnCallGroup onCall = group();
    loadRows(onCall, date, onCall.membersForDate(date));

    const QStringList notes = onCall.notesForDate(date);
    // The blank line between two notes survives in the popup, where notesHtml turns each line
    // break into <br>.
    m_dayNotes = notes.join(QStringLiteral("\n\n"));
    ui->dayNotesButton->setVisible(!notes.isEmpty());
}

void OnCallGroupUserListFrame::loadRows(const OnCallGroup& onCall, const QDate& date,
                                        const QList<OnCallGroup::MemberHours>& members)
{
    const QDateTime current = now();
    const bool today = date == current.date();
    // With nobody scheduled, today gets the placeholder row and any other date an empty list.
    if (members.isEmpty()) {
        if (today)
            m_rows.append(placeholderRow(QStringLiteral("24 hours")));
    } else {
        const QString myKivoId = KivoUserDao::myKivoId();
        for (const OnCallGroup::MemberHours& hours : members) {
            const KivoUser user = KivoUserDao::selectContactListRow(hours.kivoId, database());
            if (user.kivoId.isEmpty()) {
                QLOG_ERROR() << "Could not select() KivoUser with kivo_id" << hours.kivoId << "of OnCall group:"
                             << onCall.debugName();
                m_missingMembers.insert(hours.kivoId);
                continue;
            }
            OnCallRowData row;
            // Assigns only the base part of the row. The duty fields below aren't touched by it,
            // which is also why onUsersChanged can refresh a user in place without losing the
            // hours.
            static_cast<UserListModel::RowData&>(row) = UserListModel::userToRowData(user);
            if (row.accountStatus == KivoUser::Deleted && row.kivoId != myKivoId) {
                // Only logged: the row of a deleted contact is still added, because that person is
                // still on the schedule.
                QLOG_WARN() << "Showing deleted contact: " << row.displayName << "kivo id:" << row.kivoId
                            << "of OnCall group:" << onCall.debugName();
            }
            // The id as the group spells it, kept beside the user's own kivoId because the group's
            // notes are looked up by it.
            row.memberKivoId = hours.kivoId;
            row.startTime = hours.startTime;
            row.endTime = hours.endTime;
            row.isBackup = hours.isBackup;
            row.startDayOfWeek = hours.startDayOfWeek;
            row.endDayOfWeek = hours.endDayOfWeek;
            row.hoursText = hoursLabel(hours);
            row.hasNotes = onCall.hasNotesForMember(hours.kivoId);
            m_rows.append(row);
        }
        // An invalid time switches off the "on call now" key, so other dates are ordered by day
        // and hour alone.
        const QDateTime judgedAt = today ? current : QDateTime();
        std::stable_sort(m_rows.begin(), m_rows.end(), [&judgedAt](const OnCallRowData& a, const OnCallRowData& b) {
            return startTimeThenDisplayNameLess(a, b, judgedAt);
        });
        // Also true when every member was missing and m_rows is empty. Placed after the sort so
        // that the placeholder stays on top; its empty hours text makes the delegate show the
        // current time.
        if (today && std::none_of(m_rows.cbegin(), m_rows.cend(),
                                  [&current](const OnCallRowData& row) { return isOnCallNow(row, current); }))
            m_rows.prepend(placeholderRow(QString()));
    }

    for (const OnCallRowData& row : qAsConst(m_rows))
        ui->listWidget->addItem(row.kivoId);
    requestMissingMembers();
}

void OnCallGroupUserListFrame::requestMissingMembers()
{
    if (!m_webClient)
        return;
    for (const QString& kivoId : qAsConst(m_missingMembers)) {
        // One question per member until it is answered, however often the page refreshes meanwhile.
        if (m_requestedMembers.contains(kivoId))
            continue;
        m_requestedMembers.insert(kivoId);
        // The QPointer turns null if the client is destroyed, so a late answer can't be taken for
        // one from a new client that happens to have the same address.
        QPointer<WebClient> client = m_webClient;
        m_webClient->getContactInfo(
            WebClient::GetContactInfoRequest{kivoId, QString(), QString(), QStringLiteral("OnCall list display")},
            [this, kivoId, client](const KivoWebError& error, const QVariant&) {
                if (client != m_webClient)
                    return; // asked by an earlier session's client
                // Removed on failure as well, so the next rebuild that still misses this member
                // asks again. The remove from m_missingMembers below fails if the page has moved
                // to a date without them, and then nothing is reloaded.
                m_requestedMembers.remove(kivoId);
                // The reply handling has stored the user, so the reload finds the row.
                if (error.isSuccess() && m_missingMembers.remove(kivoId))
                    resetModel();
            },
            this);
    }
}

bool OnCallGroupUserListFrame::eventFilter(QObject* watched, QEvent* event)
{
    // Where the click that ends in itemClicked was released: the event's own
    // position, not wherever the cursor is by the time the signal comes.
    if (watched == ui->listWidget->viewport() && event->type() == QEvent::MouseButtonRelease)
        m_lastReleasePosition = static_cast<QMouseEvent*>(event)->pos();
    // The event is passed on in every case; the list needs the release to emit itemClicked.
    return QFrame::eventFilter(watched, event);
}

void OnCallGroupUserListFrame::onListItemClicked(QListWidgetItem* item)
{
    const int index = ui->listWidget->row(item);
    if (index < 0 || index >= m_rows.size())
        return;
    const OnCallRowData& row = m_rows.at(index);
    if (isPlaceholder(row))
        return;
    if (row.hasNotes) {
        const QRect itemRect = ui->listWidget->visualItemRect(item);
        // Computed by the function the delegate paints with, so the clickable area follows the
        // drawn button. The item's rectangle and the stored release position are both in viewport
        // coordinates. A click outside the button falls through to contactClicked.
        const QRect buttonRect = OnCallItemDelegate::notesButtonRect(itemRect, ui->listWidget->font());
        const bool hit = buttonRect.contains(m_lastReleasePosition);
        QLOG_DEBUG() << "itemRect:" << itemRect << "notesButtonRect before:"
                     << buttonRect.translated(0, -itemRect.top()) << "notesButtonRect after :" << buttonRect
                     << "mouse:" << m_lastReleasePosition << "HIT: " << (hit ? "true" : "false");
        if (hit) {
            const QVector<OnCallGroup::Note> notes = group().notesForMember(row.memberKivoId);
            QStringList texts;
            for (const OnCallGroup::Note& note : notes)
                texts.append(note.text);
            showNotesPopup(row.kivoId, notesHtml(texts));
            return;
        }
    }
    emit contactClicked(row.kivoId, false);
}

void OnCallGroupUserListFrame::onDayNotesClicked()
{
    // Day notes are the group's text like member notes, and are shown as safely.
    showNotesPopup(QString(), notesHtml({m_dayNotes}));
}

KivoPopupFrame* OnCallGroupUserListFrame::showNotesPopup(const QString& kivoId, QString text)
{
    auto* popup = new KivoPopupFrame(this);
    // The popup deletes itself on closing, so the returned pointer is valid only until then and
    // isn't kept here.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setWindowTitle(QStringLiteral("Notes"));

    auto* layout = new QVBoxLayout(popup->contentFrame());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* tile = new AvatarWidget(popup->contentFrame());
    tile->setMiniMode(false);
    tile->setUser(KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, database()));
    layout->addWidget(tile);
    auto* textBox = new QTextBrowser(popup->contentFrame());
    textBox->setObjectName(QStringLiteral("notesTextBrowser"));
    // A click on a link then doesn't make the browser load its target in place of the notes.
    textBox->setOpenLinks(false);
    // Text that looks like HTML is rendered as HTML, so notes have to pass through notesHtml
    // first, as both callers here do. Other text is shown as it stands.
    if (Qt::mightBeRichText(text))
        textBox->setHtml(text);
    else
        textBox->setPlainText(text);
    layout->addWidget(textBox);

    popup->centerOverActiveWindow();
    popup->show();
    return popup;
}

void OnCallGroupUserListFrame::onUsersChanged(QList<KivoUser> users, int changeReason)
{
    if (changeReason == 2) { // presence: the rows take it in place, their hours stay
        for (const KivoUser& user : qAsConst(users)) {
            bool shown = false;
            for (OnCallRowData& row : m_rows) {
                if (row.kivoId != user.kivoId)
                    continue;
                // Only the contact part is replaced, and neither the order nor the list items
                // change, so repainting is enough.
                static_cast<UserListModel::RowData&>(row) = UserListModel::userToRowData(user);
                shown = true;
            }
            if (shown)
                repaintItemsOf(user.kivoId);
        }
        return;
    }
    // Users without a row don't cause a rebuild. That includes the missing members, who are
    // brought in by the answer to their request or by the next refresh.
    const bool listed = std::any_of(users.cbegin(), users.cend(), [this](const KivoUser& user) {
        return std::any_of(m_rows.cbegin(), m_rows.cend(),
                           [&user](const OnCallRowData& row) { return row.kivoId == user.kivoId; });
    });
    if (listed)
        resetModel();
}

void OnCallGroupUserListFrame::onAvatarAvailable(QString kivoId)
{
    repaintItemsOf(kivoId);
}

void OnCallGroupUserListFrame::repaintItemsOf(const QString& kivoId)
{
    // Goes through all items without stopping at the first match, since a member with two duties
    // on the date has two rows.
    for (int i = 0; i < ui->listWidget->count(); ++i) {
        QListWidgetItem* item = ui->listWidget->item(i);
        if (item->text() == kivoId)
            ui->listWidget->viewport()->update(ui->listWidget->visualItemRect(item));
    }
}
