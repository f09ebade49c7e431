// The debug dashboard on the settings window's Expert page of the signed-in
// program: each tool opens once and comes up again, the repairs ask first,
// and after a logout and another user's login every tool works on the new
// session. The developer panels drive the session's SIP layer against the
// Kamailio and its downloads against the test service.

#include "ProgramRoads.h"

#include "ArchiveServerPeer.h"
#include "KeyForms.h"
#include "KamailioHarness.h"
#include "ProgramWindows.h"
#include "LogCapture.h"
#include "TestKeys.h"
#include "LogViewFiles.h"
#include "ViewerTesting.h"

#include "core/connect/RiruDodevar.h"
#include "dao/ConversationDao.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "dao/MultiPartyChatDao.h"
#include "dao/OnCallGroupsDao.h"
#include "dao/SipContactDao.h"
#include "debug/UiThreadMonitor.h"
#include "debug/cnlog/ChangeNotificationTableModel.h"
#include "debug/cnlog/ChangeNotificationViewerWidget.h"
#include "debug/dashboard/CodeDebugWidget.h"
#include "debug/dashboard/DebugDashboard.h"
#include "debug/dashboard/KivoStorStatusQueryWidget.h"
#include "debug/dashboard/MessagingStressTestWidget.h"
#include "debug/dbview/DatabaseViewerWidget.h"
#include "debug/devtools/DecryptTextWidget.h"
#include "debug/devtools/SpyWidget.h"
#include "debug/json/DebugMessageTabWidget.h"
#include "debug/siplog/SipDebugWidget.h"
#include "debug/siplog/SipLogViewerWidget.h"
#include "debug/webtest/MessageWebservicesTestWidget.h"
#include "debug/weblog/WebLogDatabaseTableModel.h"
#include "debug/weblog/WebLogViewerWidget.h"
#include "sip/SipMessage.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "session/ChangeNotificationReceiver.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/roster/RosterWidget.h"
#include "ui/settings/SettingsWidget.h"
#include "webclient/WebClient.h"

#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSpinBox>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTableView>
#include <QUrl>

namespace {

using kivo::test::answerMessageBox;
using kivo::test::ArchiveServerPeer;
using kivo::test::Fault;
using kivo::test::KamailioHarness;
using kivo::test::processEventsUntil;

// Opens the debug tools from the settings window of a signed-in program and drives them against a
// real Kamailio and the test service. Tests log in, open the dashboard through the main menu and
// click its buttons by object name; this function then finds the resulting top-level windows by
// type. Counts and line numbers are taken before an action and compared afterwards, because the
// login has already left traces. Windows are held in QPointers where the test has to see them
// deleted, at closing or at logout.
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
        // The flag sits on the one kx::Session of the process, so it outlasts the fixture's
        // program. TearDown switches it off again, or later tests would run in tester mode.
        kx::Session::instance()->setIsTesterMode(true);
        // The blank in the file name is deliberate: the log test compares the opened URL with this
        // path.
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
        // The helper returns a pointer, and ASSERT macros work only in functions returning void.
        // Each failure is therefore recorded with EXPECT and followed by an early return of
        // nullptr, which the tests assert on.
        if (!window)
            return nullptr;
        EXPECT_TRUE(kivo::test::chooseFromMainMenu(roster(), QStringLiteral("Settings")));
        SettingsWidget* settings = window->settingsWidget();
        EXPECT_TRUE(settings && settings->isVisible());
        if (!settings)
            return nullptr;
        auto* list = settings->findChild<QListWidget*>(QStringLiteral("categoryListWidget"));
        // The page's enum value serves as its row in the category list, so the two orders must
        // agree. The check of currentPage() after the click would show a mismatch.
        QListWidgetItem* expert = list->item(SettingsWidget::Expert);
        EXPECT_FALSE(expert->isHidden());
        // The click goes to the viewport because an item view receives its mouse events there, and
        // visualItemRect() is given in the viewport's coordinates.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(expert).center());
        EXPECT_EQ(settings->currentPage(), SettingsWidget::Expert);
        auto* dashboard = settings->findChild<DebugDashboard*>(QStringLiteral("debugDashboard"));
        EXPECT_TRUE(dashboard && dashboard->isVisible());
        return dashboard;
    }

    static QPushButton* button(DebugDashboard* dashboard, const char* name)
    {
        // A missing button is recorded with its name and comes back as nullptr; click() tests for
        // that before it uses the pointer.
        auto* found = dashboard->findChild<QPushButton*>(QLatin1String(name));
        EXPECT_TRUE(found) << name;
        return found;
    }

    static void click(DebugDashboard* dashboard, const char* name)
    {
        QPushButton* b = button(dashboard, name);
        // A fatal failure leaves only this function. The caller goes on unless the call is wrapped
        // in ASSERT_NO_FATAL_FAILURE, so most checks after a click look at the window itself.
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
        // Stops before first() is called on an empty list, which Qt does not allow. Callers that
        // need the window assert on the result.
        if (first.size() != 1)
            return nullptr;
        // A minimised window still counts as visible in Qt, so shownWindows() goes on finding it.
        // The second click must bring the same window up again, not merely leave it in the list.
        first.first()->showMinimized();
        click(dashboard, name);
        const QList<T*> second = shownWindows<T>();
        EXPECT_EQ(second, first) << name;
        EXPECT_FALSE(first.first()->isMinimized()) << name;
        // Without a parent the tool is a window in its own right, so the settings window does not
        // own it and the end of the session has to take it away.
        EXPECT_FALSE(first.first()->parentWidget()) << name;
        return first.first();
    }

    // The Kamailio's lines about the signed-in user from `from` on.
    QStringList sipLinesOfUser(int from) const
    {
        // Callers take lines().size() before they act and pass it as `from`, so mid() leaves only
        // what their action caused. A registration line of this user with expires 0 becomes
        // "REGISTER expires=0", a logout line becomes "LOGOUT", and lines about other users are
        // dropped. The order of the log is kept.
        QStringList found;
        for (const QString& line : kamailio->lines().mid(from)) {
            const bool logout = line.startsWith(QLatin1String("KIVO LOGOUT "));
            const bool registration = line.startsWith(QLatin1String("KIVO REGISTERED "));
            if ((logout || registration) &&
                KamailioHarness::field(line, QStringLiteral("user")) == application->session()->kivoId())
                found << (logout ? QStringLiteral("LOGOUT")
                                 : QStringLiteral("REGISTER expires=") +
                                       KamailioHarness::field(line, QStringLiteral("expires")));
        }
        return found;
    }

    // Clicks the panel's button and waits for the registration to become `registered`.
    template <typename Panel>
    void registerBy(Panel* panel, const char* name, bool registered)
    {
        // The word `template` is needed because the type of panel depends on Panel; without it the
        // compiler would read the angle bracket as a comparison.
        auto* b = panel->template findChild<QPushButton*>(QLatin1String(name));
        ASSERT_TRUE(b && b->isEnabled()) << name;
        QTest::mouseClick(b, Qt::LeftButton);
        // The click only starts the exchange. Waiting for the state here lets the caller read the
        // Kamailio's lines after the registration has changed.
        ASSERT_TRUE(processEventsUntil(
            [&] { return application->session()->sip()->isRegistered() == registered; }, 15000))
            << name;
    }

    // The viewer's own title and the signed-in user's display name.
    static QString viewerTitle(const QString& firstName)
    {
        // Reads the signed-in user's row over the default connection, so it works only during a
        // session. The check on the first name keeps an empty or foreign row from yielding a title
        // that happens to match.
        const QString name = KivoUserDao::me(QSqlDatabase::database()).displayName();
        EXPECT_TRUE(name.contains(firstName)) << name.toStdString();
        // A viewer is built without being shown, only to read its title, and is destroyed at the
        // end of the statement. It is therefore never among the windows that shownWindows() finds.
        return DatabaseViewerWidget().windowTitle() + QStringLiteral(" (") + name + QLatin1Char(')');
    }

    void logInAs(const User& user)
    {
        typeAndLogIn(user);
        // Four things arrive at different times: the login state, the SIP layer, its registration
        // and the visible window. The order of the conditions matters, as sip() and mainWindow()
        // are tested for null before they are used.
        ASSERT_TRUE(processEventsUntil(
            [&] {
                return application->loginState() == KivoApplication::LoggedIn && application->session()->sip() &&
                       application->session()->sip()->isRegistered() && mainWindow() && mainWindow()->isVisible();
            },
            30000));
        // Tells the second login of a test from the first: the session must belong to the user
        // just typed in.
        ASSERT_EQ(application->session()->kivoId(), user.kivoId);
    }
};

// Runs through a whole life of the tools: opened twice each, used, taken away by the logout, then
// opened again for another user. The second half repeats the checks on session objects, because a
// dashboard still holding Alice's would pass every check of the first half.
TEST_F(DebugDashboardInTheProgramTest, EachToolOpensOnceAndGoesWithTheSession)
{
    ASSERT_NO_FATAL_FAILURE(logInAs(alice));
    DebugDashboard* dashboard = openDashboard();
    ASSERT_TRUE(dashboard);
    // The dashboard hands these objects to its tools, so they have to be the very ones of the
    // running session.
    EXPECT_EQ(dashboard->sessionObjects().webClient, application->session()->webClient());
    EXPECT_EQ(dashboard->sessionObjects().riruDodevar, application->session()->engine());
    EXPECT_EQ(dashboard->sessionObjects().sip, application->session()->sip());

    // Every tool is built: no button is left disabled.
    for (QPushButton* b : dashboard->findChildren<QPushButton*>())
        EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();

    // QPointers turn null when the widget is destroyed, which is how the wait after the logout
    // sees that the tools are gone.
    QPointer<QWidget> webLog = opensOnce<WebLogViewerWidget>(dashboard, "webLogButton");
    QPointer<QWidget> sipLog = opensOnce<SipLogViewerWidget>(dashboard, "sipLogPushButton");
    QPointer<QWidget> cnLog = opensOnce<ChangeNotificationViewerWidget>(dashboard, "changeNotificationLogButton");
    QPointer<QWidget> spy = opensOnce<SpyWidget>(dashboard, "widgetSpyButton");
    QPointer<QWidget> stress = opensOnce<msgtest::MessagingStressTestWidget>(dashboard, "messagingStressTestButton");
    QPointer<DatabaseViewerWidget> database = opensOnce<DatabaseViewerWidget>(dashboard, "databaseViewerButton");
    ASSERT_TRUE(database);
    EXPECT_EQ(database->windowTitle(), viewerTitle(QStringLiteral("Alice")));
    QPointer<DecryptTextWidget> decrypt = opensOnce<DecryptTextWidget>(dashboard, "decryptTextButton");
    ASSERT_TRUE(decrypt);
    // The tool opens with the session's public key already filled in. The same comparison after
    // Bob's login shows that the key was read afresh.
    EXPECT_EQ(decrypt->findChild<QPlainTextEdit*>(QStringLiteral("publicKeyTextEdit"))->toPlainText().toStdString(),
              application->session()->crypto()->publicKey());

    // The log opens in the desktop's program, the path as it is, blank and all.
    QList<QUrl> opened;
    // The replacement notes the URL and reports success, so no program of the desktop is started.
    dashboard->setFileOpener([&](const QUrl& url) {
        opened << url;
        return true;
    });
    click(dashboard, "appLogPushButton");
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(home.filePath(QStringLiteral("logs/kivo log.txt")))});

    // Marking everything read asks first.
    QSignalSpy marked(application->session()->engine(), &core::connect::RiruDodevar::allMessagesMarkedAsRead);
    // The answer has to be arranged before the click: box->shown is expected directly after it,
    // with no wait in between.
    auto box = answerMessageBox(QMessageBox::No);
    click(dashboard, "markAllMessagesReadButton");
    EXPECT_TRUE(box->shown);
    EXPECT_EQ(box->title, QStringLiteral("riruDODEVAR"));
    EXPECT_EQ(box->text, QStringLiteral("Are you sure you want to mark all messages as read?"));
    // The spy stays at 0 after No and reaches 1 after Yes, so the engine is asked only once the
    // user has agreed.
    EXPECT_EQ(marked.count(), 0);
    box = answerMessageBox(QMessageBox::Yes);
    click(dashboard, "markAllMessagesReadButton");
    EXPECT_TRUE(box->shown);
    EXPECT_EQ(marked.count(), 1);

    // In this database no conversation lacks its contact yet. The test of the repairs makes three
    // such conversations and expects the other text.
    box = answerMessageBox();
    click(dashboard, "fixConversationsWithoutContacts");
    EXPECT_TRUE(box->shown);
    EXPECT_EQ(box->text, QStringLiteral("There are no conversation with missing contacts."));

    // The tools go with the session.
    application->logout(QString());
    ASSERT_TRUE(processEventsUntil([&] { return application->loginState() == KivoApplication::LoggedOut; }, 20000));
    // Waited for separately, since the logged-out state may be reached before the last window has
    // been deleted.
    ASSERT_TRUE(processEventsUntil([&] { return !webLog && !sipLog && !cnLog && !spy && !database && !decrypt && !stress; }, 10000));

    // Another user: the dashboard and its tools work on the new session.
    ASSERT_NO_FATAL_FAILURE(logInAs(bob));
    // Fetched again, because the earlier pointer belongs to the window of Alice's session.
    dashboard = openDashboard();
    ASSERT_TRUE(dashboard);
    auto* bobsLog = opensOnce<ChangeNotificationViewerWidget>(dashboard, "changeNotificationLogButton");
    ASSERT_TRUE(bobsLog);
    // The log must listen to the new session's receiver; one left on the old receiver would never
    // show Bob's notifications.
    EXPECT_EQ(bobsLog->model()->receiver(), application->session()->changeNotificationReceiver());
    EXPECT_EQ(dashboard->sessionObjects().webClient, application->session()->webClient());
    EXPECT_EQ(dashboard->sessionObjects().riruDodevar, application->session()->engine());
    decrypt = opensOnce<DecryptTextWidget>(dashboard, "decryptTextButton");
    ASSERT_TRUE(decrypt);
    EXPECT_EQ(decrypt->findChild<QPlainTextEdit*>(QStringLiteral("publicKeyTextEdit"))->toPlainText().toStdString(),
              application->session()->crypto()->publicKey());
    database = opensOnce<DatabaseViewerWidget>(dashboard, "databaseViewerButton");
    ASSERT_TRUE(database);
    EXPECT_EQ(database->windowTitle(), viewerTitle(QStringLiteral("Bob")));
    // A new spy is needed, as the first one is connected to the engine of the session that ended.
    QSignalSpy bobsMarked(application->session()->engine(), &core::connect::RiruDodevar::allMessagesMarkedAsRead);
    box = answerMessageBox(QMessageBox::Yes);
    click(dashboard, "markAllMessagesReadButton");
    EXPECT_EQ(bobsMarked.count(), 1);
    EXPECT_NO_FATAL_FAILURE(opensOnce<WebLogViewerWidget>(dashboard, "webLogButton"));
}

// The service's notifier sends through Kamailio; the viewer opened from the
// dashboard shows each notification as the session stores it.
TEST_F(DebugDashboardInTheProgramTest, TheChangeNotificationLogShowsNotificationsAsTheyArrive)
{
    ASSERT_NO_FATAL_FAILURE(logInAs(alice));
    // Tester mode records them.
    EXPECT_TRUE(ChangeNotificationTableModel::isDatabaseLoggingEnabled());
    DebugDashboard* dashboard = openDashboard();
    ASSERT_TRUE(dashboard);
    auto* viewer = opensOnce<ChangeNotificationViewerWidget>(dashboard, "changeNotificationLogButton");
    ASSERT_TRUE(viewer);
    const QString name = KivoUserDao::me(QSqlDatabase::database()).displayName();
    EXPECT_TRUE(name.contains(QStringLiteral("Alice"))) << name.toStdString();
    EXPECT_EQ(viewer->windowTitle(), QStringLiteral("Change Notification Log (%1)").arg(name));
    ChangeNotificationTableModel* model = viewer->model();
    EXPECT_EQ(model->receiver(), application->session()->changeNotificationReceiver());
    auto* rows = viewer->findChild<QLabel*>(QStringLiteral("sessionRowCountLabel"));
    auto* table = viewer->findChild<QTableView*>(QStringLiteral("tableView"));
    // Every later count is relative to this one, so notifications logged before the viewer opened
    // do not disturb the test.
    const int before = model->rowCount();

    const QByteArray bobsId = bob.kivoId.toLatin1();
    const QByteArray alicesId = alice.kivoId.toLatin1();
    fromService(kivo::testservice::ServiceSip::changeNotification(
        "presence", R"({"kivo_id":")" + bobsId + R"(","presence":"away"})"));
    // Each notification is awaited before the next is sent. That settles their order, on which the
    // checks of rows 0 and 1 below depend.
    ASSERT_TRUE(processEventsUntil([&] { return model->rowCount() == before + 1; }, 10000));
    EXPECT_EQ(rows->text(), QStringLiteral("%1 rows").arg(before + 1));
    fromService(kivo::testservice::ServiceSip::changeNotification(
        "user", R"({"kivo_id":")" + alicesId + R"(","status":"active"})"));
    ASSERT_TRUE(processEventsUntil([&] { return model->rowCount() == before + 2; }, 10000));
    EXPECT_EQ(rows->text(), QStringLiteral("%1 rows").arg(before + 2));
    // Newest first.
    const auto cell = [&](int row, int column) { return model->index(row, column).data().toString(); };
    EXPECT_EQ(cell(0, ChangeNotificationTableModel::SubjectColumn), QStringLiteral("user"));
    EXPECT_EQ(cell(0, ChangeNotificationTableModel::KivoIdColumn), alice.kivoId);
    EXPECT_EQ(cell(1, ChangeNotificationTableModel::SubjectColumn), QStringLiteral("presence"));
    EXPECT_EQ(cell(1, ChangeNotificationTableModel::KivoIdColumn), bob.kivoId);

    // The own id from the list filters on the id alone.
    auto* kivoIds = viewer->findChild<QComboBox*>(QStringLiteral("kivoIdComboBox"));
    // The entry carries the suffix " (Me)" while the filter must hold the bare id. If the entry
    // were missing, findText() would give -1, nothing would be selected and the check of the
    // filter would fail.
    kivoIds->setCurrentIndex(kivoIds->findText(alice.kivoId + QStringLiteral(" (Me)")));
    EXPECT_EQ(model->kivoIdFilter(), alice.kivoId);
    // Without a row the loop below would check nothing, and there would be no row 0 to select.
    ASSERT_GE(model->rowCount(), 1);
    for (int row = 0; row < model->rowCount(); ++row)
        EXPECT_EQ(cell(row, ChangeNotificationTableModel::KivoIdColumn), alice.kivoId) << row;

    // The chosen notification's JSON in the tabs.
    table->selectRow(0);
    // Taken from row 0, the row just selected, so the label has to name that notification and not
    // simply the latest one.
    const int id = cell(0, ChangeNotificationTableModel::IdColumn).toInt();
    EXPECT_EQ(viewer->findChild<QLabel*>(QStringLiteral("idLabel"))->text(), QStringLiteral("CN #%1 JSON:").arg(id));
    auto* tabs = viewer->findChild<DebugMessageTabWidget*>(QStringLiteral("jsonTabWidget"));
    tabs->setCurrentWidget(tabs->findChild<QWidget*>(QStringLiteral("jsonTab")));
    // The notification was sent without a blank after the colon. Finding one here shows that the
    // tab holds the formatted text and not the raw message.
    EXPECT_TRUE(tabs->findChild<QPlainTextEdit*>(QStringLiteral("jsonTextEdit"))
                    ->toPlainText()
                    .contains(QStringLiteral("\"status\": \"active\"")));

    // Another subject while the filter holds: counted only when it matches.
    const int filtered = model->rowCount();
    // The subject differs from the row above, but the kivo_id is Alice's, so the filter lets it
    // through and the count grows by one.
    fromService(kivo::testservice::ServiceSip::changeNotification(
        "presence", R"({"kivo_id":")" + alicesId + R"(","presence":"online"})"));
    ASSERT_TRUE(processEventsUntil([&] { return model->rowCount() == filtered + 1; }, 10000));
    EXPECT_EQ(rows->text(), QStringLiteral("%1 rows").arg(filtered + 1));
    QTest::mouseClick(viewer->findChild<QPushButton*>(QStringLiteral("resetFilterButton")), Qt::LeftButton);
    // Three were sent in all. With the filter gone Bob's presence is counted again, which makes
    // before + 3.
    EXPECT_EQ(model->rowCount(), before + 3);
}

// Builds both kinds of damaged data straight in the database and then uses the dashboard's buttons
// on it. The repair of conversations reports a count, while the deletion asks first, so it is
// tried with No before Yes.
TEST_F(DebugDashboardInTheProgramTest, TheRepairsAskAndReachTheDatabase)
{
    ASSERT_NO_FATAL_FAILURE(logInAs(alice));
    DebugDashboard* dashboard = openDashboard();
    ASSERT_TRUE(dashboard);
    QSqlDatabase db = QSqlDatabase::database();
    // Three conversations with multiparty chats the table lost; two chats
    // stored without conversations.
    for (int i = 1; i <= 3; ++i) {
        // The contact and the conversation are stored, but no row goes into the multiparty table.
        // That gap is what the repair counts, so three rounds lead to "There are 3 conversation".
        SipContact contact(SipContact::Multiparty);
        contact.kivoId = QStringLiteral("mp-lost-%1").arg(i);
        ASSERT_TRUE(SipContactDao::insert(contact, db));
        Conversation conversation;
        conversation.subject = QStringLiteral("Lost %1").arg(i);
        conversation.contactKivoId = contact.kivoId;
        conversation.contactType = SipContact::Multiparty;
        ASSERT_GT(ConversationDao::insert(conversation, db), 0);
    }
    // The reverse case: rows in the multiparty table alone, with no conversation. They give the
    // deletion below something to remove.
    for (const char* id : {"mp-kept-1", "mp-kept-2"})
        ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral("INSERT INTO multiparty (kivo_id) VALUES ('%1')").arg(QLatin1String(id))));
    // Read from the table and not assumed to be 2, because the question must name the real number
    // and the session may have chats of its own.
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
    // No must leave the count exactly as it was; only the Yes below may bring it to 0.
    EXPECT_EQ(MultiPartyChatDao::count(db), multiparties);
    box = answerMessageBox(QMessageBox::Yes);
    click(dashboard, "deleteAllMPsButton");
    EXPECT_TRUE(box->shown);
    EXPECT_EQ(MultiPartyChatDao::count(db), 0);
}

// Follows the panel through two lives: the first ends with close(), the second with the logout. In
// between, two of its buttons are tried against the service's request counts.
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
    // Before any burst the label ends with the upper limit of 100. After a burst it shows the
    // number really used, such as 30 in the test of the burst below.
    EXPECT_TRUE(label->text().endsWith(QStringLiteral(", Test: 100"))) << label->text().toStdString();
    click(dashboard, "codeDebugButton");
    // Compares the lists of pointers, so a second panel and a replaced one would both be noticed.
    EXPECT_EQ(shownWindows<CodeDebugWidget>(), shown);

    for (const auto& [button, operation] :
         {std::pair{"getAllOnCallGroupsButton", "get_all_oncall_groups"},
          std::pair{"getOnCallGroupsUpdatesSince0Button", "get_oncall_updates"}}) {
        const int before = service.requestCount(QLatin1String(operation));
        QTest::mouseClick(panel->findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
        // The binding is copied into the lambda by name because C++17 does not allow a structured
        // binding to be captured directly.
        EXPECT_TRUE(processEventsUntil(
            [&, operation = operation] { return service.requestCount(QLatin1String(operation)) > before; }, 10000))
            << operation;
    }

    // Closed, it is gone; the next click makes a new one, which the logout takes.
    panel->close();
    // Deleted later, as a closed window is, at the top of an event loop.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            // A deferred deletion waits for control to return to an event loop, which does not
            // happen inside a test body. The pending deletions are therefore sent by hand on each
            // round of the wait.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return panel.isNull();
        },
        5000));
    click(dashboard, "codeDebugButton");
    // Read again, since the old list still holds the address of the deleted panel.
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
        // The number of users the table must hold in total, not the number to add.
        int contacts;
        int groups;
        // The smallest of contacts, groups and 100: 250 and 30 give 30, 500 and 400 give 100, 500
        // and 0 give 0.
        int requested;
    };
    // Runs on through all cases, so no user id is used twice.
    int added = 0;
    // The contacts must never fall from one case to the next, because users are only added. The
    // groups may, as each case saves a whole new list.
    for (const Case& c : {Case{250, 30, 30}, Case{500, 400, 100}, Case{500, 0, 0}}) {
        while (KivoUserDao::count(db) < c.contacts) {
            KivoUser user;
            user.kivoId = QStringLiteral("u-burst-%1").arg(++added);
            user.firstName = QStringLiteral("Burst %1").arg(added);
            ASSERT_TRUE(KivoUserDao::insert(user, db));
        }
        // Also fails when the table held more users than the case wants before the loop began,
        // which the loop itself would pass over.
        ASSERT_EQ(KivoUserDao::count(db), c.contacts);
        QVariantList groups;
        QStringList ids;
        for (int i = 0; i < c.groups; ++i) {
            // Padded to three digits, so that sorting as text gives the order of the numbers:
            // group 7 of 400 becomes oc-400-007 and comes before oc-400-010. The sorted comparison
            // below relies on it. The group count in the id keeps the cases apart.
            ids << QStringLiteral("oc-%1-%2").arg(c.groups).arg(i, 3, 10, QLatin1Char('0'));
            groups << QVariantMap{{QStringLiteral("kivo_id"), ids.last()}};
        }
        ASSERT_TRUE(OnCallGroupsDao::save(groups, db));
        // The cached groups are dropped so that the next read sees the saved list. In the last
        // case the 400 groups of the case before must be gone and none be left.
        OnCallGroupsDao::clearCache();
        ASSERT_EQ(OnCallGroupsDao::selectAll(db).size(), c.groups);

        const int before = service.requestCount(operation);
        QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("pushButton")), Qt::LeftButton);
        // Checked right after the click: the label shows the new figures before the answers
        // arrive.
        EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("statsLabel"))->text(),
                  QStringLiteral("Contacts: %1, OnCall groups: %2, Test: %3").arg(c.contacts).arg(c.groups).arg(c.requested));
        ASSERT_TRUE(processEventsUntil([&] { return service.requestCount(operation) >= before + c.requested; }, 30000))
            << service.requestCount(operation) - before;
        // Each request runs in a job of its own, so they may arrive in any order.
        QStringList asked;
        // mid(before) skips the requests of the earlier cases, leaving those this click caused.
        for (const auto& request : service.requests(operation).mid(before))
            asked << request.data.value(QStringLiteral("group_kivo_id")).toString();
        asked.sort();
        // Both the choice and the number are checked: with 400 groups these must be oc-400-000 to
        // oc-400-099, each asked for once.
        EXPECT_EQ(asked, ids.mid(0, c.requested)) << c.groups;
    }
}

// Starts the watchdog with a shorter limit, blocks the main thread through the dashboard and
// counts the dumps in the captured log. One block has to give one dump, however long it goes on
// after the limit.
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
    // The block must not begin before the watchdog's thread runs, or part of it could pass unseen.
    ASSERT_TRUE(processEventsUntil([&] { return watchdog->isRunning(); }, 5000));
    DebugDashboard* dashboard = openDashboard();
    ASSERT_TRUE(dashboard);
    auto& log = kivo::test::LogCapture::instance();
    // Only lines written from here on may count; an earlier dump or "Restored" would spoil both
    // checks.
    log.clear();
    click(dashboard, "blockMainThreadButton");
    // This line marks the end of the block. The dumps are counted only after it, when no further
    // one can come from the same block.
    EXPECT_TRUE(processEventsUntil([&] { return log.contains(QStringLiteral("Restored")); }, 10000));
    int dumps = 0;
    for (const kivo::test::CapturedLine& line : log.lines())
        dumps += line.text.contains(QLatin1String("Starting main thread stack dump")) ? 1 : 0;
    EXPECT_EQ(dumps, 1);
}

// Alice's three groups share one archive server; Bob's group has none.
class KivoStorStatusInTheProgramTest : public DebugDashboardInTheProgramTest
{
protected:
    static constexpr char ArchiveId[] = "kivostor";
    static constexpr char ArchivePassword[] = "Archive-pw-5";

    void adjustPeers(kivo::test::MessagingPeers::Options* options) override
    {
        kivo::test::TestUser archive = kivo::test::MessagingPeers::person(
            QLatin1String(ArchiveId), QStringLiteral("Archive"), QLatin1String(ArchivePassword));
        // Both halves come from one key pair, and startArchive() gives the peer the same PEM. What
        // the program encrypts with the public key can therefore be read by the archive server.
        archive.publicKey = QString::fromStdString(kivo::test::publicKeySpki(kivo::test::Rsa4096Pem));
        // The service holds the private key encrypted with the user's own password, as it does
        // here for the archive's account.
        archive.privateKey = kivo::test::ServiceState::encryptPrivateKey(
            QString::fromLatin1(kivo::test::Rsa4096Pem), archive.password);
        options->service.state.addUser(archive);
        // One map is shared by the three groups below, so all of them name the same server and the
        // panel shows three rows for it.
        const QVariantMap served{
            {QStringLiteral("kivo_id"), QLatin1String(ArchiveId)},
            {QStringLiteral("sip_uri"), QStringLiteral("sip:%1@example.test").arg(QLatin1String(ArchiveId))}};
        for (const auto& [id, name] : {std::pair{"g1", "Cardiology"}, std::pair{"g2", "Radiology"},
                                       std::pair{"g3", "Oncology"}}) {
            // The third field is the id in capitals, so g1 becomes G1.
            kivo::test::TestGroup group{QLatin1String(id), QLatin1String(name), QString::fromLatin1(id).toUpper()};
            group.kivoStorInfo = served;
            options->service.state.addGroup(group);
        }
        // Left without kivoStorInfo, which gives Bob's panel no server to list.
        options->service.state.addGroup({QStringLiteral("g4"), QStringLiteral("Pharmacy"), QStringLiteral("PHA")});
        // Puts a new list in place of the groups Alice had, so that her panel has exactly three
        // rows.
        options->service.state.userById(alice.kivoId)->groups =
            QStringList{QStringLiteral("g1"), QStringLiteral("g2"), QStringLiteral("g3")};
        options->service.state.userById(bob.kivoId)->groups = QStringList{QStringLiteral("g4")};
    }

    void TearDown() override
    {
        // The peer talks through the fixture's Kamailio, so it is stopped before the base class
        // takes its own parts down. The pointer is null when a test failed before startArchive().
        if (archive)
            archive->stop();
        DebugDashboardInTheProgramTest::TearDown();
    }

    void startArchive()
    {
        // The SIP password is derived from the same ArchivePassword the account was made with in
        // adjustPeers(). If the two differed, the peer could not register.
        const ArchiveServerPeer::Options options = ArchiveServerPeer::Options::through(
            *kamailio, ArchiveId, kivo::test::MessagingPeers::sipPassword(QLatin1String(ArchivePassword)).toLatin1());
        archive = std::make_unique<ArchiveServerPeer>(options, QString::fromLatin1(kivo::test::Rsa4096Pem));
        QString error;
        ASSERT_TRUE(archive->start(&error)) << "the archive server does not register: " << error.toStdString();
    }

    // Read from the session at each call, so it is valid only while somebody is signed in.
    QString alicesKey() const { return QString::fromStdString(application->session()->crypto()->publicKey()); }

    static QStringList column(KivoStorStatusQueryWidget* panel, int column)
    {
        QStringList texts;
        auto* table = panel->findChild<QTableWidget*>(QStringLiteral("tableWidget"));
        // Each row must have an item in the asked column, since item() returns null for an empty
        // cell.
        for (int row = 0; row < table->rowCount(); ++row)
            texts << table->item(row, column)->text();
        return texts;
    }
    // All three rows belong to one server, so a single reply or error has to show in each of them.
    static QStringList thrice(const QString& text) { return QStringList{text, text, text}; }
    static QPushButton* queryButton(KivoStorStatusQueryWidget* panel)
    {
        return panel->findChild<QPushButton*>(QStringLiteral("queryStatusPushButton"));
    }
    static bool idle(KivoStorStatusQueryWidget* panel)
    {
        // Three signs must agree: the query's own flag, the button's text and the progress bar.
        // isHidden() asks about the bar itself, whereas isVisible() would also be false when only
        // the window around it is hidden.
        return !panel->isQuerying() && queryButton(panel)->text() == QLatin1String("Query status") &&
               panel->findChild<QProgressBar*>(QStringLiteral("progressBar"))->isHidden();
    }
    // Presses "Query status"; the query is running then.
    static void query(KivoStorStatusQueryWidget* panel)
    {
        // A press during a running query would cancel it, as the button then reads "Cancel". The
        // check keeps a step from doing that by mistake.
        ASSERT_TRUE(idle(panel));
        QTest::mouseClick(queryButton(panel), Qt::LeftButton);
    }

    // Null until startArchive() is called.
    std::unique_ptr<ArchiveServerPeer> archive;
};

// Takes one panel through every outcome of a query in turn: healthy, failing, unusable, refused,
// silent, cancelled and answered late. Each step starts from the rows the last one left, so it
// always waits for a text that differs from the one before. At the end Bob logs in to show the
// panel with no server at all.
TEST_F(KivoStorStatusInTheProgramTest, TheArchiveServerAnswersTheStatusQuery)
{
    ASSERT_NO_FATAL_FAILURE(startArchive());
    ASSERT_NO_FATAL_FAILURE(logInAs(alice));
    // The user configuration names the archive server of her groups.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            const QSqlDatabase db = QSqlDatabase::database();
            const QSet<KivoUser> servers = KivoUserDao::kivoStorsForUser(alice.kivoId, db);
            // The size is tested first, because begin() of an empty set must not be dereferenced.
            // Both the server and its three groups have to be stored before the panel opens, as
            // its rows are read from them.
            return servers.size() == 1 && KivoGroupDao::groupsForKivoStor(*servers.begin(), db).size() == 3;
        },
        10000));
    DebugDashboard* dashboard = openDashboard();
    ASSERT_TRUE(dashboard);
    click(dashboard, "kivoStorStatusPushButton");
    QList<KivoStorStatusQueryWidget*> shown = shownWindows<KivoStorStatusQueryWidget>();
    ASSERT_EQ(shown.size(), 1);
    QPointer<KivoStorStatusQueryWidget> panel = shown.first();
    EXPECT_FALSE(panel->parentWidget());
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("kivoStor Status"));
    // Opened over the window that asked for it, its status column as wide
    // as the longest result.
    const QRect asker = dashboard->window()->frameGeometry();
    // The distance is the sum of the horizontal and the vertical offset, so the two centres may
    // differ by 4 pixels in all.
    EXPECT_LE((panel->frameGeometry().center() - asker.center()).manhattanLength(), 4)
        << "panel at " << panel->x() << "," << panel->y();
    {
        const QFontMetrics metrics(panel->findChild<QTableWidget*>(QStringLiteral("tableWidget"))->font());
        EXPECT_GT(panel->findChild<QTableWidget*>(QStringLiteral("tableWidget"))
                      ->columnWidth(KivoStorStatusQueryWidget::StatusColumn),
                  metrics.horizontalAdvance(QStringLiteral("No answer within 60 seconds")));
    }
    click(dashboard, "kivoStorStatusPushButton");
    EXPECT_EQ(shownWindows<KivoStorStatusQueryWidget>(), shown);

    // One row for each group the server serves.
    QStringList groups = column(panel, KivoStorStatusQueryWidget::GroupColumn);
    // Sorted because the test makes no demand on the order of the rows.
    groups.sort();
    EXPECT_EQ(groups, (QStringList{QStringLiteral("Cardiology"), QStringLiteral("Oncology"), QStringLiteral("Radiology")}));
    EXPECT_EQ(column(panel, KivoStorStatusQueryWidget::KivoStorIdColumn), thrice(QLatin1String(ArchiveId)));
    EXPECT_EQ(column(panel, KivoStorStatusQueryWidget::StatusColumn), thrice(QStringLiteral("Not yet queried")));
    EXPECT_TRUE(queryButton(panel)->isEnabled());
    EXPECT_TRUE(idle(panel));

    // A healthy server: its request as it read it, and "OK" with its version.
    archive->answerStatus(alicesKey(), ArchiveServerPeer::statusData(0, QStringLiteral("4.2.1")));
    // The reply was set up before this press, so the peer has it at hand when the request arrives.
    ASSERT_NO_FATAL_FAILURE(query(panel));
    EXPECT_EQ(queryButton(panel)->text(), QStringLiteral("Cancel"));
    EXPECT_TRUE(panel->findChild<QProgressBar*>(QStringLiteral("progressBar"))->isVisible());
    ASSERT_TRUE(processEventsUntil([&] { return idle(panel); }, 15000));
    EXPECT_EQ(column(panel, KivoStorStatusQueryWidget::StatusColumn), thrice(QStringLiteral("OK")));
    EXPECT_EQ(column(panel, KivoStorStatusQueryWidget::VersionColumn), thrice(QStringLiteral("4.2.1")));
    // Three rows but one request: the server is asked once and its reply serves all its groups.
    ASSERT_EQ(archive->requests().size(), 1);
    const ArchiveServerPeer::Request request = archive->requests().first();
    EXPECT_TRUE(request.decrypted);
    // The sender is Alice's SIP address in the Kamailio's domain.
    EXPECT_EQ(request.from, "sip:" + alice.kivoId.toLatin1() + '@' + kamailio->domain().toLatin1());
    EXPECT_EQ(request.type, QStringLiteral("request"));
    EXPECT_EQ(request.command, QStringLiteral("status"));
    EXPECT_EQ(request.subject, QStringLiteral("kivostor"));
    EXPECT_TRUE(request.data.isEmpty());

    // Servers that are not well, and a reply that says nothing usable.
    struct Case
    {
        QVariantMap data;
        QString status;
        QString version;
    };
    // A code other than 0 appears in brackets and the version is still shown. A reply without a
    // code counts as invalid, and then the version column stays blank although 4.2.1 was sent.
    for (const Case& c : {Case{ArchiveServerPeer::statusData(503, QStringLiteral("4.2.1")), QStringLiteral("Error (503)"),
                               QStringLiteral("4.2.1")},
                          Case{ArchiveServerPeer::statusData(std::nullopt, QStringLiteral("4.2.1")),
                               QStringLiteral("Error: invalid response"), QString()}}) {
        archive->answerStatus(alicesKey(), c.data);
        ASSERT_NO_FATAL_FAILURE(query(panel));
        ASSERT_TRUE(processEventsUntil([&] { return idle(panel); }, 15000)) << c.status.toStdString();
        EXPECT_EQ(column(panel, KivoStorStatusQueryWidget::StatusColumn), thrice(c.status));
        EXPECT_EQ(column(panel, KivoStorStatusQueryWidget::VersionColumn), thrice(c.version));
    }

    // The server refuses the request: its rows end at once, well before the time-out.
    archive->script({480});
    // The peer now answers the message itself with 480. That code has to appear in the rows, which
    // tells a refused sending from an error reported in a reply.
    ASSERT_NO_FATAL_FAILURE(query(panel));
    ASSERT_TRUE(processEventsUntil([&] { return idle(panel); }, 15000));
    EXPECT_EQ(column(panel, KivoStorStatusQueryWidget::StatusColumn),
              thrice(QStringLiteral("Error: Sending failed (480)")));

    // Silence: the request is delivered and the query ends on its timer,
    // its rows saying the server did not answer.
    archive->answerStatus(QString(), {});
    ASSERT_NO_FATAL_FAILURE(query(panel));
    const QString delivered = QStringLiteral("Request delivered...");
    // The rows change to this text once the request has been taken in, which shows that the
    // silence to follow is the server's and not a failure to send.
    ASSERT_TRUE(processEventsUntil(
        [&] { return column(panel, KivoStorStatusQueryWidget::StatusColumn) == thrice(delivered); }, 15000));
    EXPECT_FALSE(idle(panel));
    // Shortened only after the delivery was seen. With such quick ticks the query's 60 seconds run
    // out well within the wait below, and the text still speaks of 60 seconds.
    panel->setTickInterval(5);
    ASSERT_TRUE(processEventsUntil([&] { return idle(panel); }, 15000));
    EXPECT_EQ(column(panel, KivoStorStatusQueryWidget::StatusColumn),
              thrice(QStringLiteral("No answer within 60 seconds")));
    // The transport's word on a request of a query that ended changes no row.
    const auto lateTransportStatus = [&](int status) {
        // Lives on the stack, so the slot may use the pointer only during the call. The recipient
        // is the real archive id, so the message is not ignored merely for being addressed to
        // somebody else.
        SipMessage late;
        late.to = QLatin1String(ArchiveId);
        panel->onSipMessageStatusChanged(&late, QStringLiteral("late"), status);
    };
    // One success and one failure, 200 and 408: neither "Request delivered..." nor a sending error
    // may replace the final text.
    lateTransportStatus(200);
    lateTransportStatus(408);
    EXPECT_EQ(column(panel, KivoStorStatusQueryWidget::StatusColumn),
              thrice(QStringLiteral("No answer within 60 seconds")));
    shoot(QStringLiteral("kivostor-status-no-answer"));

    // Cancelled while waiting; replies that are not the status reply change
    // nothing; the late reply still fills the rows in.
    panel->setTickInterval(KivoStorStatusQueryWidget::TickMs);
    // The normal tick is back before this press. With the short one the query could end by itself
    // before it is cancelled.
    ASSERT_NO_FATAL_FAILURE(query(panel));
    ASSERT_TRUE(processEventsUntil(
        [&] { return column(panel, KivoStorStatusQueryWidget::StatusColumn) == thrice(delivered); }, 15000));
    QTest::mouseClick(queryButton(panel), Qt::LeftButton);
    // Checked without a wait: cancelling takes effect within the click.
    EXPECT_TRUE(idle(panel));
    EXPECT_EQ(column(panel, KivoStorStatusQueryWidget::StatusColumn), thrice(QStringLiteral("Cancelled")));
    lateTransportStatus(200);
    EXPECT_EQ(column(panel, KivoStorStatusQueryWidget::StatusColumn), thrice(QStringLiteral("Cancelled")));
    // Counts what reaches the session. Without it, unchanged rows could simply mean that the
    // replies had not arrived yet.
    QSignalSpy received(application->session()->sip(), &KivoSip::messageReceived);
    // Each pair differs from the right reply only in the case of its letters, so the comparison
    // must be exact. Had one been accepted, the rows would show "OK" and version 9.
    for (const auto& [command, subject] : {std::pair{"Status", "kivostor"}, std::pair{"status", "KivoStor"}}) {
        ASSERT_TRUE(archive->reply(alice.kivoId.toLatin1(), alicesKey(), QLatin1String(command),
                                   QLatin1String(subject), ArchiveServerPeer::statusData(0, QStringLiteral("9"))));
    }
    ASSERT_TRUE(processEventsUntil([&] { return received.count() >= 2; }, 15000));
    // The same from somebody who is not the archive server, and a "Response".
    panel->onMessageReceived(alice.kivoId, bob.kivoId,
                             QVariantMap{{QStringLiteral("Type"), QStringLiteral("response")},
                                         {QStringLiteral("Command"), QStringLiteral("status")},
                                         {QStringLiteral("Subject"), QStringLiteral("kivostor")},
                                         {QStringLiteral("Data"), ArchiveServerPeer::statusData(0, QStringLiteral("9"))}});
    // Here the sender is right and only the capital letter in the type is wrong. The slot is
    // called directly, so no waiting is needed before the check.
    panel->onMessageReceived(alice.kivoId, QLatin1String(ArchiveId),
                             QVariantMap{{QStringLiteral("Type"), QStringLiteral("Response")},
                                         {QStringLiteral("Command"), QStringLiteral("status")},
                                         {QStringLiteral("Subject"), QStringLiteral("kivostor")},
                                         {QStringLiteral("Data"), ArchiveServerPeer::statusData(0, QStringLiteral("9"))}});
    EXPECT_EQ(column(panel, KivoStorStatusQueryWidget::StatusColumn), thrice(QStringLiteral("Cancelled")));
    // Version 4.2.2 was not used before, so it can only come from this reply.
    ASSERT_TRUE(archive->reply(alice.kivoId.toLatin1(), alicesKey(), QStringLiteral("status"),
                               QStringLiteral("kivostor"), ArchiveServerPeer::statusData(0, QStringLiteral("4.2.2"))));
    ASSERT_TRUE(processEventsUntil(
        [&] { return column(panel, KivoStorStatusQueryWidget::StatusColumn) == thrice(QStringLiteral("OK")); }, 15000));
    EXPECT_EQ(column(panel, KivoStorStatusQueryWidget::VersionColumn), thrice(QStringLiteral("4.2.2")));
    // The late reply fills in the rows but must not start the query again.
    EXPECT_TRUE(idle(panel));
    shoot(QStringLiteral("kivostor-status"));

    // The panel goes with the session; Bob's groups have no archive server.
    application->logout(QString());
    // The logout comes first and the deletion of the panel is awaited after it, since the two need
    // not happen in the same moment.
    ASSERT_TRUE(processEventsUntil([&] { return application->loginState() == KivoApplication::LoggedOut; }, 20000));
    ASSERT_TRUE(processEventsUntil([&] { return panel.isNull(); }, 10000));
    ASSERT_NO_FATAL_FAILURE(logInAs(bob));
    dashboard = openDashboard();
    ASSERT_TRUE(dashboard);
    click(dashboard, "kivoStorStatusPushButton");
    shown = shownWindows<KivoStorStatusQueryWidget>();
    ASSERT_EQ(shown.size(), 1);
    // Without a server there is no row, and the query button is disabled, so nothing can be sent.
    EXPECT_EQ(shown.first()->findChild<QTableWidget*>(QStringLiteral("tableWidget"))->rowCount(), 0);
    EXPECT_FALSE(queryButton(shown.first())->isEnabled());
    // Its own Close button closes it, with or without a window manager.
    QTest::mouseClick(shown.first()->findChild<QPushButton*>(QStringLiteral("closePushButton")), Qt::LeftButton);
    EXPECT_TRUE(shownWindows<KivoStorStatusQueryWidget>().isEmpty());
}

// The dashboard's "Messaging Webservices Test" opens the panel over the
// session's SIP layer: "Unregister" sends the LOGOUT before the un-REGISTER,
// "Register" registers again; its downloads reach the test service, and the
// panel goes, with a download under way, when closed and at logout.
TEST_F(DebugDashboardInTheProgramTest, TheWebservicesTestPanelDrivesTheSessionsSipAndDownloads)
{
    ASSERT_NO_FATAL_FAILURE(logInAs(alice));
    DebugDashboard* dashboard = openDashboard();
    ASSERT_TRUE(dashboard);
    // Held in a QPointer because the test later closes the panel and has to see it deleted.
    QPointer<MessageWebservicesTestWidget> panel =
        opensOnce<MessageWebservicesTestWidget>(dashboard, "messagingWebservicesTestButton");
    ASSERT_TRUE(panel);
    EXPECT_EQ(button(dashboard, "messagingWebservicesTestButton")->text(),
              QStringLiteral("Messaging Webservices Test"));

    // Leaves out the lines of the login itself, which also contain a registration.
    const int from = kamailio->lines().size();
    ASSERT_NO_FATAL_FAILURE(registerBy(panel.data(), "unregisterSipButton", false));
    ASSERT_NO_FATAL_FAILURE(registerBy(panel.data(), "registerSipButton", true));
    const QStringList seen = sipLinesOfUser(from);
    // Guards seen.at(2) below. More lines than three are allowed, as the registration may be
    // renewed meanwhile.
    ASSERT_GE(seen.size(), 3) << seen.join(QLatin1Char('|')).toStdString();
    // The order is the point here: the LOGOUT has to reach the Kamailio while the user is still
    // registered.
    EXPECT_EQ(seen.mid(0, 2), (QStringList{QStringLiteral("LOGOUT"), QStringLiteral("REGISTER expires=0")}))
        << seen.join(QLatin1Char('|')).toStdString();
    EXPECT_NE(seen.at(2), QStringLiteral("REGISTER expires=0"));

    // "Messages" with 7 a page, a single page: one request of the session's
    // web client.
    const QString messages = QStringLiteral("get_paged_secure_messages");
    int before = service.requestCount(messages);
    panel->findChild<QRadioButton*>(QStringLiteral("messagesRadioButton"))->setChecked(true);
    panel->findChild<QRadioButton*>(QStringLiteral("singlePageRadioButton"))->setChecked(true);
    // The value must turn up again as per_page in the request, which shows that the box is really
    // read.
    panel->findChild<QSpinBox*>(QStringLiteral("perPageSpinBox"))->setValue(7);
    auto* start = panel->findChild<QPushButton*>(QStringLiteral("startWebServiceButton"));
    QTest::mouseClick(start, Qt::LeftButton);
    // The start button is enabled again when the download has ended. Only then does a count of
    // before + 1 show that a single page was asked for and no second one followed.
    ASSERT_TRUE(processEventsUntil([&] { return start->isEnabled(); }, 20000));
    ASSERT_EQ(service.requestCount(messages), before + 1);
    EXPECT_EQ(service.requests(messages).last().data.value(QStringLiteral("per_page")), 7);

    // Closed while its reply is held back: the panel and its download go.
    before = service.requestCount(messages);
    // Placed before the click, so that the very next reply is held back and the download is still
    // under way when the panel closes.
    service.addFault(messages, Fault::hold());
    QTest::mouseClick(start, Qt::LeftButton);
    // The request must have reached the service before the panel is closed; otherwise there would
    // be no open download to test.
    ASSERT_TRUE(processEventsUntil([&] { return service.requestCount(messages) == before + 1; }, 10000));
    panel->close();
    ASSERT_TRUE(processEventsUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return panel.isNull();
        },
        5000));
    // Released only after the panel is gone, so the web client has to finish a request whose asker
    // no longer exists. The count returning to 0 shows that nothing is left pending.
    service.releaseHeld(messages);
    ASSERT_TRUE(processEventsUntil([&] { return application->session()->webClient()->outstandingRequestCount() == 0; },
                                   10000));

    // A new one, gone at logout.
    click(dashboard, "messagingWebservicesTestButton");
    ASSERT_EQ(shownWindows<MessageWebservicesTestWidget>().size(), 1);
    // The QPointer is set to the new panel, as closing the first one had made it null.
    panel = shownWindows<MessageWebservicesTestWidget>().first();
    application->logout(QString());
    ASSERT_TRUE(processEventsUntil([&] { return application->loginState() == KivoApplication::LoggedOut; }, 20000));
    EXPECT_TRUE(processEventsUntil([&] { return panel.isNull(); }, 10000));
}

// The SIP debug window over the signed-in session's SIP layer: "Unregister"
// un-REGISTERs without a LOGOUT, "Register" registers again. Nothing in the
// program opens the window.
TEST_F(DebugDashboardInTheProgramTest, TheSipDebugPanelUnregistersWithoutLogout)
{
    ASSERT_NO_FATAL_FAILURE(logInAs(alice));
    // Built on the stack, so it is destroyed at the end of the test, before TearDown ends the
    // session whose SIP layer it uses.
    SipDebugWidget panel(application->session()->sip());
    panel.show();
    const int from = kamailio->lines().size();
    ASSERT_NO_FATAL_FAILURE(registerBy(&panel, "unregisterButton", false));
    ASSERT_NO_FATAL_FAILURE(registerBy(&panel, "registerButton", true));
    const QStringList seen = sipLinesOfUser(from);
    ASSERT_GE(seen.size(), 2) << seen.join(QLatin1Char('|')).toStdString();
    // The un-REGISTER has to be the first line, where the webservices panel has a LOGOUT. The last
    // check makes sure that none came later either.
    EXPECT_EQ(seen.at(0), QStringLiteral("REGISTER expires=0")) << seen.join(QLatin1Char('|')).toStdString();
    EXPECT_NE(seen.at(1), QStringLiteral("REGISTER expires=0"));
    EXPECT_FALSE(seen.contains(QStringLiteral("LOGOUT")));
}


// A figure, not a check: the resident memory of the signed-in program with
// every tool window of the dashboard open over a log.db of 100,000 web
// requests. Disabled, so CTest never runs it; run it by hand:
//   build/tests/application_tests --gtest_also_run_disabled_tests --gtest_filter='*EveryToolWindow*'
TEST_F(DebugDashboardInTheProgramTest, DISABLED_EveryToolWindowOverAHundredThousandRowLog)
{
    // Prints the resident size and its peak from the kernel's status file, and nothing at all
    // where that file does not exist.
    const auto memory = [](const char* when) {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return;
        QStringList figures;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS") || line.startsWith("VmHWM"))
                figures << QString::fromLatin1(line.simplified());
        std::printf("figure: %s: %s\n", when, qPrintable(figures.join(QStringLiteral(", "))));
    };
    ASSERT_NO_FATAL_FAILURE(logInAs(alice));
    DebugDashboard* dashboard = openDashboard();
    ASSERT_TRUE(dashboard);
    // A logging session newer than the program's own, so each log opens on it.
    const int session = static_cast<int>(QDateTime::currentSecsSinceEpoch()) + 3600;
    ASSERT_TRUE(kivo::test::writeWebLogRows(*kx::LogDatabase::database(), {{session, 100000}}));
    // The condition is never true, so this runs the event loop for the full 3 seconds and lets the
    // program settle before the figure is taken.
    processEventsUntil([] { return false; }, 3000);
    memory("signed in, 100,000 rows written, no tool open");

    const QList<const char*> tools{"webLogButton",         "sipLogPushButton",
                                   "changeNotificationLogButton", "kivoStorStatusPushButton",
                                   "messagingWebservicesTestButton", "databaseViewerButton",
                                   "widgetSpyButton",      "decryptTextButton",
                                   "messagingStressTestButton", "codeDebugButton"};
    // Wrapped so that a missing or disabled button ends the test; otherwise the figure would be
    // taken with a tool missing.
    for (const char* name : tools)
        ASSERT_NO_FATAL_FAILURE(click(dashboard, name));
    // value(0) gives null for an empty list, where first() would not be allowed.
    auto* webLog = shownWindows<WebLogViewerWidget>().value(0);
    ASSERT_TRUE(webLog);
    std::printf("figure: the web log shows %d rows\n", webLog->model()->rowCount());
    // Through the whole table once, so every window of rows was read.
    auto* table = webLog->findChild<QTableView*>();
    ASSERT_TRUE(table);
    // Steps of 1000 rows: with 100,000 rows that makes 100 jumps through the table.
    for (int row = 0; row < webLog->model()->rowCount(); row += 1000) {
        table->scrollTo(webLog->model()->index(row, 0));
        // Lets the view act on each jump before the next; without it the rows in between might
        // never be asked for.
        QCoreApplication::processEvents();
    }
    table->scrollToBottom();
    processEventsUntil([] { return false; }, 3000);
    memory("every tool window open, the web log scrolled through");
}

} // namespace
