// A logout, lock or quit that arrives while a question, a menu, a dialog or a
// login step runs its own event loop: through the real application object and
// main window, Alice signed in against the test service and Kamailio, the
// program's event loop run as the program runs it. Each row opens one thing,
// asks for the end from inside its loop, and ends with the program at its
// login window (or locked behind it) or quit; the loop closed first, nothing
// deleted under it.

#include "SignedInProgram.h"
#include "KivoTestPaths.h"
#include "ChatPageTexts.h"
#include "CipherFiles.h"
#include "ProgramWindows.h"
#include "RecordingDefaultHandler.h"
#include "SheetEnding.h"
#include "TrackerDouble.h"

#include "db/DatabaseCorruptionHandler.h"
#include "db/DatabaseKeyStore.h"
#include "duvoz/duvoz/db/KxDatabaseFiles.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "duvoz/duvoz/web/KxGetDeviceStatusWebService.h"
#include "dao/InvitationDao.h"
#include "declarative/spellcheck/SpellTextEdit.h"
#include "dao/KivoUserDao.h"
#include "models/Invitation.h"
#include "ui/LoginScreen.h"
#include "ui/fax/FaxContactsDialog.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/chat/ChatMessageActions.h"
#include "ui/mainwindow/chat/ChatWidget.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "ui/mainwindow/chat/ExtPrintPreviewDialog.h"
#include "ui/mainwindow/chat/MeasurementDialog.h"
#include "ui/mainwindow/chat/NewConversationHintFrame.h"
#include "ui/mainwindow/media/MediaFilesWidget.h"
#include "ui/mainwindow/roster/RosterWidget.h"
#include "ui/settings/AssemblaCreateTicketDialog.h"
#include "ui/settings/SettingsWidget.h"
#include "ui/settings/SupportEmailDialog.h"
#include "util/NestedLoop.h"
#include "util/SettingsHelper.h"
#include "util/platform/ConnectivitySource.h"
#include "webclient/WebClient.h"
#include "widget/PopupSheet.h"
#include "widget/Sheet.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPointer>
#include <QListView>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QCheckBox>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QContextMenuEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSystemTrayIcon>
#include <QTimer>

#include <qpa/qwindowsysteminterface.h>

#include <QDirIterator>
#include <QRegularExpression>

#include <algorithm>
#include <tuple>
#include <vector>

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
    // Menus Qt's own widgets run inside the event that opens them.
    MainMenu,
    SpinBoxMenu,
    MediaFilesMenu,
    // The menu of a row of the fax contacts, inside the dialog that lists them.
    FaxContactMenu,
    // Questions whose closing must act as no answer.
    ForwardingQuestion,
    ReporterQuestion,
    HintFrameDeleteQuestion,
    HintFrameDeleteResult,
    // The redraw before a picture of the screen, which an ending waits for.
    ScreenshotRedraw,
    // At the login window, with no session: the problem report it opens.
    LoginWindowReport,
    // The update offer of a login, whose Reinstall ends the login with a
    // logout request to the server.
    ReinstallOffer,
};

// Logout is the user's, from the main window's menu; DatabaseError the
// program's reaction to a damaged database of the session.
enum class Ending { TrayQuit, ServerLockOrder, IdleLock, SecondInstanceQuit, Logout, DatabaseError };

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
    case Opened::MainMenu: return "MainMenu";
    case Opened::SpinBoxMenu: return "SpinBoxMenu";
    case Opened::MediaFilesMenu: return "MediaFilesMenu";
    case Opened::FaxContactMenu: return "FaxContactMenu";
    case Opened::ForwardingQuestion: return "ForwardingQuestion";
    case Opened::ReporterQuestion: return "ReporterQuestion";
    case Opened::HintFrameDeleteQuestion: return "HintFrameDeleteQuestion";
    case Opened::HintFrameDeleteResult: return "HintFrameDeleteResult";
    case Opened::ScreenshotRedraw: return "ScreenshotRedraw";
    case Opened::LoginWindowReport: return "LoginWindowReport";
    case Opened::ReinstallOffer: return "ReinstallOffer";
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
    case Ending::Logout: return "Logout";
    case Ending::DatabaseError: return "DatabaseError";
    }
    return "";
}

bool duringLogin(Opened opened)
{
    return opened == Opened::DatabaseResetQuestion || opened == Opened::MigrationRunning ||
           opened == Opened::ReinstallOffer;
}

// Rows opened after Alice has signed out again, at the login window.
bool afterSignOut(Opened opened)
{
    return duringLogin(opened) || opened == Opened::LoginWindowReport;
}

// Endings that have nothing to end before a session exists: what is open at
// the login window stays, and the user answers it.
bool needsASession(Ending ending)
{
    return ending == Ending::IdleLock || ending == Ending::DatabaseError;
}

// Rows opened from the settings window, with no conversation to prepare.
bool fromSettings(Opened opened)
{
    return opened == Opened::DashboardQuestion || opened == Opened::StressTestWarning ||
           opened == Opened::FeedbackDialog || opened == Opened::ReportErrorDialog || opened == Opened::SpinBoxMenu ||
           opened == Opened::ReporterQuestion || opened == Opened::ScreenshotRedraw;
}

// The shown box of Qt's saying `text`, as the debug tools ask.
bool boxSaying(const QString& text)
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box && box->isVisible() && box->text().contains(text);
}

// A box saying `text` shown as a sheet of its window, which is no modal widget of Qt's.
QMessageBox* sheetBoxSaying(const QString& text)
{
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible() && box->text().contains(text))
            return box;
    return nullptr;
}

const QString updateMessage = QStringLiteral("riruDODEVAR 2.89 is available");

// The network as the login window's report asks for it.
class Connected : public platform::ConnectivitySource
{
public:
    QString name() const override { return QStringLiteral("connected"); }
    bool isConnected() const override { return true; }
    bool hasEvents() const override { return true; }
};

// What the program shows once the row is over.
enum class Outcome { Quit, LoginWindow, IdleLocked, SignedIn };

Outcome expectedOutcome(Opened opened, Ending ending)
{
    switch (ending) {
    case Ending::TrayQuit:
    case Ending::SecondInstanceQuit:
        return Outcome::Quit;
    case Ending::ServerLockOrder:
    case Ending::Logout:
        return Outcome::LoginWindow;
    case Ending::IdleLock:
    case Ending::DatabaseError:
        // Nothing is locked or ended before the session exists: the
        // question stays open and its answer (Reset, by the test) counts,
        // the migration runs on, and the login ends signed in and unlocked;
        // Reinstall ends the login and then the program; the report is
        // cancelled.
        if (opened == Opened::ReinstallOffer)
            return Outcome::Quit;
        if (opened == Opened::LoginWindowReport)
            return Outcome::LoginWindow;
        if (duringLogin(opened))
            return Outcome::SignedIn;
        return ending == Ending::IdleLock ? Outcome::IdleLocked : Outcome::LoginWindow;
    }
    return Outcome::Quit;
}

// The entry of a menu, as a click on it triggers it.
void triggerEntry(QMenu* menu, QLatin1String text)
{
    for (QAction* action : menu->actions())
        if (action->text() == text)
            action->trigger();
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
    // The ticket dialog is offered only where the installer named a tracker.
    void beforeLoginWindow() override
    {
        application->setDefaultHandler(std::make_unique<kivo::test::RecordingDefaultHandler>(&openedUrls));
        application->setConnectivitySource(std::make_unique<Connected>());
        if (opened() != Opened::ReporterQuestion)
            return;
        QString error;
        ASSERT_TRUE(tracker.start(&error)) << error.toStdString();
        ASSERT_TRUE(HeadlessSession::trustCertificates(tracker.caCertificatePath()));
        tracker.writeInstallerValues();
    }

    void TearDown() override
    {
        kivo::test::endEverySheet();
        // The double's thread stops through the application's event machinery.
        tracker.stop();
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
        case Opened::LoginWindowReport:
            return shown<SupportEmailDialog>() != nullptr;
        case Opened::ReinstallOffer:
            return sheetBoxSaying(updateMessage) != nullptr;
        case Opened::FaxContactMenu:
            return shown<FaxContactsDialog>() && qobject_cast<QMenu*>(QApplication::activePopupWidget()) &&
                   QApplication::activePopupWidget()->isVisible();
        case Opened::ForwardingQuestion:
            return shownSheetSaying(QStringLiteral("has set message forwarding to")) != nullptr;
        case Opened::ReporterQuestion:
            return shownSheetSaying(QStringLiteral("No \"Reported by\" specified")) != nullptr;
        case Opened::HintFrameDeleteQuestion:
            return boxSaying(QStringLiteral("Are you sure you want to delete this contact?"));
        case Opened::HintFrameDeleteResult:
            return boxSaying(QStringLiteral("ersonal contact"));
        case Opened::ScreenshotRedraw:
            return false; // ended from the redraw itself
        case Opened::MainMenu:
        case Opened::SpinBoxMenu:
        case Opened::MediaFilesMenu: {
            // Not the main menu on the way to a settings page.
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            auto* button = roster()->findChild<QPushButton*>(QStringLiteral("menuButton"));
            const bool mainMenu = menu && button && button->menu() == menu;
            return menu && menu->isVisible() && mainMenu == (opened() == Opened::MainMenu);
        }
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
        case Opened::ReinstallOffer:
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
        case Opened::ScreenshotRedraw:
            click(settingsPage(SettingsWidget::Support), "reportErrorButton");
            break;
        case Opened::FaxContactMenu:
            roster()->sendFaxAction()->trigger();
            break;
        case Opened::LoginWindowReport:
            // The window reports for the account typed in.
            ASSERT_NO_FATAL_FAILURE(typeAndLogIn(alice, false));
            click(dialog(), "reportErrorButton");
            break;
        case Opened::MainMenu:
            // The button's menu runs inside its press.
            if (auto* button = roster()->findChild<QPushButton*>(QStringLiteral("menuButton")))
                QTest::mousePress(button, Qt::LeftButton);
            break;
        case Opened::MediaFilesMenu: {
            auto* list = roster()->mediaFilesWidget()->findChild<QListView*>(QStringLiteral("listView"));
            emit list->customContextMenuRequested(list->visualRect(list->model()->index(0, 0)).center());
            break;
        }
        case Opened::ForwardingQuestion:
            chat()->form()->textEdit->setPlainText(draft);
            chat()->sendMessage();
            break;
        case Opened::ReporterQuestion:
            click(settingsPage(SettingsWidget::Support), "createAssemblaTicketButton");
            break;
        case Opened::HintFrameDeleteQuestion:
        case Opened::HintFrameDeleteResult: {
            // Shown for a contact Alice invited; the button does what it does there.
            auto* button = chat()->form()->newConversationFrame->findChild<QPushButton*>(
                QStringLiteral("deleteInvitedContactButton"));
            ASSERT_TRUE(button);
            button->click();
            break;
        }
        case Opened::SpinBoxMenu: {
            // A spin box runs its text's menu as a loop of its own.
            QWidget* stress = kivo::test::openStressTest(mainWindow());
            auto* box = stress ? stress->findChild<QSpinBox*>(QStringLiteral("messageCountSpinBox")) : nullptr;
            ASSERT_TRUE(box);
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(4, 4), box->mapToGlobal(QPoint(4, 4)));
            QApplication::sendEvent(box, &event);
            break;
        }
        }
    }

    // The end the row asks for, from inside the loop.
    void end()
    {
        endAsked = true;
        depthAtEnd = NestedLoop::depth();
        switch (ending()) {
        case Ending::TrayQuit: {
            QSystemTrayIcon* tray = application->trayIcon();
            ASSERT_TRUE(tray && tray->contextMenu());
            triggerEntry(tray->contextMenu(), QLatin1String("Quit"));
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
        case Ending::Logout: {
            auto* button = roster()->findChild<QPushButton*>(QStringLiteral("menuButton"));
            ASSERT_TRUE(button && button->menu());
            triggerEntry(button->menu(), QLatin1String("Logout"));
            break;
        }
        case Ending::DatabaseError:
            // As a query of the session reports its database's damage, from
            // whichever thread ran it.
            ASSERT_TRUE(
                DatabaseCorruptionHandler::report(DatabaseCorruptionHandler::CorruptionError,
                                                  application->session()->databasePath().toStdString()));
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
            // The cancelled report closes before the row is over.
            return (opened() != Opened::LoginWindowReport || !shown<SupportEmailDialog>()) &&
                   application->loginState() == KivoApplication::LoggedOut && !application->mainWindow() &&
                   loginWindow && !isTransitional();
        case Outcome::IdleLocked:
            return NestedLoop::depth() == 0 && application->isIdleLocked() && loginWindow &&
                   !application->mainWindow()->isVisible();
        case Outcome::SignedIn:
            return NestedLoop::depth() == 0 && application->loginState() == KivoApplication::LoggedIn &&
                   application->mainWindow() && application->mainWindow()->isVisible();
        }
        return false;
    }

    bool isTransitional() const
    {
        const HeadlessSession::State state = application->session()->state();
        return state == HeadlessSession::State::LoggingIn || state == HeadlessSession::State::LoggingOut;
    }

    // What the row does inside its loop before the thing of the row shows;
    // false while it is not done. Clicks are queued: the next loop must not
    // run inside the step.
    bool stepBeforeTheEnd()
    {
        if (stepDone)
            return true;
        switch (opened()) {
        case Opened::ReporterQuestion:
            if (auto* ticket = shown<AssemblaCreateTicketDialog>()) {
                // A summary, and no reporter chosen.
                ticket->findChild<QLineEdit*>(QStringLiteral("summaryLineEdit"))->setText(QStringLiteral("Late badge"));
                QMetaObject::invokeMethod(ticket->findChild<QPushButton*>(QStringLiteral("createButton")),
                                          &QPushButton::click, Qt::QueuedConnection);
                stepDone = true;
            }
            return false;
        case Opened::FaxContactMenu:
            if (auto* fax = shown<FaxContactsDialog>(); fax && fax->form().listWidget->count() > 0) {
                QListWidget* list = fax->form().listWidget;
                QMetaObject::invokeMethod(
                    list,
                    [list] {
                        emit list->customContextMenuRequested(list->visualItemRect(list->item(0)).center());
                    },
                    Qt::QueuedConnection);
                stepDone = true;
            }
            return false;
        case Opened::HintFrameDeleteResult:
            if (boxSaying(QStringLiteral("Are you sure you want to delete this contact?"))) {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                QMetaObject::invokeMethod(box->button(QMessageBox::Yes), &QAbstractButton::click, Qt::QueuedConnection);
                stepDone = true;
            }
            return false;
        case Opened::ScreenshotRedraw:
            if (auto* report = shown<SupportEmailDialog>()) {
                // A picture of the whole screen: the dialog moves away and
                // the windows under it draw themselves again, in a loop of
                // its own; the end comes from inside that loop.
                report->findChild<QLineEdit*>(QStringLiteral("subjectLineEdit"))->setText(QStringLiteral("Hangs"));
                report->findChild<QPlainTextEdit*>(QStringLiteral("messageTextEdit"))->setPlainText(QStringLiteral("Twice"));
                report->findChild<QCheckBox*>(QStringLiteral("screenshotCheckBox"))->setChecked(true);
                report->findChild<QRadioButton*>(QStringLiteral("screenScreenshotRadioButton"))->setChecked(true);
                redraw.report = report;
                redraw.onInside = [this] {
                    if (!endAsked)
                        end();
                };
                QCoreApplication::instance()->installEventFilter(&redraw);
                QMetaObject::invokeMethod(report->findChild<QPushButton*>(QStringLiteral("sendPushButton")),
                                          &QPushButton::click, Qt::QueuedConnection);
                stepDone = true;
            }
            return false;
        default:
            return true;
        }
    }

    // Calls onInside at the first event delivered inside a nested loop while
    // the report stands moved away: that is the screenshot's redraw. The
    // window system may deliver the move at once, before the loop starts, or
    // from inside it; a move seen before the loop leaves an event of its own
    // queued, so the loop always has something to deliver.
    class RedrawWatch : public QObject
    {
    public:
        QPointer<QWidget> report;
        std::function<void()> onInside;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (!report || !onInside || report->x() >= 0)
                return false;
            if (NestedLoop::depth() > 1) {
                const std::function<void()> inside = std::move(onInside);
                onInside = nullptr;
                inside();
            } else if (watched == report && event->type() == QEvent::Move) {
                QCoreApplication::postEvent(this, new QEvent(QEvent::User));
            }
            return false;
        }
    };
    RedrawWatch redraw;
    // Set by end(), which a row may ask for from a loop the step never sees.
    bool endAsked = false;

    kivo::test::TrackerDouble tracker;
    QList<QUrl> openedUrls;
    const QString draft = QStringLiteral("Bed 5 as well");
    bool stepDone = false;
    QString invitationUuid = QStringLiteral("inv-ending-1");
    QString messageUuid;
    bool migrationStarted = false;
    int depthAtEnd = -1;
};

TEST_P(EndingDuringLoops, TheLoopClosesFirstAndTheProgramEndsAtItsLoginWindowOrQuits)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    if (opened() == Opened::ReinstallOffer || opened() == Opened::LoginWindowReport) {
        ASSERT_NO_FATAL_FAILURE(logOut());
        // A new version whose package cannot be fetched here: Reinstall or Skip.
        service.withState([&](kivo::test::ServiceState& state) {
            if (opened() == Opened::ReinstallOffer)
                state.updateOffer = {{"current_version", "89"},
                                     {"installer_url", "https://kivo.example.test/install"},
                                     {"update_message", updateMessage}};
            return 0;
        });
    } else if (duringLogin(opened())) {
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
    } else if (opened() == Opened::MediaFilesMenu) {
        // A file of Bob's whose decrypted copy is here, on the Media Files
        // page, which joins Bob's stored row for its sender.
        ASSERT_TRUE(kivo::test::waitForContactRow(*application->session(), bob.kivoId));
        const QString copy = QDir(alice.dataDir).filePath(QStringLiteral("report-copy.txt"));
        QFile file(copy);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("report") == 6);
        file.close();
        QSqlQuery query(QSqlDatabase::database());
        ASSERT_TRUE(query.exec(
            QStringLiteral("INSERT INTO message (conversation_id, from_user_id, to_user_id, message, uuid, "
                           "last_sent_at, has_attachment) VALUES (1, '%1', '%2', 'see file', 'ending-m1', "
                           "1700000000, 1)")
                .arg(bob.kivoId, alice.kivoId)));
        ASSERT_TRUE(query.exec(QStringLiteral("INSERT INTO message_attachment (uuid, mime, file_name, status, "
                                              "decrypted_path) VALUES ('ending-m1', 'text/plain', 'report.txt', "
                                              "8, '%1')")
                                   .arg(copy)));
        roster()->showMediaFiles();
        auto* list = roster()->mediaFilesWidget()->findChild<QListView*>(QStringLiteral("listView"));
        ASSERT_TRUE(list);
        ASSERT_TRUE(processEventsUntil([&] { return list->model() && list->model()->rowCount() > 0; }, 10000));
    } else if (opened() == Opened::FaxContactMenu) {
        // A fax contact of Alice's own, which her menu may delete.
        kivo::test::TestFaxContact desk{QStringLiteral("fx-desk"), QStringLiteral("+15550100")};
        desk.userCreated = true;
        service.withState([&](kivo::test::ServiceState& state) {
            state.fax.contacts[alice.kivoId] = {desk};
            return 0;
        });
    } else if (fromSettings(opened())) {
        // The debug tools are a tester's; a user's report carries no
        // database copies, whose clearing would hold up the logout.
        kx::Session::instance()->setIsTesterMode(opened() != Opened::ScreenshotRedraw);
    } else if (opened() != Opened::CloseQuestion && opened() != Opened::MainMenu) {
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
        if (opened() == Opened::ForwardingQuestion) {
            // Bob is away and forwards to Carol, as the server told Alice.
            KivoUser carol;
            carol.kivoId = QStringLiteral("u-carol-ending");
            carol.firstName = QStringLiteral("Carol");
            carol.lastName = QStringLiteral("Cole");
            ASSERT_TRUE(KivoUserDao::insertOrUpdate(carol, QSqlDatabase::database()));
            KivoUser away = KivoUserDao::selectOneBy(KivoUserDao::KivoId, bob.kivoId, QSqlDatabase::database());
            ASSERT_EQ(away.kivoId, bob.kivoId);
            away.presenceStatus = KivoUser::Away;
            away.forwardingKivoId = carol.kivoId;
            ASSERT_TRUE(KivoUserDao::insertOrUpdate(away, QSqlDatabase::database()));
        }
    }
    std::unique_ptr<QSignalSpy> sent;
    if (opened() == Opened::ForwardingQuestion)
        sent = std::make_unique<QSignalSpy>(chat(), &ChatWidget::chatMessageSent);
    const int logoutsBefore = service.requestCount(QStringLiteral("logout"));
    const Outcome outcome = expectedOutcome(opened(), ending());

    // The row's end from inside its loop, once the thing shows; the recall
    // question comes from its entry in the message menu.
    bool ended = false;
    bool recallChosen = false;
    bool answered = false;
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
        if (!stepBeforeTheEnd())
            return;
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
            if (endAsked) {
                ended = true;
                return;
            }
            if (isOpen()) {
                ended = true;
                end();
            }
            return;
        }
        // A lock asked for during a login finds nothing to lock: the
        // reset question, still open, is then answered Reset by the user.
        if (needsASession(ending()) && opened() == Opened::DatabaseResetQuestion) {
            if (PopupSheet* question = shownSheetSaying(QStringLiteral("Do you want to reset the database?")))
                question->performPrimaryAction();
        }
        // Reinstall, the user's answer to the offer the lock left open.
        if (needsASession(ending()) && opened() == Opened::ReinstallOffer && !answered) {
            if (QMessageBox* offer = sheetBoxSaying(updateMessage)) {
                for (QAbstractButton* button : offer->buttons())
                    if (button->text() == QLatin1String("Reinstall")) {
                        answered = true;
                        QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
                    }
            }
        }
        // With no session there is nothing to lock: the report stays, and the user cancels it.
        if (opened() == Opened::LoginWindowReport && outcome == Outcome::LoginWindow && !answered) {
            if (auto* report = shown<SupportEmailDialog>()) {
                answered = true;
                QMetaObject::invokeMethod(report->findChild<QPushButton*>(QStringLiteral("cancelPushButton")),
                                          &QPushButton::click, Qt::QueuedConnection);
            }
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
        // The server heard the session's end, a login's under way too;
        // at the login window there is none.
        if (opened() == Opened::LoginWindowReport) {
            EXPECT_EQ(service.requestCount(QStringLiteral("logout")), logoutsBefore);
        } else {
            EXPECT_GT(service.requestCount(QStringLiteral("logout")), logoutsBefore);
        }
        break;
    case Outcome::LoginWindow:
        EXPECT_EQ(code, 1);
        if (opened() != Opened::LoginWindowReport) {
            EXPECT_GT(service.requestCount(QStringLiteral("logout")), logoutsBefore);
        }
        break;
    case Outcome::IdleLocked:
        EXPECT_EQ(code, 1);
        EXPECT_EQ(application->loginState(), KivoApplication::LoggedIn);
        break;
    case Outcome::SignedIn:
        EXPECT_EQ(code, 1);
        EXPECT_EQ(application->loginState(), KivoApplication::LoggedIn);
        EXPECT_FALSE(application->isIdleLocked());
        break;
    }
    EXPECT_FALSE(application->session()->state() == HeadlessSession::State::LoggingIn ||
                 application->session()->state() == HeadlessSession::State::LoggingOut);
    // A question closed by the end is no answer.
    if (opened() == Opened::ForwardingQuestion) {
        EXPECT_EQ(sent->count(), 0) << "sent to the away recipient";
        if (outcome == Outcome::IdleLocked) {
            EXPECT_EQ(chat()->form()->textEdit->toPlainText(), draft);
        }
    }
    // A lock order's logout comes after the redraw, the report sent by then;
    // so does the user's, whose click waits for the redraw as all input does.
    if (opened() == Opened::ScreenshotRedraw && ending() != Ending::ServerLockOrder &&
        ending() != Ending::Logout) {
        EXPECT_EQ(service.requestCount(QStringLiteral("report_incident")), 0) << "a report was sent";
    }
    if (opened() == Opened::ReporterQuestion) {
        EXPECT_EQ(tracker.requestCount(QStringLiteral("create")), 0) << "a ticket was created";
    }
    // Only the user's Reinstall opens the installer's page; an ending is no answer.
    if (opened() == Opened::ReinstallOffer) {
        EXPECT_EQ(openedUrls, needsASession(ending())
                                  ? QList<QUrl>{QUrl(QStringLiteral("https://kivo.example.test/install"))}
                                  : QList<QUrl>{});
    }
    if (opened() == Opened::LoginWindowReport) {
        EXPECT_EQ(service.requestCount(QStringLiteral("report_incident")), 0) << "a report was sent";
    }
}

// Every row's thing; the scan below checks each loop of the sources against it.
const Opened everyOpened[] = {Opened::InvitationPane,    Opened::CloseQuestion,      Opened::RecentListMenu,
                              Opened::MessageMenu,       Opened::RecallQuestion,     Opened::MeasurementDialog,
                              Opened::PrintPreview,      Opened::DatabaseResetQuestion, Opened::MigrationRunning,
                              Opened::DashboardQuestion, Opened::StressTestWarning,  Opened::FeedbackDialog,
                              Opened::ReportErrorDialog, Opened::MainMenu,           Opened::SpinBoxMenu,
                              Opened::MediaFilesMenu,    Opened::ForwardingQuestion, Opened::ReporterQuestion,
                              Opened::HintFrameDeleteQuestion, Opened::HintFrameDeleteResult, Opened::ScreenshotRedraw,
                              Opened::LoginWindowReport, Opened::ReinstallOffer,   Opened::FaxContactMenu};

// Every row under every ending, but the user's Logout at the login window,
// where there is no main window and no Logout.
std::vector<std::tuple<Opened, Ending>> everyRowAndEnding()
{
    std::vector<std::tuple<Opened, Ending>> rows;
    for (Opened opened : everyOpened)
        for (Ending ending : {Ending::TrayQuit, Ending::ServerLockOrder, Ending::IdleLock,
                              Ending::SecondInstanceQuit, Ending::Logout, Ending::DatabaseError})
            if (ending != Ending::Logout || !afterSignOut(opened))
                rows.emplace_back(opened, ending);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(EveryLoopAndEnding, EndingDuringLoops, ::testing::ValuesIn(everyRowAndEnding()),
                         [](const ::testing::TestParamInfo<std::tuple<Opened, Ending>>& info) {
                             return std::string(name(std::get<0>(info.param))) + "_" +
                                    name(std::get<1>(info.param));
                         });

} // namespace

// ---- Every loop the program can open is a row of the table ----

namespace {

// A place in the program's sources that runs a nested event loop.
struct LoopSite
{
    QString file; // relative to src/
    int line = 0;
    QString code;
    // Ours: "ModalLoop::…", "Sheet", "PopupSheet"; a loop of Qt's inside a
    // NestedLoop ("NestedLoop: <the guard's line>"); else empty: unguarded.
    QString kind;
};

// The line's code, its string literals emptied and its comment cut.
QString codeOf(QString line)
{
    static const QRegularExpression literal(QStringLiteral(R"("(?:[^"\\]|\\.)*")"));
    line.replace(literal, QStringLiteral("\"\""));
    const int comment = line.indexOf(QLatin1String("//"));
    return comment < 0 ? line : line.left(comment);
}

// Names the file gives to objects whose exec() runs a loop, with the kind
// of loop: Qt's (a dialog, a menu, an event loop) or one of our sheets.
QHash<QString, QString> loopObjects(const QStringList& lines)
{
    static const QString type = QStringLiteral(
        R"((Q(?:EventLoop|Menu|Dialog|MessageBox|FileDialog|InputDialog|ColorDialog|FontDialog|ProgressDialog|)"
        R"(PrintDialog|PrintPreviewDialog|PageSetupDialog|Wizard|Drag)|PopupSheet|Sheet|\w+(?:Dialog|Menu|Box|Wizard)))");
    static const QRegularExpression declared(QStringLiteral(R"(\b%1\s*[*&]?\s*>?\s*(\w+)\s*[;(={])").arg(type));
    static const QRegularExpression held(
        QStringLiteral(R"(<\s*%1\s*>\s*(\w+)\s*[;(={])").arg(type));
    static const QRegularExpression made(
        QStringLiteral(R"((\w+)\s*=\s*(?:new\s+|std::make_(?:unique|shared)<\s*)%1\b)").arg(type));
    QHash<QString, QString> objects;
    auto kindOf = [](const QString& t) {
        return t == QLatin1String("Sheet") || t == QLatin1String("PopupSheet") ? t : QStringLiteral("Qt");
    };
    for (const QString& line : lines) {
        for (auto it = declared.globalMatch(line); it.hasNext();) {
            const auto m = it.next();
            objects.insert(m.captured(2), kindOf(m.captured(1)));
        }
        for (auto it = held.globalMatch(line); it.hasNext();) {
            const auto m = it.next();
            objects.insert(m.captured(2), kindOf(m.captured(1)));
        }
        for (auto it = made.globalMatch(line); it.hasNext();) {
            const auto m = it.next();
            objects.insert(m.captured(1), kindOf(m.captured(2)));
        }
    }
    return objects;
}

// Every call in src/ that runs a nested loop on the GUI thread.
QVector<LoopSite> loopSites()
{
    static const QRegularExpression staticHelper(QStringLiteral(
        R"(\b(?:QMessageBox::(?:information|warning|critical|question|about|aboutQt)|QFileDialog::get\w+|)"
        R"(QInputDialog::get\w+|QColorDialog::getColor|QFontDialog::getFont)\s*\()"));
    static const QRegularExpression qualifiedExec(
        QStringLiteral(R"(\b(?:QDialog|QMenu|QEventLoop|QMessageBox|QFileDialog|QInputDialog|QDrag)::exec\s*\()"));
    static const QRegularExpression bareExec(QStringLiteral(R"((?<![\w.>:])exec\s*\(\s*\))"));
    static const QRegularExpression events(QStringLiteral(R"(\bprocessEvents\s*\()"));
    static const QRegularExpression objectExec(QStringLiteral(R"(\b(\w+)\s*(?:\.|->)\s*exec\s*\()"));
    static const QRegularExpression ours(QStringLiteral(R"(\b(ModalLoop::\w+|Sheet::exec)\s*\()"));
    // A declaration or definition of an exec() of its own, not a call.
    static const QRegularExpression declaration(
        QStringLiteral(R"(^\s*(?:virtual\s+)?(?!return\b)[\w:<>*&]+\s+[\w:]*exec\s*\()"));
    static const QRegularExpression guard(QStringLiteral(R"(\bNestedLoop(?:::AtTop)?\s+\w+\s*[;({])"));

    const QDir root(QStringLiteral(KIVO_SOURCE_TREE));
    QVector<LoopSite> sites;
    QDirIterator files(root.path(), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString file = root.relativeFilePath(path);
        if (file.startsWith(QLatin1String("widget/ModalLoop.")) || file.startsWith(QLatin1String("util/NestedLoop.")))
            continue; // the guard itself
        QFile source(path);
        if (!source.open(QIODevice::ReadOnly))
            continue;
        QStringList lines;
        for (const QString& line : QString::fromUtf8(source.readAll()).split(QLatin1Char('\n')))
            lines << codeOf(line);
        const QHash<QString, QString> objects = loopObjects(lines);
        for (int i = 0; i < lines.size(); ++i) {
            const QString& line = lines.at(i);
            if (line.trimmed().startsWith(QLatin1Char('#')) || declaration.match(line).hasMatch())
                continue;
            auto add = [&](const QString& kind) { sites.push_back({file, i + 1, line.trimmed(), kind}); };
            if (const auto m = ours.match(line); m.hasMatch()) {
                add(m.captured(1) == QLatin1String("Sheet::exec") ? QStringLiteral("Sheet") : m.captured(1));
                continue;
            }
            bool raw = staticHelper.match(line).hasMatch() || qualifiedExec.match(line).hasMatch() ||
                       bareExec.match(line).hasMatch() || events.match(line).hasMatch();
            if (const auto m = objectExec.match(line); m.hasMatch() && objects.contains(m.captured(1))) {
                const QString kind = objects.value(m.captured(1));
                if (kind != QLatin1String("Qt")) {
                    add(kind);
                    continue;
                }
                raw = true;
            }
            if (!raw)
                continue;
            // Guarded when a NestedLoop stands in the lines just above.
            QString guardLine;
            for (int above = i; above >= std::max(0, i - 12) && guardLine.isEmpty(); --above)
                if (guard.match(lines.at(above)).hasMatch())
                    guardLine = lines.at(above).trimmed();
            add(guardLine.isEmpty() ? QString() : QStringLiteral("NestedLoop: ") + guardLine);
        }
    }
    return sites;
}

// The row of the table that ends a loop of each kind, and of each loop of
// Qt's run inside a NestedLoop (by file and guard); loops of that second kind
// with no row say why.
struct Coverage
{
    const char* kindOrFile;
    std::vector<Opened> rows;
    const char* withoutRow = nullptr;
    // A loop of another thread than the GUI's, which no ending touches.
    bool otherThread = false;
};

const std::vector<Coverage>& coverage()
{
    static const std::vector<Coverage> table = {
        {"ModalLoop::exec",
         {Opened::RecentListMenu, Opened::MeasurementDialog, Opened::PrintPreview, Opened::LoginWindowReport,
          Opened::FaxContactMenu}},
        {"ModalLoop::message", {Opened::CloseQuestion, Opened::DashboardQuestion, Opened::StressTestWarning}},
        // A file or text dialog is ModalLoop::exec of a QFileDialog or QInputDialog.
        {"ModalLoop::getOpenFileName", {Opened::MeasurementDialog}},
        {"ModalLoop::getSaveFileName", {Opened::MeasurementDialog}},
        {"ModalLoop::getText", {Opened::MeasurementDialog}},
        {"Sheet", {Opened::InvitationPane, Opened::ReinstallOffer}},
        {"PopupSheet", {Opened::RecallQuestion, Opened::DatabaseResetQuestion}},
        // The events in which Qt's own widgets run a menu (KivoApplication::notify).
        {"ModalLoop::mayRunQtsOwnMenu", {Opened::MainMenu, Opened::SpinBoxMenu}},
        {"application/KivoApplication.cpp", {}, "the wait for the logout that the desktop's end holds back, run where the top "
                                    "of the loop would be: endings run inside it"},
        {"db/DatabaseHelper.cpp", {Opened::MigrationRunning}},
        {"ui/settings/SupportEmailDialog.cpp", {Opened::ScreenshotRedraw}},
        {"widget/Sheet.cpp", {Opened::InvitationPane}},
        {"widget/PopupSheet.cpp", {Opened::RecallQuestion, Opened::DatabaseResetQuestion}},
        {"db/DatabaseThread.cpp", {}, "a wait for the database's own work: an ending waits for it, as for the migration"},
        {"util/platform/KeychainSecretStore.cpp", {}, "a bounded wait for the keyring before the session exists"},
        {"util/ProcessUtil.cpp", {}, "a bounded wait for another instance to end, before the application runs"},
        {"core/connect/AttachmentViewing.cpp", {}, "a bounded wait for a file's decryption, waited for by an ending"},
        {"ui/mainwindow/media/MediaFilesWidgetFileAccess.cpp", {}, "a bounded wait for a file's download, waited for by an ending"},
        {"ui/ConfirmationMessageBox.cpp", {}, "the box's own exec; the program runs it through ModalLoop::exec"},
        {"debug/UiThreadMonitor.cpp", {}, "the GUI watchdog's loop, on its own thread", true},
    };
    return table;
}

const Coverage* coverageOf(const LoopSite& site)
{
    const QString kind = site.kind.isEmpty() || site.kind.startsWith(QLatin1String("NestedLoop")) ? site.file : site.kind;
    for (const Coverage& entry : coverage())
        if (kind == QLatin1String(entry.kindOrFile))
            return &entry;
    return nullptr;
}

TEST(EveryLoopOfTheProgram, RunsInsideAGuardAndIsEndedByARowOfTheTable)
{
    const QVector<LoopSite> sites = loopSites();
    // The scan itself must see the loops it knows are there.
    ASSERT_GT(sites.size(), 50);
    for (const LoopSite& site : sites) {
        const std::string where = QStringLiteral("%1:%2: %3").arg(site.file).arg(site.line).arg(site.code).toStdString();
        const Coverage* covered = coverageOf(site);
        if (site.kind.isEmpty()) {
            EXPECT_TRUE(covered && covered->otherThread)
                << where << "\n  runs a loop that no ending can close or wait for";
            continue;
        }
        EXPECT_TRUE(covered) << where << "\n  (" << site.kind.toStdString() << ") is ended by no row of the table";
        if (covered)
            EXPECT_TRUE(!covered->rows.empty() || covered->withoutRow) << where;
    }
    for (const Coverage& entry : coverage())
        for (Opened row : entry.rows)
            EXPECT_NE(std::find(std::begin(everyOpened), std::end(everyOpened), row), std::end(everyOpened))
                << entry.kindOrFile << ": " << name(row) << " is no row of the table";
}

} // namespace
