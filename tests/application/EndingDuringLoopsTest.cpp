// A logout, lock or quit that arrives while a question, a menu, a dialog or a
// login step runs its own event loop: through the real application object and
// main window, Alice signed in against the test service and Kamailio, the
// program's event loop run as the program runs it. Each row opens one thing,
// asks for the end from inside its loop, and ends with the program at its
// login window (or locked behind it) or quit; the loop closed first, nothing
// deleted under it.

#include "SignedInProgram.h"
#include "ChatPageTexts.h"
#include "CipherFiles.h"
#include "ProgramWindows.h"
#include "SheetEnding.h"

#include "db/DatabaseKeyStore.h"
#include "duvoz/duvoz/db/KxDatabaseFiles.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "duvoz/duvoz/web/KxGetDeviceStatusWebService.h"
#include "dao/InvitationDao.h"
#include "models/Invitation.h"
#include "ui/LoginScreen.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/chat/ChatMessageActions.h"
#include "ui/mainwindow/chat/ChatWidget.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "ui/mainwindow/chat/ExtPrintPreviewDialog.h"
#include "ui/mainwindow/chat/MeasurementDialog.h"
#include "ui/settings/SettingsWidget.h"
#include "ui/settings/SupportEmailDialog.h"
#include "util/NestedLoop.h"
#include "util/SettingsHelper.h"
#include "webclient/WebClient.h"
#include "widget/PopupSheet.h"
#include "widget/Sheet.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSystemTrayIcon>
#include <QTimer>

#include <qpa/qwindowsysteminterface.h>

#include <tuple>

namespace {

using kivo::test::processEventsUntil;

enum class Opened {
    InvitationPane,
    CloseQuestion,
    RecentListMenu,
    MessageMenu,
    RecallQuestion,
    MeasurementDialog,
    PrintPreview,
    DatabaseResetQuestion,
    MigrationRunning,
    DashboardQuestion,
    StressTestWarning,
    FeedbackDialog,
    ReportErrorDialog,
};

enum class Ending { TrayQuit, ServerLockOrder, IdleLock, SecondInstanceQuit };

const char* name(Opened opened)
{
    switch (opened) {
    case Opened::InvitationPane: return "InvitationPane";
    case Opened::CloseQuestion: return "CloseQuestion";
    case Opened::RecentListMenu: return "RecentListMenu";
    case Opened::MessageMenu: return "MessageMenu";
    case Opened::RecallQuestion: return "RecallQuestion";
    case Opened::MeasurementDialog: return "MeasurementDialog";
    case Opened::PrintPreview: return "PrintPreview";
    case Opened::DatabaseResetQuestion: return "DatabaseResetQuestion";
    case Opened::MigrationRunning: return "MigrationRunning";
    case Opened::DashboardQuestion: return "DashboardQuestion";
    case Opened::StressTestWarning: return "StressTestWarning";
    case Opened::FeedbackDialog: return "FeedbackDialog";
    case Opened::ReportErrorDialog: return "ReportErrorDialog";
    }
    return "";
}

const char* name(Ending ending)
{
    switch (ending) {
    case Ending::TrayQuit: return "TrayQuit";
    case Ending::ServerLockOrder: return "ServerLockOrder";
    case Ending::IdleLock: return "IdleLock";
    case Ending::SecondInstanceQuit: return "SecondInstanceQuit";
    }
    return "";
}

bool duringLogin(Opened opened)
{
    return opened == Opened::DatabaseResetQuestion || opened == Opened::MigrationRunning;
}

// Rows opened from the settings window, with no conversation to prepare.
bool fromSettings(Opened opened)
{
    return opened == Opened::DashboardQuestion || opened == Opened::StressTestWarning ||
           opened == Opened::FeedbackDialog || opened == Opened::ReportErrorDialog;
}

// The shown box of Qt's saying `text`, as the debug tools ask.
bool boxSaying(const QString& text)
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box && box->isVisible() && box->text().contains(text);
}

// What the program shows once the row is over.
enum class Outcome { Quit, LoginWindow, IdleLocked, SignedIn };

Outcome expectedOutcome(Opened opened, Ending ending)
{
    switch (ending) {
    case Ending::TrayQuit:
    case Ending::SecondInstanceQuit:
        return Outcome::Quit;
    case Ending::ServerLockOrder:
        return Outcome::LoginWindow;
    case Ending::IdleLock:
        // Nothing is locked before the session exists: the login goes on
        // (the reset question then answered Cancel by the test).
        if (opened == Opened::DatabaseResetQuestion)
            return Outcome::LoginWindow;
        if (opened == Opened::MigrationRunning)
            return Outcome::SignedIn;
        return Outcome::IdleLocked;
    }
    return Outcome::Quit;
}

template<typename T>
T* shown()
{
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* found = qobject_cast<T*>(widget); found && found->isVisible())
            return found;
    return nullptr;
}

PopupSheet* shownSheetSaying(const QString& text)
{
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* sheet = qobject_cast<PopupSheet*>(widget); sheet && sheet->isVisible() && sheet->infoText().contains(text))
            return sheet;
    return nullptr;
}

class EndingDuringLoops : public kivo::test::SignedInProgram,
                          public ::testing::WithParamInterface<std::tuple<Opened, Ending>>
{
protected:
    void TearDown() override
    {
        kivo::test::endEverySheet();
        SignedInProgram::TearDown();
        kx::Session::instance()->setIsTesterMode(false);
    }

    // The settings window on one of its pages, reached as a user reaches it.
    SettingsWidget* settingsPage(int page)
    {
        if (!kivo::test::chooseFromMainMenu(roster(), QStringLiteral("Settings")))
            return nullptr;
        SettingsWidget* settings = mainWindow()->settingsWidget();
        auto* list = settings ? settings->findChild<QListWidget*>(QStringLiteral("categoryListWidget")) : nullptr;
        if (!list || list->item(page)->isHidden())
            return nullptr;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(page)).center());
        return settings->currentPage() == page ? settings : nullptr;
    }

    static void click(QWidget* in, const char* name)
    {
        auto* button = in ? in->findChild<QPushButton*>(QLatin1String(name)) : nullptr;
        EXPECT_TRUE(button) << name;
        if (button)
            QTest::mouseClick(button, Qt::LeftButton);
    }

    Opened opened() const { return std::get<0>(GetParam()); }
    Ending ending() const { return std::get<1>(GetParam()); }


    void signIn()
    {
        application->onLoginRequested(alice.email, alice.password);
        ASSERT_TRUE(processEventsUntil(
            [&] { return application->loginState() == KivoApplication::LoggedIn && mainWindow(); }, 30000))
            << "state " << application->loginState();
    }

    void logOut()
    {
        application->logout(QString());
        ASSERT_TRUE(processEventsUntil(
            [&] {
                return application->loginState() == KivoApplication::LoggedOut &&
                       application->session()->state() == HeadlessSession::State::LoggedOut;
            },
            20000));
    }

    QString databasePath() const { return QDir(alice.dataDir).filePath(alice.kivoId + QStringLiteral("/kivo.db")); }

    // Alice's own database as the next login finds it: damaged (the reset
    // question), or in SQLCipher 3's format under her key (the migration).
    void prepareDatabaseForLogin()
    {
        const QString path = application->session()->databasePath().isEmpty() ? databasePath()
                                                                               : application->session()->databasePath();
        ASSERT_TRUE(QFileInfo::exists(path)) << path.toStdString();
        if (opened() == Opened::DatabaseResetQuestion) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QByteArray(8192, '\x5a'));
            return;
        }
        const QString keys = QFileInfo(path).dir().filePath(QStringLiteral("keys"));
        const QByteArray key = DatabaseKeyStore::readKey(keys);
        ASSERT_EQ(key.size(), 32);
        std::string error;
        ASSERT_TRUE(KxDatabaseFiles::remove(path.toStdString(), nullptr, &error)) << error;
        // Large enough that the migration takes a moment.
        kivo::test::makeCipherFile(path.toStdString(), kivo::test::rawKeyPragma(key.toHex().toStdString()), 3,
                                   2000, 1000);
    }

    // The thing of the row, once shown with its loop running.
    bool isOpen() const
    {
        if (NestedLoop::depth() == 0)
            return false;
        switch (opened()) {
        case Opened::InvitationPane:
            return mainWindow() && mainWindow()->findChild<Sheet*>() && mainWindow()->findChild<Sheet*>()->isVisible();
        case Opened::CloseQuestion: {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            return box && box->objectName() == QLatin1String("closeQuestion");
        }
        case Opened::RecentListMenu:
            return QApplication::activePopupWidget() &&
                   QApplication::activePopupWidget()->objectName() == QLatin1String("recentContextMenu");
        case Opened::MessageMenu:
            return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr;
        case Opened::RecallQuestion:
            return shownSheetSaying(ChatMessageActions::recallQuestion()) != nullptr;
        case Opened::MeasurementDialog:
            return shown<MeasurementDialog>() != nullptr;
        case Opened::PrintPreview:
            return shown<ExtPrintPreviewDialog>() != nullptr;
        case Opened::DatabaseResetQuestion:
            return shownSheetSaying(QStringLiteral("Do you want to reset the database?")) != nullptr;
        case Opened::MigrationRunning:
            return migrationStarted;
        case Opened::DashboardQuestion:
            return boxSaying(QStringLiteral("Are you sure you want to mark all messages as read?"));
        case Opened::StressTestWarning:
            return boxSaying(QStringLiteral("Please select a recipient instance"));
        case Opened::FeedbackDialog:
        case Opened::ReportErrorDialog:
            return shown<SupportEmailDialog>() != nullptr;
        }
        return false;
    }

    // Opens the row's thing; returns once its loop has ended.
    void open()
    {
        switch (opened()) {
        case Opened::InvitationPane:
            emit roster()->contactClicked(QStringLiteral("inv#") + invitationUuid, false);
            break;
        case Opened::CloseQuestion:
            QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
                mainWindow()->windowHandle());
            break;
        case Opened::RecentListMenu: {
            QListWidgetItem* row = kivo::test::conversationRow(roster());
            emit roster()->recentList()->customContextMenuRequested(
                roster()->recentList()->visualItemRect(row).center());
            break;
        }
        case Opened::MessageMenu:
        case Opened::RecallQuestion:
            chat()->onMessageContextMenuRequested(messageUuid);
            break;
        case Opened::MeasurementDialog:
            chat()->handleMeasurementRequest(QStringLiteral("glucose"), messageUuid);
            break;
        case Opened::PrintPreview:
            chat()->onPrintButtonClicked();
            break;
        case Opened::DatabaseResetQuestion:
        case Opened::MigrationRunning:
            application->onLoginRequested(alice.email, alice.password);
            break;
        case Opened::DashboardQuestion:
            click(settingsPage(SettingsWidget::Expert), "markAllMessagesReadButton");
            break;
        case Opened::StressTestWarning:
            // Started with no recipient chosen.
            click(kivo::test::openStressTest(mainWindow()), "startButton");
            break;
        case Opened::FeedbackDialog:
            click(settingsPage(SettingsWidget::Support), "sendFeedbackButton");
            break;
        case Opened::ReportErrorDialog:
            click(settingsPage(SettingsWidget::Support), "reportErrorButton");
            break;
        }
    }

    // The end the row asks for, from inside the loop.
    void end()
    {
        depthAtEnd = NestedLoop::depth();
        switch (ending()) {
        case Ending::TrayQuit: {
            QSystemTrayIcon* tray = application->trayIcon();
            ASSERT_TRUE(tray && tray->contextMenu());
            for (QAction* action : tray->contextMenu()->actions())
                if (action->text() == QLatin1String("Quit"))
                    action->trigger();
            break;
        }
        case Ending::ServerLockOrder:
            service.withState([&](kivo::test::ServiceState& state) {
                state.userById(alice.kivoId)->deviceStatus = {{QStringLiteral("lock_state"), QStringLiteral("locking")},
                                                              {QStringLiteral("wipe_state"), QStringLiteral("none")}};
                return 0;
            });
            kx::web::GetDeviceStatusWebService(application->webClient())
                .call(kx::web::GetDeviceStatusWebService::Callback());
            break;
        case Ending::IdleLock:
            application->idleLock();
            break;
        case Ending::SecondInstanceQuit:
            emit application->messageReceived(QStringLiteral("quit"));
            break;
        }
    }

    // The login window may show why the session ended in a sheet of its own.
    bool isOver(Outcome outcome) const
    {
        const bool loginWindow = application->loginScreen() && application->loginScreen()->window()->isVisible();
        switch (outcome) {
        case Outcome::Quit:
            return false; // the program's own quit ends the loop
        case Outcome::LoginWindow:
            return application->loginState() == KivoApplication::LoggedOut && !application->mainWindow() &&
                   loginWindow && !isTransitional();
        case Outcome::IdleLocked:
            return NestedLoop::depth() == 0 && application->isIdleLocked() && loginWindow &&
                   !application->mainWindow()->isVisible();
        case Outcome::SignedIn:
            return NestedLoop::depth() == 0 && application->loginState() == KivoApplication::LoggedIn &&
                   application->mainWindow();
        }
        return false;
    }

    bool isTransitional() const
    {
        const HeadlessSession::State state = application->session()->state();
        return state == HeadlessSession::State::LoggingIn || state == HeadlessSession::State::LoggingOut;
    }

    QString invitationUuid = QStringLiteral("inv-ending-1");
    QString messageUuid;
    bool migrationStarted = false;
    int depthAtEnd = -1;
};

TEST_P(EndingDuringLoops, TheLoopClosesFirstAndTheProgramEndsAtItsLoginWindowOrQuits)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    if (duringLogin(opened())) {
        ASSERT_NO_FATAL_FAILURE(logOut());
        ASSERT_NO_FATAL_FAILURE(prepareDatabaseForLogin());
        QObject::connect(application->session(), &HeadlessSession::databaseOpeningProgress, application.get(),
                         [this](const QString& text) {
                             if (text == HeadlessSession::openingStatusText(DatabaseHelper::MigrationStarted))
                                 migrationStarted = true;
                         });
    } else if (opened() == Opened::InvitationPane) {
        Invitation invitation;
        invitation.uuid = invitationUuid;
        invitation.status = Invitation::ReceivedPending;
        invitation.invitedAt = QDateTime::currentDateTimeUtc();
        invitation.contact.kivoId = bob.kivoId;
        invitation.contact.email = bob.email;
        ASSERT_TRUE(InvitationDao::insert(invitation, QSqlDatabase::database()));
    } else if (fromSettings(opened())) {
        // The debug tools are a tester's.
        kx::Session::instance()->setIsTesterMode(true);
    } else if (opened() != Opened::CloseQuestion) {
        // A conversation with a message of Alice's, on her page.
        QString error;
        const std::shared_ptr<core::connect::ChatMessage> message =
            application->session()->sendText(bob.kivoId, QStringLiteral("Bed 4 needs you"), &error);
        ASSERT_TRUE(message) << error.toStdString();
        messageUuid = message->metadata.uuid;
        if (auto* recent = roster()->findChild<QPushButton*>(QStringLiteral("recentButton")))
            QTest::mouseClick(recent, Qt::LeftButton);
        // Sent past the composer: the list is read again as after the server's dump.
        roster()->populateRecentList(false);
        ASSERT_TRUE(processEventsUntil(
            [&] {
                QListWidgetItem* row = kivo::test::conversationRow(roster());
                return row && !roster()->recentList()->visualItemRect(row).isEmpty();
            },
            10000));
        chat()->openConversation(message->conversationId);
        ASSERT_TRUE(processEventsUntil(
            [&] { return kivo::test::pageTexts(chat()->form()->webView2).contains(QStringLiteral("Bed 4 needs you")); },
            10000));
    }
    const int logoutsBefore = service.requestCount(QStringLiteral("logout"));
    const Outcome outcome = expectedOutcome(opened(), ending());

    // The row's end from inside its loop, once the thing shows; the recall
    // question comes from its entry in the message menu.
    bool ended = false;
    bool recallChosen = false;
    QTimer step;
    step.setInterval(5);
    QDeadlineTimer deadline(60000);
    QObject::connect(&step, &QTimer::timeout, [&] {
        if (deadline.hasExpired()) {
            step.stop();
            kivo::test::endEverySheet();
            QCoreApplication::exit(99);
            return;
        }
        if (opened() == Opened::RecallQuestion && !recallChosen) {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* action : menu->actions()) {
                    if (action->text() == QLatin1String("Recall")) {
                        // Queued: the question's loop must not run inside this step.
                        recallChosen = true;
                        QMetaObject::invokeMethod(action, &QAction::trigger, Qt::QueuedConnection);
                        break;
                    }
                }
            }
            return;
        }
        if (!ended) {
            if (isOpen()) {
                ended = true;
                end();
            }
            return;
        }
        // A lock asked for during a login finds nothing to lock: the
        // reset question is then cancelled by the user.
        if (ending() == Ending::IdleLock && opened() == Opened::DatabaseResetQuestion) {
            if (PopupSheet* question = shownSheetSaying(QStringLiteral("Do you want to reset the database?")))
                question->performSecondaryAction();
        }
        if (isOver(outcome))
            QCoreApplication::exit(1);
    });
    step.start();
    QTimer::singleShot(0, application.get(), [this] { open(); });
    const int code = application->exec();
    step.stop();

    ASSERT_NE(code, 99) << "the row did not end in time; state " << application->loginState();
    EXPECT_TRUE(ended);
    EXPECT_GT(depthAtEnd, 0) << "the end was not asked for inside the loop";
    EXPECT_EQ(NestedLoop::depth(), 0);
    switch (outcome) {
    case Outcome::Quit:
        EXPECT_EQ(code, 0);
        EXPECT_EQ(application->loginState(), KivoApplication::LoggedOut);
        EXPECT_FALSE(application->mainWindow());
        // The server heard the session's end, a login's under way too.
        EXPECT_GT(service.requestCount(QStringLiteral("logout")), logoutsBefore);
        break;
    case Outcome::LoginWindow:
        EXPECT_EQ(code, 1);
        if (ending() == Ending::ServerLockOrder) {
            EXPECT_GT(service.requestCount(QStringLiteral("logout")), logoutsBefore);
        }
        break;
    case Outcome::IdleLocked:
        EXPECT_EQ(code, 1);
        EXPECT_EQ(application->loginState(), KivoApplication::LoggedIn);
        break;
    case Outcome::SignedIn:
        EXPECT_EQ(code, 1);
        break;
    }
    EXPECT_FALSE(application->session()->state() == HeadlessSession::State::LoggingIn ||
                 application->session()->state() == HeadlessSession::State::LoggingOut);
}

INSTANTIATE_TEST_SUITE_P(
    EveryLoopAndEnding, EndingDuringLoops,
    ::testing::Combine(::testing::Values(Opened::InvitationPane, Opened::CloseQuestion, Opened::RecentListMenu,
                                         Opened::MessageMenu, Opened::RecallQuestion, Opened::MeasurementDialog,
                                         Opened::PrintPreview, Opened::DatabaseResetQuestion,
                                         Opened::MigrationRunning, Opened::DashboardQuestion,
                                         Opened::StressTestWarning, Opened::FeedbackDialog,
                                         Opened::ReportErrorDialog),
                       ::testing::Values(Ending::TrayQuit, Ending::ServerLockOrder, Ending::IdleLock,
                                         Ending::SecondInstanceQuit)),
    [](const ::testing::TestParamInfo<std::tuple<Opened, Ending>>& info) {
        return std::string(name(std::get<0>(info.param))) + "_" + name(std::get<1>(info.param));
    });

} // namespace
