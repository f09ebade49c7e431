/*
 * Checks the roster's frame around its lists: the pages, the two category tabs, the unread badges,
 * the contact sync bar, the menu entries and the search options. The tests work on the fixture's
 * roster, calling its slots directly and reading child widgets by object name. Unread counts take
 * a longer way: a test stores messages, the engine counts them from the store, and the badges and
 * the choice of tab follow from that count. Feature flags go through the client's user info and
 * reach the roster when it is told that the configuration has arrived.
 */
#include "RosterTestFixture.h"

#include "ui/mainwindow/media/UploadTargetChoosers.h"
#include "ui/mainwindow/roster/KivoProfileMenu.h"
#include "widget/RecentPushButton.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFocusEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QStackedWidget>

using namespace kivo::test;

namespace {

class RosterFrame : public RosterTest
{
protected:
    // A conversation whose uuid is an encounter's.
    int careChannel(const QString& contact, int minutesAgo)
    {
        const int id = conversation(contact, minutesAgo);
        makeCareChannel(id);
        return id;
    }

    void recount()
    {
        // The engine counts from the store, so messages have to be stored before this. What is
        // queued for the engine is delivered first, then the event loop runs once for the rest, so
        // that a test can read the result on the next line.
        engine->refreshUnreadAndUrgentCountsOnCurrentThread(db());
        QCoreApplication::sendPostedEvents(engine.get());
        QCoreApplication::processEvents();
    }

    void setFeatures(bool care, bool emr, bool fax)
    {
        // Changes three flags in a copy of the user info and leaves the rest as it was. The
        // roster's slot is called by hand, so makeRoster() has to come first.
        WebClient::UserInfo info = client->userInfo();
        info.appFeatures.careChannels = care;
        info.appFeatures.emrIntegration = emr;
        info.appFeatures.faxIntegration = fax;
        client->setUserInfo(info);
        roster->onGotUserConfig();
    }

    template <typename T> T* child(const char* name) const
    {
        // Gives null unless a child has both this object name and the type T, so the names used
        // here are tied to those the roster gives its widgets.
        return roster->findChild<T*>(QString::fromLatin1(name));
    }
};

TEST_F(RosterFrame, StartsOnTheContactsWithTheListOfConversationsFilled)
{
    const int bob = conversation(QStringLiteral("u101"), 1);
    makeRoster();
    EXPECT_EQ(roster->currentPage(), RosterWidget::ContactsPage);
    EXPECT_TRUE(child<QPushButton>("contactsButton")->isChecked());
    EXPECT_EQ(roster->recentMode(), RosterWidget::ConversationsMode);
    EXPECT_EQ(listedConversations(), (QList<int>{bob}));
    // The roster is not shown in this test, so isVisible() would be false for every child.
    // isHidden() tells whether the child itself was hidden.
    EXPECT_TRUE(child<QProgressBar>("syncContactsProgressBar")->isHidden());
    // No care channel yet: no category buttons.
    EXPECT_TRUE(child<QWidget>("careChannelsCategoryButton")->isHidden());
}

TEST_F(RosterFrame, ShowRecentPicksCareChannelsOnlyWhenOnlyTheyHaveUnreadMessages)
{
    const int care = careChannel(QStringLiteral("u102"), 1);
    const int bob = conversation(QStringLiteral("u101"), 2);
    storedMessage(care, QStringLiteral("u102"), QStringLiteral("vitals"));
    recount();
    makeRoster();
    EXPECT_FALSE(child<QWidget>("careChannelsCategoryButton")->isHidden());
    roster->showRecent();
    EXPECT_EQ(roster->currentPage(), RosterWidget::RecentPage);
    EXPECT_EQ(roster->recentMode(), RosterWidget::CareChannelsMode);
    EXPECT_EQ(listedConversations(), (QList<int>{care}));

    // Leaves the recent page, so that the next showRecent() is a real change of page and chooses
    // the tab afresh.
    roster->showContacts();
    storedMessage(bob, QStringLiteral("u101"), QStringLiteral("hello"));
    recount();
    roster->showRecent();
    EXPECT_EQ(roster->recentMode(), RosterWidget::ConversationsMode);
    EXPECT_EQ(listedConversations(), (QList<int>{bob}));

    // The tab already in front changes nothing, not even the search text.
    auto* search = child<QLineEdit>("searchLineEdit");
    search->setText(QStringLiteral("ann"));
    // Bob's message is still unread, so a fresh choice would go to the conversations. Staying on
    // the care channels shows that showRecent() chose nothing.
    roster->onRecentCategoryCareChannelsClicked();
    roster->showRecent();
    EXPECT_EQ(roster->recentMode(), RosterWidget::CareChannelsMode);
    EXPECT_EQ(search->text(), QStringLiteral("ann"));
}

TEST_F(RosterFrame, TheBadgesCountAllAndEachCategory)
{
    const int care = careChannel(QStringLiteral("u102"), 1);
    const int bob = conversation(QStringLiteral("u101"), 2);
    storedMessage(care, QStringLiteral("u102"), QStringLiteral("vitals"));
    storedMessage(bob, QStringLiteral("u101"), QStringLiteral("one"));
    storedMessage(bob, QStringLiteral("u101"), QStringLiteral("two"));
    makeRoster();
    // Counted after the roster exists, so the badges have to follow the engine's news. The total
    // is the sum of the categories: 2 from Bob and 1 from the care channel make 3.
    recount();
    EXPECT_EQ(child<RecentPushButton>("recentButton")->badge(), 3);
    EXPECT_EQ(child<RecentPushButton>("conversationsCategoryButton")->badge(), 2);
    EXPECT_EQ(child<RecentPushButton>("careChannelsCategoryButton")->badge(), 1);
}

TEST_F(RosterFrame, ContactSyncProgressCountsPagesOfAllContactsOnly)
{
    makeRoster();
    auto* bar = child<QProgressBar>("syncContactsProgressBar");
    roster->onSyncContactsStarted();
    EXPECT_FALSE(bar->isHidden());
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(bar->format(), QStringLiteral("Syncing Contacts %p%"));
    roster->onPagedContactsProgress(3, 7, QString());
    // 3 of 7 pages is 42.86 percent, cut to 42 and not rounded up.
    EXPECT_EQ(bar->value(), 42);
    // Pages of a single group leave the bar alone; 6 of 7 would have moved it to 85.
    roster->onPagedContactsProgress(6, 7, QStringLiteral("g1"));
    EXPECT_EQ(bar->value(), 42);
    // A total of zero pages gives no percentage, so the bar keeps its value.
    roster->onPagedContactsProgress(1, 0, QString());
    EXPECT_EQ(bar->value(), 42);
    roster->onGotAllContacts(QString(), false);
    EXPECT_TRUE(bar->isHidden());
}

TEST_F(RosterFrame, AFinishedContactDownloadRebuildsTheListAndSpeaksOnlyWhenShown)
{
    makeRoster();
    ASSERT_EQ(rows(), 1);
    // Stored after the roster was filled with only its "Show earlier conversations" row, so Bob
    // can appear only if the list is rebuilt, which happens even though the download failed.
    const int bob = conversation(QStringLiteral("u101"), 1);
    roster->onGotAllContacts(QStringLiteral("timeout"), true);
    EXPECT_EQ(listedConversations(), (QList<int>{bob}));
    EXPECT_TRUE(toast->isHidden());

    const int ben = conversation(QStringLiteral("u102"), 2);
    // A child widget counts as visible only when its window is shown too, so the roster is put
    // into the window before both are shown.
    roster->setParent(window.get());
    window->show();
    roster->show();
    roster->onGotAllContacts(QStringLiteral("timeout"), true);
    EXPECT_EQ(listedConversations(), (QList<int>{bob, ben}));
    EXPECT_EQ(toast->text(), QStringLiteral("An error occured while downloading contact list"));
    roster->onGotAllContacts(QString(), false);
    EXPECT_EQ(toast->text(), QStringLiteral("Successfully synced contacts"));
}

TEST_F(RosterFrame, TheMenuShowsTheEntriesOfTheFeaturesTheServerTurnedOn)
{
    makeRoster();
    roster->setProfileButton(nullptr);
    ASSERT_NE(roster->mainMenu(), nullptr);
    QStringList texts;
    for (QAction* action : roster->mainMenu()->actions())
        texts << action->text();
    // actions() returns hidden entries as well, so this is the whole menu in its order, whatever
    // the features are. The upload targets and the fax entry checked below are not among these
    // entries.
    EXPECT_EQ(texts, (QStringList{"", "Invite Contact", "Text Non-Kivo User", "Sync Contacts", "OnCall Schedules",
                                  "New Care Channel", "Search Patients", "Upload File", "", "Settings", "Logout",
                                  "Quit"}));

    // The EMR and fax entries need their choosers, which other parts of the
    // program install; the user here has no archive server.
    const struct
    {
        // The first line holds what a case sets, the second which entries must then be visible.
        // With EMR and the choosers on, for example, "Upload File" and the EMR target show, and
        // the fax entry does not.
        bool care, emr, fax, choosers;
        bool careEntries, upload, kivoStor, uploadEmr, sendFax;
    } cases[] = {
        {false, false, false, true, false, false, false, false, false},
        {false, false, true, false, false, false, false, false, false},
        {false, true, false, false, false, false, false, false, false},
        {false, false, true, true, false, true, false, false, true},
        {false, true, false, true, false, true, false, true, false},
        {true, false, false, false, true, false, false, false, false},
    };
    for (const auto& c : cases) {
        if (c.choosers) {
            // The factories return null because only their being installed counts here; no chooser
            // is opened. They are set before setFeatures(), which makes the roster look again.
            UploadTargetChoosers::setPatientChooserFactory(
                [](QWidget*, WebClient*) { return std::unique_ptr<PatientChooser>(); });
            UploadTargetChoosers::setFaxContactChooserFactory(
                [](QWidget*) { return std::unique_ptr<FaxContactChooser>(); });
        } else {
            UploadTargetChoosers::setPatientChooserFactory(nullptr);
            UploadTargetChoosers::setFaxContactChooserFactory(nullptr);
        }
        setFeatures(c.care, c.emr, c.fax);
        SCOPED_TRACE(testing::Message() << c.care << c.emr << c.fax << c.choosers);
        EXPECT_EQ(roster->newCareChannelAction()->isVisible(), c.careEntries);
        EXPECT_EQ(roster->searchPatientsAction()->isVisible(), c.careEntries);
        EXPECT_EQ(roster->uploadFileAction()->isVisible(), c.upload);
        EXPECT_EQ(roster->uploadToKivoStorAction()->isVisible(), c.kivoStor);
        EXPECT_EQ(roster->uploadToEmrAction()->isVisible(), c.uploadEmr);
        EXPECT_EQ(roster->sendFaxAction()->isVisible(), c.sendFax);
    }
    // The factories are static and outlive the test, so they are taken out again for the tests
    // that run after it.
    UploadTargetChoosers::setPatientChooserFactory(nullptr);
    UploadTargetChoosers::setFaxContactChooserFactory(nullptr);
}

TEST_F(RosterFrame, FocusOnTheSearchFieldShowsTheOptionsOnlyOnTheRecentPage)
{
    makeRoster();
    roster->setParent(window.get());
    window->show();
    roster->show();
    auto* options = child<QWidget>("searchOptionsWidget");
    auto* search = child<QLineEdit>("searchLineEdit");
    QFocusEvent focusIn(QEvent::FocusIn);
    // Sent straight to the field, so the test does not depend on the platform giving the window
    // the focus.
    QCoreApplication::sendEvent(search, &focusIn);
    EXPECT_TRUE(options->isHidden());
    roster->showRecent();
    QCoreApplication::sendEvent(search, &focusIn);
    EXPECT_FALSE(options->isHidden());
}

} // namespace
