// Screens of the roster frame (src/ui/mainwindow/roster/RosterWidget): its
// recent conversations with unread counts, a muted one and previews holding
// markup, over the fixture database of the screens and a chat engine without
// SIP that counts the unread messages; its main menu.

#include "Screenshots.h"

#include "FixtureDirectory.h"

#include "core/connect/RiruDodevar.h"
#include "core/connect/store/DBHelperConversation.h"
#include "dao/ConversationDao.h"
#include "dao/SipContactDao.h"
#include "db/DatabaseThread.h"
#include "models/ChatMessage.h"
#include "models/Metadata.h"
#include "models/SipContact.h"
#include "ui/mainwindow/roster/KivoProfileMenu.h"
#include "ui/mainwindow/roster/RecentItemRole.h"
#include "ui/mainwindow/roster/RecentListWidget.h"
#include "ui/mainwindow/roster/RecentSearch.h"
#include "ui/mainwindow/roster/RosterWidget.h"
#include "widget/PopupSheet.h"
#include "widget/SearchLineEdit.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRadioButton>
#include <QSqlQuery>
#include <QVBoxLayout>

#include <future>
#include <memory>

using kivo::screenshots::Directory;
using kivo::screenshots::Stage;

namespace {

const QDateTime fixtureNoon(QDate(2024, 3, 15), QTime(12, 0));

struct RecentConversation
{
    const char* contact;
    int contactType;
    const char* subject;
    int minutesAgo;
    int unread;
    const char* lastText;
    bool muted;
};

const RecentConversation recentConversations[] = {
    {"u-joan", 1, "Rounds", 3, 3, "Bed 4 needs you before the family meeting", false},
    {"g-card", 2, "Night shift", 15, 12, "Who takes the 2 am admissions? The registrar is in theatre until four.", false},
    {"u-john", 1, "", 50, 0, "<b>x</b> & <script>stays text</script>", true},
    {"u-maria", 1, "Echo results", 240, 1, "EF 35%, see the report", false},
    {"u-sam", 1, "", 1500, 0, "Thanks! \xF0\x9F\x91\x8D", false},
};

// The roster of the fixture directory on its recent page: the engine counted
// the unread messages, the badges show them.
class RosterScreen
{
public:
    explicit RosterScreen(Stage& stage)
    {
        core::Metadata::setKivoId(QStringLiteral("u-me"));
        core::connect::ChatMessage::setUserId(QStringLiteral("u-me"));
        const QSqlDatabase db = m_directory.database();
        for (const RecentConversation& c : recentConversations)
            store(c, db);
        m_engine = std::make_unique<core::connect::RiruDodevar>(nullptr, nullptr, nullptr);
        m_engine->setDatabase(db);
        m_engine->refreshUnreadAndUrgentCountsOnCurrentThread(db);
        QCoreApplication::sendPostedEvents(m_engine.get());

        window = stage.blankWindow(QSize(380, 640));
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        roster = new RosterWidget(window);
        layout->addWidget(roster);
        roster->setRiruDodevar(m_engine.get());
        roster->setRecentBadge(m_engine->unreadCount());
        roster->showRecent();
    }

    ~RosterScreen()
    {
        core::Metadata::setKivoId(QString());
        core::connect::ChatMessage::setUserId(QString());
    }

    RosterScreen(const RosterScreen&) = delete;
    RosterScreen& operator=(const RosterScreen&) = delete;

    QWidget* window = nullptr;
    RosterWidget* roster = nullptr;
    QSqlDatabase database() const { return m_directory.database(); }

private:
    static void store(const RecentConversation& c, const QSqlDatabase& db)
    {
        SipContact contact(c.contactType);
        contact.kivoId = QString::fromLatin1(c.contact);
        SipContactDao::insertOrUpdate(contact, db);
        Conversation conversation;
        conversation.contactKivoId = contact.kivoId;
        conversation.subject = QString::fromUtf8(c.subject);
        conversation.conversationUuid = core::Metadata::generateUuid();
        conversation.lastUpdated = fixtureNoon.addSecs(-60 * c.minutesAgo);
        conversation.createdAt = conversation.lastUpdated;
        conversation.isMuted = c.muted;
        const int id = ConversationDao::insert(conversation, db);
        if (c.muted)
            ConversationDao::setMuted(id, true, db);
        const int messages = qMax(1, c.unread);
        for (int i = 0; i < messages; ++i) {
            core::connect::ChatMessage m;
            m.conversationId = id;
            m.fromUserId = contact.kivoId;
            m.toUserId = QStringLiteral("u-me");
            m.text = QString::fromUtf8(c.lastText);
            m.metadata = core::Metadata::createNew();
            m.timestamp = static_cast<unsigned int>(conversation.lastUpdated.addSecs(i - messages).toSecsSinceEpoch());
            m.lastSentAt = m.timestamp;
            m.deliveryStatus = 200;
            if (c.unread == 0)
                m.readAt = m.timestamp;
            core::connect::DBHelperConversation::addMessage(m, db);
        }
    }

    Directory m_directory;
    std::unique_ptr<core::connect::RiruDodevar> m_engine;
};

} // namespace

// The recent page: badges on the tab and both categories' counts, rows with
// unread counts, a muted row, a preview with markup shown as text; the
// fourth row selected.
KIVO_SCREENSHOT("roster-recent-unread")
{
    RosterScreen screen(stage);
    screen.roster->recentList()->setCurrentRow(4);
    return stage.grab(screen.window);
}

// The same rows while "jo" is searched: the names matched are marked.
KIVO_SCREENSHOT("roster-recent-highlight")
{
    RosterScreen screen(stage);
    RecentListWidget* list = screen.roster->recentList();
    list->setHighlightPattern(QStringLiteral("jo"));
    for (int row = 1; row < list->count(); ++row)
        list->item(row)->setData(MatchKindRole, 1);
    return stage.grab(screen.window);
}

// A search on the recent page for "the": participants, topics and
// messages, the options shown and the matched words marked.
KIVO_SCREENSHOT("roster-recent-search")
{
    RosterScreen screen(stage);
    screen.roster->searchLineEdit()->setText(QStringLiteral("the"));
    screen.roster->setRecentFilter(QStringLiteral("the"), true);
    // The hits come from the database thread.
    QDeadlineTimer deadline(10000);
    while (screen.roster->recentSearch()->isSearching() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return stage.grab(screen.window);
}

// The same search before the database thread has answered: the sections
// say they are searching. The thread is held by an earlier job until the
// picture is taken.
KIVO_SCREENSHOT("roster-recent-searching")
{
    RosterScreen screen(stage);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    if (DatabaseThread* thread = DatabaseThread::instance())
        thread->post([released](QSqlDatabase) { released.wait(); });
    screen.roster->searchLineEdit()->setText(QStringLiteral("the"));
    screen.roster->setRecentFilter(QStringLiteral("the"), true);
    const QImage picture = stage.grab(screen.window);
    release.set_value();
    QDeadlineTimer deadline(10000);
    while (screen.roster->recentSearch()->isSearching() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return picture;
}

// "Unread" chosen with an empty field: the unread messages, newest first.
KIVO_SCREENSHOT("roster-recent-search-unread")
{
    RosterScreen screen(stage);
    screen.roster->setSearchOptionsVisible(true);
    screen.roster->findChild<QRadioButton*>(QStringLiteral("matchUnreadRadioButton"))->setChecked(true);
    screen.roster->setSearchOptionsUnreadMode(true);
    return stage.grab(screen.window);
}

// A conversation whose deletion the store refused: its row stays, the
// user is told.
KIVO_SCREENSHOT("roster-delete-refused")
{
    RosterScreen screen(stage);
    const int id = screen.roster->recentList()->item(1)->data(ConversationIdRole).toInt();
    QSqlQuery(screen.database())
        .exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE OF status ON conversation WHEN OLD.id = %1 "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                  .arg(id));
    screen.roster->setQuestion([](QWidget*, const QString&) { return true; });
    screen.roster->onConversationOpen(id);
    return stage.grabWhileModal(
        screen.window, [&] { screen.roster->deleteOpenConversation(); },
        [&] { return kivo::screenshots::shownPopupSheet(screen.window) != nullptr; });
}

// The contacts page the roster starts on.
KIVO_SCREENSHOT("roster-contacts-page")
{
    RosterScreen screen(stage);
    screen.roster->showContacts();
    return stage.grab(screen.window);
}

// The category tree: "Groups" with its sub-categories (personal groups
// offered) over the groups of the fixture.
KIVO_SCREENSHOT("roster-categories-groups")
{
    RosterScreen screen(stage);
    screen.roster->showContacts();
    screen.roster->onContactsCategoryGroupClicked();
    return stage.grab(screen.window);
}

// One group opened from the tree: the back row with its name and the
// group chat button, the members below.
KIVO_SCREENSHOT("roster-categories-single-group")
{
    RosterScreen screen(stage);
    screen.roster->showContacts();
    screen.roster->onContactsCategoryGroupClicked();
    screen.roster->onGroupClicked(QStringLiteral("g-page"));
    return stage.grab(screen.window);
}

// The personal groups of the fixture.
KIVO_SCREENSHOT("roster-categories-personal-groups")
{
    RosterScreen screen(stage);
    screen.roster->showContacts();
    screen.roster->onContactsCategoryGroupClicked();
    screen.roster->onPersonalGroupsClicked();
    return stage.grab(screen.window);
}

// The main menu without a profile tile and with every feature off.
KIVO_SCREENSHOT("roster-main-menu")
{
    RosterScreen screen(stage);
    screen.roster->setProfileButton(nullptr);
    KivoProfileMenu* menu = screen.roster->mainMenu();
    QImage image;
    menu->popup(screen.window->mapToGlobal(QPoint(10, 40)));
    stage.waitFor([menu] { return menu->isVisible(); });
    image = menu->grab().toImage();
    menu->close();
    return image;
}

// A count of three digits: the round badge on the tab widens to hold it.
KIVO_SCREENSHOT("roster-recent-badge-three-digits")
{
    RosterScreen screen(stage);
    screen.roster->setRecentBadge(128);
    return stage.grab(screen.window);
}
