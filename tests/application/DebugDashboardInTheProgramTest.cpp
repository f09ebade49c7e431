// The debug dashboard on the settings window's Expert page of the signed-in
// program: each tool opens once and comes up again, the repairs ask first,
// and after a logout and another user's login every tool works on the new
// session.

#include "ProgramRoads.h"

#include "ProgramWindows.h"
#include "LogCapture.h"
#include "ViewerTesting.h"

#include "core/connect/RiruDodevar.h"
#include "dao/ConversationDao.h"
#include "dao/KivoUserDao.h"
#include "dao/MultiPartyChatDao.h"
#include "dao/OnCallGroupsDao.h"
#include "dao/SipContactDao.h"
#include "debug/UiThreadMonitor.h"
#include "debug/dashboard/CodeDebugWidget.h"
#include "debug/dashboard/DebugDashboard.h"
#include "debug/dashboard/MessagingStressTestWidget.h"
#include "debug/dbview/DatabaseViewerWidget.h"
#include "debug/devtools/DecryptTextWidget.h"
#include "debug/devtools/SpyWidget.h"
#include "debug/siplog/SipLogViewerWidget.h"
#include "debug/weblog/WebLogViewerWidget.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/roster/RosterWidget.h"
#include "ui/settings/SettingsWidget.h"

#include <QListWidget>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUrl>

namespace {

using kivo::test::answerMessageBox;
using kivo::test::processEventsUntil;

template <typename T>
QList<T*> shownWindows()
{
    QList<T*> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<T*>(widget); window && window->isVisible())
            found << window;
    return found;
}

// On an Xvfb of the test's own, where the program's watchdog sees the GUI thread.
class DebugDashboardInTheProgramTest : public kivo::test::MainRoad
{
protected:
    void beforeLoginWindow() override
    {
        kx::Session::instance()->setIsTesterMode(true);
        application->setLogPath(home.filePath(QStringLiteral("logs/kivo log.txt")));
    }

    void TearDown() override
    {
        kx::Session::instance()->setIsTesterMode(false);
        MainRoad::TearDown();
    }

    // The dashboard of the signed-in window's settings, on the Expert page.
    DebugDashboard* openDashboard()
    {
        auto* window = mainWindow();
        EXPECT_TRUE(window);
        if (!window)
            return nullptr;
        EXPECT_TRUE(kivo::test::chooseFromMainMenu(roster(), QStringLiteral("Settings")));
        SettingsWidget* settings = window->settingsWidget();
        EXPECT_TRUE(settings && settings->isVisible());
        if (!settings)
            return nullptr;
        auto* list = settings->findChild<QListWidget*>(QStringLiteral("categoryListWidget"));
        QListWidgetItem* expert = list->item(SettingsWidget::Expert);
        EXPECT_FALSE(expert->isHidden());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(expert).center());
        EXPECT_EQ(settings->currentPage(), SettingsWidget::Expert);
        auto* dashboard = settings->findChild<DebugDashboard*>(QStringLiteral("debugDashboard"));
        EXPECT_TRUE(dashboard && dashboard->isVisible());
        return dashboard;
    }

    static QPushButton* button(DebugDashboard* dashboard, const char* name)
    {
        auto* found = dashboard->findChild<QPushButton*>(QLatin1String(name));
        EXPECT_TRUE(found) << name;
        return found;
    }

    static void click(DebugDashboard* dashboard, const char* name)
    {
        QPushButton* b = button(dashboard, name);
        ASSERT_TRUE(b && b->isVisible() && b->isEnabled()) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }

    // Clicks the button twice: one window of the kind, the same both times.
    template <typename T>
    T* opensOnce(DebugDashboard* dashboard, const char* name)
    {
        click(dashboard, name);
        const QList<T*> first = shownWindows<T>();
        EXPECT_EQ(first.size(), 1) << name;
        if (first.size() != 1)
            return nullptr;
        first.first()->showMinimized();
        click(dashboard, name);
        const QList<T*> second = shownWindows<T>();
        EXPECT_EQ(second, first) << name;
        EXPECT_FALSE(first.first()->isMinimized()) << name;
        EXPECT_FALSE(first.first()->parentWidget()) << name;
        return first.first();
    }

    // The viewer's own title and the signed-in user's display name.
    static QString viewerTitle(const QString& firstName)
    {
        const QString name = KivoUserDao::me(QSqlDatabase::database()).displayName();
        EXPECT_TRUE(name.contains(firstName)) << name.toStdString();
        return DatabaseViewerWidget().windowTitle() + QStringLiteral(" (") + name + QLatin1Char(')');
    }

    void logInAs(const User& user)
    {
        typeAndLogIn(user);
        ASSERT_TRUE(processEventsUntil(
            [&] {
                return application->loginState() == KivoApplication::LoggedIn && application->session()->sip() &&
                       application->session()->sip()->isRegistered() && mainWindow() && mainWindow()->isVisible();
            },
            30000));
        ASSERT_EQ(application->session()->kivoId(), user.kivoId);
    }
};

TEST_F(DebugDashboardInTheProgramTest, EachToolOpensOnceAndGoesWithTheSession)
{
    ASSERT_NO_FATAL_FAILURE(logInAs(alice));
    DebugDashboard* dashboard = openDashboard();
    ASSERT_TRUE(dashboard);
    EXPECT_EQ(dashboard->sessionObjects().webClient, application->session()->webClient());
    EXPECT_EQ(dashboard->sessionObjects().riruDodevar, application->session()->engine());

    // Tools whose windows are still to come are there, disabled.
    for (const char* later :
         {"changeNotificationLogButton", "kivoStorStatusPushButton"}) {
        QPushButton* b = button(dashboard, later);
        ASSERT_TRUE(b);
        EXPECT_TRUE(b->isVisible()) << later;
        EXPECT_FALSE(b->isEnabled()) << later;
    }
    EXPECT_FALSE(dashboard->findChild<QPushButton*>(QStringLiteral("messagingWebservicesTestButton")));

    QPointer<QWidget> webLog = opensOnce<WebLogViewerWidget>(dashboard, "webLogButton");
    QPointer<QWidget> sipLog = opensOnce<SipLogViewerWidget>(dashboard, "sipLogPushButton");
    QPointer<QWidget> spy = opensOnce<SpyWidget>(dashboard, "widgetSpyButton");
    QPointer<QWidget> stress = opensOnce<msgtest::MessagingStressTestWidget>(dashboard, "messagingStressTestButton");
    QPointer<DatabaseViewerWidget> database = opensOnce<DatabaseViewerWidget>(dashboard, "databaseViewerButton");
    ASSERT_TRUE(database);
    EXPECT_EQ(database->windowTitle(), viewerTitle(QStringLiteral("Alice")));
    QPointer<DecryptTextWidget> decrypt = opensOnce<DecryptTextWidget>(dashboard, "decryptTextButton");
    ASSERT_TRUE(decrypt);
    EXPECT_EQ(decrypt->findChild<QPlainTextEdit*>(QStringLiteral("publicKeyTextEdit"))->toPlainText().toStdString(),
              application->session()->crypto()->publicKey());

    // The log opens in the desktop's program, the path as it is, blank and all.
    QList<QUrl> opened;
    dashboard->setFileOpener([&](const QUrl& url) {
        opened << url;
        return true;
    });
    click(dashboard, "appLogPushButton");
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(home.filePath(QStringLiteral("logs/kivo log.txt")))});

    // Marking everything read asks first.
    QSignalSpy marked(application->session()->engine(), &core::connect::RiruDodevar::allMessagesMarkedAsRead);
    auto box = answerMessageBox(QMessageBox::No);
    click(dashboard, "markAllMessagesReadButton");
    EXPECT_TRUE(box->shown);
    EXPECT_EQ(box->title, QStringLiteral("riruDODEVAR"));
    EXPECT_EQ(box->text, QStringLiteral("Are you sure you want to mark all messages as read?"));
    EXPECT_EQ(marked.count(), 0);
    box = answerMessageBox(QMessageBox::Yes);
    click(dashboard, "markAllMessagesReadButton");
    EXPECT_TRUE(box->shown);
    EXPECT_EQ(marked.count(), 1);

    box = answerMessageBox();
    click(dashboard, "fixConversationsWithoutContacts");
    EXPECT_TRUE(box->shown);
    EXPECT_EQ(box->text, QStringLiteral("There are no conversation with missing contacts."));

    // The tools go with the session.
    application->logout(QString());
    ASSERT_TRUE(processEventsUntil([&] { return application->loginState() == KivoApplication::LoggedOut; }, 20000));
    ASSERT_TRUE(processEventsUntil([&] { return !webLog && !sipLog && !spy && !database && !decrypt && !stress; }, 10000));

    // Another user: the dashboard and its tools work on the new session.
    ASSERT_NO_FATAL_FAILURE(logInAs(bob));
    dashboard = openDashboard();
    ASSERT_TRUE(dashboard);
    EXPECT_EQ(dashboard->sessionObjects().webClient, application->session()->webClient());
    EXPECT_EQ(dashboard->sessionObjects().riruDodevar, application->session()->engine());
    decrypt = opensOnce<DecryptTextWidget>(dashboard, "decryptTextButton");
    ASSERT_TRUE(decrypt);
    EXPECT_EQ(decrypt->findChild<QPlainTextEdit*>(QStringLiteral("publicKeyTextEdit"))->toPlainText().toStdString(),
              application->session()->crypto()->publicKey());
    database = opensOnce<DatabaseViewerWidget>(dashboard, "databaseViewerButton");
    ASSERT_TRUE(database);
    EXPECT_EQ(database->windowTitle(), viewerTitle(QStringLiteral("Bob")));
    QSignalSpy bobsMarked(application->session()->engine(), &core::connect::RiruDodevar::allMessagesMarkedAsRead);
    box = answerMessageBox(QMessageBox::Yes);
    click(dashboard, "markAllMessagesReadButton");
    EXPECT_EQ(bobsMarked.count(), 1);
    EXPECT_NO_FATAL_FAILURE(opensOnce<WebLogViewerWidget>(dashboard, "webLogButton"));
}

TEST_F(DebugDashboardInTheProgramTest, TheRepairsAskAndReachTheDatabase)
{
    ASSERT_NO_FATAL_FAILURE(logInAs(alice));
    DebugDashboard* dashboard = openDashboard();
    ASSERT_TRUE(dashboard);
    QSqlDatabase db = QSqlDatabase::database();
    // Three conversations with multiparty chats the table lost; two chats
    // stored without conversations.
    for (int i = 1; i <= 3; ++i) {
        SipContact contact(SipContact::Multiparty);
        contact.kivoId = QStringLiteral("mp-lost-%1").arg(i);
        ASSERT_TRUE(SipContactDao::insert(contact, db));
        Conversation conversation;
        conversation.subject = QStringLiteral("Lost %1").arg(i);
        conversation.contactKivoId = contact.kivoId;
        conversation.contactType = SipContact::Multiparty;
        ASSERT_GT(ConversationDao::insert(conversation, db), 0);
    }
    for (const char* id : {"mp-kept-1", "mp-kept-2"})
        ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral("INSERT INTO multiparty (kivo_id) VALUES ('%1')").arg(QLatin1String(id))));
    const int multiparties = MultiPartyChatDao::count(db);
    ASSERT_GE(multiparties, 2);

    auto box = answerMessageBox();
    click(dashboard, "fixConversationsWithoutContacts");
    EXPECT_TRUE(box->shown);
    EXPECT_EQ(box->text, QStringLiteral("There are 3 conversation with missing contacts."));

    // Deleting the chats names how many go, and keeps them on No.
    box = answerMessageBox(QMessageBox::No);
    click(dashboard, "deleteAllMPsButton");
    EXPECT_TRUE(box->shown);
    EXPECT_EQ(box->title, QStringLiteral("riruDODEVAR"));
    EXPECT_TRUE(box->text.contains(QStringLiteral("all %1 multiparty chats").arg(multiparties)))
        << box->text.toStdString();
    EXPECT_EQ(MultiPartyChatDao::count(db), multiparties);
    box = answerMessageBox(QMessageBox::Yes);
    click(dashboard, "deleteAllMPsButton");
    EXPECT_TRUE(box->shown);
    EXPECT_EQ(MultiPartyChatDao::count(db), 0);
}

TEST_F(DebugDashboardInTheProgramTest, TheCodeDebugPanelAsksTheServiceAndGoesWhenClosed)
{
    ASSERT_NO_FATAL_FAILURE(logInAs(alice));
    DebugDashboard* dashboard = openDashboard();
    ASSERT_TRUE(dashboard);
    click(dashboard, "codeDebugButton");
    QList<CodeDebugWidget*> shown = shownWindows<CodeDebugWidget>();
    ASSERT_EQ(shown.size(), 1);
    QPointer<CodeDebugWidget> panel = shown.first();
    EXPECT_FALSE(panel->parentWidget());
    auto* label = panel->findChild<QLabel*>(QStringLiteral("statsLabel"));
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("Contacts: "))) << label->text().toStdString();
    EXPECT_TRUE(label->text().endsWith(QStringLiteral(", Test: 100"))) << label->text().toStdString();
    click(dashboard, "codeDebugButton");
    EXPECT_EQ(shownWindows<CodeDebugWidget>(), shown);

    for (const auto& [button, operation] :
         {std::pair{"getAllOnCallGroupsButton", "get_all_oncall_groups"},
          std::pair{"getOnCallGroupsUpdatesSince0Button", "get_oncall_updates"}}) {
        const int before = service.requestCount(QLatin1String(operation));
        QTest::mouseClick(panel->findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
        EXPECT_TRUE(processEventsUntil(
            [&, operation = operation] { return service.requestCount(QLatin1String(operation)) > before; }, 10000))
            << operation;
    }

    // Closed, it is gone; the next click makes a new one, which the logout takes.
    panel->close();
    // Deleted later, as a closed window is, at the top of an event loop.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return panel.isNull();
        },
        5000));
    click(dashboard, "codeDebugButton");
    shown = shownWindows<CodeDebugWidget>();
    ASSERT_EQ(shown.size(), 1);
    panel = shown.first();
    application->logout(QString());
    ASSERT_TRUE(processEventsUntil([&] { return application->loginState() == KivoApplication::LoggedOut; }, 20000));
    EXPECT_TRUE(processEventsUntil([&] { return panel.isNull(); }, 10000));
}

// The burst asks the service for one group per request: as many as the
// smallest of contacts, groups and 100, the first groups of the list.
TEST_F(DebugDashboardInTheProgramTest, TheBurstAsksForTheFirstGroupsUpToTheTestSize)
{
    ASSERT_NO_FATAL_FAILURE(logInAs(alice));
    DebugDashboard* dashboard = openDashboard();
    ASSERT_TRUE(dashboard);
    click(dashboard, "codeDebugButton");
    ASSERT_EQ(shownWindows<CodeDebugWidget>().size(), 1);
    QPointer<CodeDebugWidget> panel = shownWindows<CodeDebugWidget>().first();
    QSqlDatabase db = QSqlDatabase::database();
    const QString operation = QStringLiteral("get_oncall_group");

    struct Case
    {
        int contacts;
        int groups;
        int requested;
    };
    int added = 0;
    for (const Case& c : {Case{250, 30, 30}, Case{500, 400, 100}, Case{500, 0, 0}}) {
        while (KivoUserDao::count(db) < c.contacts) {
            KivoUser user;
            user.kivoId = QStringLiteral("u-burst-%1").arg(++added);
            user.firstName = QStringLiteral("Burst %1").arg(added);
            ASSERT_TRUE(KivoUserDao::insert(user, db));
        }
        ASSERT_EQ(KivoUserDao::count(db), c.contacts);
        QVariantList groups;
        QStringList ids;
        for (int i = 0; i < c.groups; ++i) {
            ids << QStringLiteral("oc-%1-%2").arg(c.groups).arg(i, 3, 10, QLatin1Char('0'));
            groups << QVariantMap{{QStringLiteral("kivo_id"), ids.last()}};
        }
        ASSERT_TRUE(OnCallGroupsDao::save(groups, db));
        OnCallGroupsDao::clearCache();
        ASSERT_EQ(OnCallGroupsDao::selectAll(db).size(), c.groups);

        const int before = service.requestCount(operation);
        QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("pushButton")), Qt::LeftButton);
        EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("statsLabel"))->text(),
                  QStringLiteral("Contacts: %1, OnCall groups: %2, Test: %3").arg(c.contacts).arg(c.groups).arg(c.requested));
        ASSERT_TRUE(processEventsUntil([&] { return service.requestCount(operation) >= before + c.requested; }, 30000))
            << service.requestCount(operation) - before;
        // Each request runs in a job of its own, so they may arrive in any order.
        QStringList asked;
        for (const auto& request : service.requests(operation).mid(before))
            asked << request.data.value(QStringLiteral("group_kivo_id")).toString();
        asked.sort();
        EXPECT_EQ(asked, ids.mid(0, c.requested)) << c.groups;
    }
}

TEST_F(DebugDashboardInTheProgramTest, BlockingTheMainThreadLeavesOneWatchdogDump)
{
    ASSERT_NO_FATAL_FAILURE(logInAs(alice));
    // The fixture's program is made as under a debugger, where the watchdog
    // stays off; it is started as the program starts it otherwise.
    UiThreadMonitor* watchdog = application->uiThreadMonitor();
    ASSERT_TRUE(watchdog);
    // With the program's 4 s the 5 s block is caught only when a tick falls
    // in its last second (a ping may wait up to 0.7 s before it is sent, and
    // ticks come every 0.5 s); 2 s leaves no doubt that it is caught once.
    watchdog->setBlockTimeout(2000);
    watchdog->start(QThread::InheritPriority);
    ASSERT_TRUE(processEventsUntil([&] { return watchdog->isRunning(); }, 5000));
    DebugDashboard* dashboard = openDashboard();
    ASSERT_TRUE(dashboard);
    auto& log = kivo::test::LogCapture::instance();
    log.clear();
    click(dashboard, "blockMainThreadButton");
    EXPECT_TRUE(processEventsUntil([&] { return log.contains(QStringLiteral("Restored")); }, 10000));
    int dumps = 0;
    for (const kivo::test::CapturedLine& line : log.lines())
        dumps += line.text.contains(QLatin1String("Starting main thread stack dump")) ? 1 : 0;
    EXPECT_EQ(dumps, 1);
}

} // namespace
