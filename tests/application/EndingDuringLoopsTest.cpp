// A logout, lock or quit that arrives while a question, a menu, a dialog or a
// login step runs its own event loop: through the real application object and
// main window, Alice signed in against the test service and Kamailio, the
// program's event loop run as the program runs it. Each row opens one thing,
// asks for the end from inside its loop, and ends with the program at its
// login window (or locked behind it) or quit; the loop closed first, nothing
// deleted under it.

#include "SignedInProgram.h"
#include "SystemTrayHost.h"
#include "KivoTestPaths.h"
#include "ChatPageTexts.h"
#include "CipherFiles.h"
#include "ProgramWindows.h"
#include "RecordingDefaultHandler.h"
#include "SheetEnding.h"
#include "ServiceState.h"
#include "Fault.h"
#include "TrackerDouble.h"
#include "VirtualDisplay.h"

#include "application/ProgramMain.h"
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
#include <QDrag>
#include <QFileDialog>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QThread>
#include <QWebFrame>
#include <QWebView>
#include <QWindow>
#include <QLineEdit>
#include <QPointer>
#include <QListView>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QCheckBox>
#include <QLabel>
#include <QSettings>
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
#include <csignal>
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
    // Loops Qt runs inside its own widgets, which register nothing: a drag
    // of selected text, started by the mouse (on an X display, where a drag
    // runs a loop of its own) ...
    ComposerTextDrag,
    ChatPageTextDrag,
    DialogTextDrag,
    // ... and Qt's dialogs inside the print preview and its file dialog.
    PreviewPrintDialog,
    PreviewPageSetup,
    FileOverwriteQuestion,
};

// Logout is the user's, from the main window's menu; DatabaseError the
// program's reaction to a damaged database of the session; Sigterm the
// desktop's (or a service manager's) signal; IdleLockThenLogout the idle
// lock, then "Log out" on its unlock form.
enum class Ending {
    TrayQuit,
    ServerLockOrder,
    IdleLock,
    SecondInstanceQuit,
    Logout,
    DatabaseError,
    Sigterm,
    IdleLockThenLogout
};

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
    case Opened::ComposerTextDrag: return "ComposerTextDrag";
    case Opened::ChatPageTextDrag: return "ChatPageTextDrag";
    case Opened::DialogTextDrag: return "DialogTextDrag";
    case Opened::PreviewPrintDialog: return "PreviewPrintDialog";
    case Opened::PreviewPageSetup: return "PreviewPageSetup";
    case Opened::FileOverwriteQuestion: return "FileOverwriteQuestion";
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
    case Ending::Sigterm: return "Sigterm";
    case Ending::IdleLockThenLogout: return "IdleLockThenLogout";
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
           opened == Opened::ReporterQuestion || opened == Opened::ScreenshotRedraw || opened == Opened::DialogTextDrag;
}

bool isDrag(Opened opened)
{
    return opened == Opened::ComposerTextDrag || opened == Opened::ChatPageTextDrag ||
           opened == Opened::DialogTextDrag;
}

// Rows in a loop of Qt's, which the program knows nothing of, run on an X
// display of their own as a user's: offscreen, a drag ends at once.
bool inQtsOwnLoop(Opened opened)
{
    return isDrag(opened) || opened == Opened::PreviewPrintDialog || opened == Opened::PreviewPageSetup ||
           opened == Opened::FileOverwriteQuestion;
}

// The drag Qt runs now, made by a widget of any window.
QDrag* runningDrag()
{
    if (QThread::currentThread()->loopLevel() < 2)
        return nullptr;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* drag = window->findChild<QDrag*>())
            return drag;
    return nullptr;
}

// A drag of what is selected at `at` in `widget`, as the mouse makes one:
// pressed there, then moved on with the button held. Returns once the drag
// has ended.
void dragFrom(QWidget* widget, const QPoint& at)
{
    // The window may go once the drag has returned, with the end.
    const QPointer<QWindow> window = widget->window()->windowHandle();
    const QPoint start = widget->mapTo(widget->window(), at);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
    for (int step = 1; step <= 6 && window && window->isVisible(); ++step)
        QTest::mouseMove(window, start + QPoint(8 * step, 4 * step));
    if (window && window->isVisible())
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, start + QPoint(48, 24));
}

// The mouse of the test's display, moved and pressed through XTest as a
// hand does it; places are global (the display's) coordinates.
class RealMouse
{
public:
    explicit RealMouse(const QString& display) : m_x(display) {}

    bool moveTo(const QPoint& at) const
    {
        return m_x.xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
    }
    bool press() const { return m_x.xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}); }
    bool release() const { return m_x.xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}); }
    bool click(const QPoint& at) const { return moveTo(at) && press() && release(); }
    bool type(const QString& text) const { return m_x.xdotool({QStringLiteral("type"), text}); }

private:
    kivo::test::XDisplayTools m_x;
};

// Steps of real input, one per turn of the event loop, so that they go on
// inside the loop a drag runs: each step runs once its condition holds
// (none: at once). Bounded.
class Gesture
{
public:
    void add(std::function<void()> act, std::function<bool()> ready = {})
    {
        m_steps.push_back({std::move(ready), std::move(act)});
    }
    // Runs the steps; true once the last has run.
    bool run(int timeoutMs = 30000)
    {
        QTimer tick;
        tick.setInterval(15);
        QObject::connect(&tick, &QTimer::timeout, [this] {
            if (m_next < m_steps.size() && (!m_steps[m_next].ready || m_steps[m_next].ready()))
                m_steps[m_next++].act();
        });
        tick.start();
        return processEventsUntil([this] { return m_next == m_steps.size(); }, timeoutMs);
    }

private:
    struct Step
    {
        std::function<bool()> ready;
        std::function<void()> act;
    };
    std::vector<Step> m_steps;
    size_t m_next = 0;
};

// Counts the drags that start while it watches.
class DragCount
{
public:
    DragCount()
    {
        m_watch.setInterval(2);
        QObject::connect(&m_watch, &QTimer::timeout, [this] {
            const bool running = runningDrag() != nullptr;
            if (running && !m_running)
                ++m_count;
            m_running = running;
        });
        m_watch.start();
    }
    int count() const { return m_count; }

private:
    QTimer m_watch;
    bool m_running = false;
    int m_count = 0;
};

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
    case Ending::Sigterm:
        return Outcome::Quit;
    case Ending::ServerLockOrder:
    case Ending::Logout:
    case Ending::IdleLockThenLogout:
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

// The program signed in as Alice, and the endings as the user, the service
// or the desktop asks for them.
class ProgramEndings : public kivo::test::SignedInProgram
{
protected:
    void TearDown() override
    {
        quitSignal.reset();
        SignedInProgram::TearDown();
    }

    // The program's own handling of SIGTERM, as its main installs it.
    void quitOnSignals()
    {
        quitSignal = ::quitOnSignals(*application);
        ASSERT_TRUE(quitSignal) << "a SIGTERM would end the test process";
    }

    void askForEnding(Ending ending)
    {
        switch (ending) {
        case Ending::TrayQuit: {
            QSystemTrayIcon* tray = application->trayIcon();
            ASSERT_TRUE(tray && tray->contextMenu());
            triggerEntry(tray->contextMenu(), QLatin1String("Quit"));
            break;
        }
        case Ending::ServerLockOrder:
            service.withState([&](kivo::test::ServiceState& state) {
                state.userById(alice.kivoId)->deviceStatus = {
                    {QStringLiteral("lock_state"), QStringLiteral("locking")},
                    {QStringLiteral("wipe_state"), QStringLiteral("none")}};
                return 0;
            });
            kx::web::GetDeviceStatusWebService(application->webClient())
                .call(kx::web::GetDeviceStatusWebService::Callback());
            break;
        case Ending::IdleLock:
        case Ending::IdleLockThenLogout:
            // The second step, "Log out" on the unlock form, is the row's to take.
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
        case Ending::Sigterm:
            ASSERT_TRUE(quitSignal);
            ::kill(::getpid(), SIGTERM);
            break;
        }
    }

    // The settings window on one of its pages, reached as a user reaches it.
    SettingsWidget* settingsPage(int page)
    {
        if (!kivo::test::chooseFromMainMenu(roster(), QStringLiteral("Settings")))
            return nullptr;
        SettingsWidget* settings = mainWindow()->settingsWidget();
        auto* list =
            settings ? settings->findChild<QListWidget*>(QStringLiteral("categoryListWidget")) : nullptr;
        if (!list || list->item(page)->isHidden())
            return nullptr;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list->visualItemRect(list->item(page)).center());
        return settings->currentPage() == page ? settings : nullptr;
    }

    // "Log out" on the unlock form of the idle lock, clicked; false while the form does not show.
    bool logOutAtTheUnlockForm()
    {
        if (!application->isIdleLocked() || !dialog() || !dialog()->isVisible())
            return false;
        auto* button = dialog()->findChild<QPushButton*>(QStringLiteral("switchUserButton"));
        if (!button || !button->isVisible())
            return false;
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
    }

    std::unique_ptr<QObject> quitSignal;
};

class EndingDuringLoops : public ProgramEndings,
                          public ::testing::WithParamInterface<std::tuple<Opened, Ending>>
{
protected:
    void beforeApplication() override
    {
        if (!inQtsOwnLoop(opened()))
            return;
        display = xvfb.start();
        ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start (scripts/setup installs it)";
        for (const char* name : {"DISPLAY", "QT_QPA_PLATFORM"})
            previous.append(qgetenv(name));
        qputenv("DISPLAY", display.toLatin1());
        qputenv("QT_QPA_PLATFORM", "xcb");
        if (opened() == Opened::ComposerTextDrag) {
            const QString missing = kivo::test::XDisplayTools::missingTool();
            ASSERT_TRUE(missing.isEmpty())
                << missing.toStdString() << " is not installed (scripts/setup installs it)";
            mouse = std::make_unique<RealMouse>(display);
        }
    }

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
        // The hand lets go, whatever became of the row.
        if (mouse)
            mouse->release();
        // The double's thread stops through the application's event machinery.
        tracker.stop();
        ProgramEndings::TearDown();
        kx::Session::instance()->setIsTesterMode(false);
        xvfb.stop();
        if (previous.size() == 2) {
            qputenv("DISPLAY", previous.at(0));
            qputenv("QT_QPA_PLATFORM", previous.at(1));
        }
    }

    kivo::test::VirtualDisplay xvfb;
    QString display;
    QList<QByteArray> previous;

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
        if (NestedLoop::depth() == 0 && !isDrag(opened()))
            return false;
        switch (opened()) {
        case Opened::ComposerTextDrag:
        case Opened::ChatPageTextDrag:
        case Opened::DialogTextDrag:
            return runningDrag() != nullptr;
        case Opened::PreviewPrintDialog:
            return shown<QPrintDialog>() != nullptr;
        case Opened::PreviewPageSetup:
            return shown<QPageSetupDialog>() != nullptr;
        case Opened::FileOverwriteQuestion:
            return boxSaying(QStringLiteral("already exists"));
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
        case Opened::PreviewPrintDialog:
        case Opened::PreviewPageSetup:
        case Opened::FileOverwriteQuestion:
            chat()->onPrintButtonClicked();
            break;
        case Opened::ComposerTextDrag:
            chat()->form()->textEdit->setPlainText(draft);
            chat()->form()->textEdit->selectAll();
            break;
        case Opened::ChatPageTextDrag:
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
        case Opened::DialogTextDrag:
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
        levelAtEnd = QThread::currentThread()->loopLevel();
        askForEnding(ending());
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
            // No loop of Qt's left running either: a drag would go on behind the lock.
            return NestedLoop::depth() == 0 && QThread::currentThread()->loopLevel() == 1 &&
                   application->isIdleLocked() && loginWindow &&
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
        case Opened::ComposerTextDrag:
            // A hand's drag: pressed on the selected draft, the first move
            // already out of the field, the button held from then on.
            if (SpellTextEdit* edit = chat()->form()->textEdit; exposed(edit) && edit->textCursor().hasSelection()) {
                QTextCursor inside(edit->document());
                inside.setPosition(2);
                const QPoint from = edit->viewport()->mapToGlobal(edit->cursorRect(inside).center());
                EXPECT_TRUE(mouse->moveTo(from) && mouse->press() &&
                            mouse->moveTo(QPoint(from.x(), edit->mapToGlobal(QPoint(0, 0)).y() - 24)));
                hand = Hand::Holding;
                stepDone = true;
            }
            return false;
        case Opened::ChatPageTextDrag:
            if (QWebView* page = chat()->form()->webView2; exposed(page)) {
                // The message's text selected, and where it shows.
                const QVariantList at =
                    page->page()
                        ->mainFrame()
                        ->evaluateJavaScript(QStringLiteral(
                            "(function() {"
                            "  var walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT, null, false);"
                            "  for (var node = walk.nextNode(); node; node = walk.nextNode()) {"
                            "    if (node.nodeValue.indexOf('Bed 4 needs you') < 0) continue;"
                            "    var range = document.createRange(); range.selectNodeContents(node);"
                            "    window.getSelection().removeAllRanges(); window.getSelection().addRange(range);"
                            "    var box = range.getBoundingClientRect();"
                            "    return [box.left + 4, box.top + box.height / 2];"
                            "  }"
                            "  return [];"
                            "})()"))
                        .toList();
                if (at.size() == 2)
                    startDrag(page, QPoint(at.at(0).toInt(), at.at(1).toInt()));
            }
            return false;
        case Opened::DialogTextDrag:
            if (auto* report = shown<SupportEmailDialog>(); exposed(report)) {
                auto* field = report->findChild<QPlainTextEdit*>(QStringLiteral("messageTextEdit"));
                field->setPlainText(QStringLiteral("Twice a day"));
                field->selectAll();
                QTextCursor inside(field->document());
                inside.setPosition(2);
                startDrag(field->viewport(), field->cursorRect(inside).center());
            }
            return false;
        case Opened::PreviewPrintDialog:
        case Opened::PreviewPageSetup:
            if (auto* preview = shown<ExtPrintPreviewDialog>()) {
                // Printed into a file of the test's, should it print.
                preview->printer()->setOutputFormat(QPrinter::PdfFormat);
                preview->printer()->setOutputFileName(printedPath());
                const QLatin1String entry(opened() == Opened::PreviewPrintDialog ? "Print" : "Page setup");
                for (QAction* action : preview->findChildren<QAction*>())
                    if (action->text() == entry)
                        QMetaObject::invokeMethod(action, &QAction::trigger, Qt::QueuedConnection);
                stepDone = true;
            }
            return false;
        case Opened::FileOverwriteQuestion:
            if (auto* files = shown<QFileDialog>()) {
                // The name of a file that is there: Save asks whether to replace it.
                files->selectFile(keptPath());
                QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
                stepDone = true;
            } else if (auto* preview = shown<ExtPrintPreviewDialog>(); preview && !exportAsked) {
                exportAsked = true;
                QMetaObject::invokeMethod(preview->exportToPdfAction(), &QAction::trigger, Qt::QueuedConnection);
            }
            return false;
        default:
            return true;
        }
    }

    // The hand of the composer's drag: it holds the button through the end
    // and lets go after it, over what shows then; where the idle lock's form
    // shows, it types into its password field.
    enum class Hand { Idle, Holding, Moved, Released, Typed, Done };
    Hand hand = Hand::Idle;

    QLineEdit* passwordField() const
    {
        return dialog() ? dialog()->findChild<QLineEdit*>(QStringLiteral("passwordLineEdit")) : nullptr;
    }

    // One step of the hand a turn; true once it is done.
    bool handAfterTheEnd(Outcome outcome)
    {
        if (hand == Hand::Done)
            return true;
        if (runningDrag() || QThread::currentThread()->loopLevel() > 1 || !endUnderWay())
            return false;
        QLineEdit* password = passwordField();
        const bool form = password && password->isVisible() && password->window()->isVisible();
        switch (hand) {
        case Hand::Holding: {
            // Still held, over the form that shows now, or where the window was.
            const QPoint to = form ? password->mapToGlobal(password->rect().center()) : QPoint(300, 300);
            EXPECT_TRUE(mouse->moveTo(to - QPoint(12, 6)) && mouse->moveTo(to));
            hand = Hand::Moved;
            return false;
        }
        case Hand::Moved:
            EXPECT_TRUE(mouse->release());
            hand = Hand::Released;
            return false;
        case Hand::Released:
            if (outcome != Outcome::IdleLocked || !form) {
                hand = Hand::Done;
                return true;
            }
            EXPECT_TRUE(mouse->click(password->mapToGlobal(password->rect().center())) &&
                        mouse->type(QStringLiteral("pw")));
            hand = Hand::Typed;
            return false;
        case Hand::Typed:
            if (password->text() != QLatin1String("pw"))
                return false;
            hand = Hand::Done;
            return true;
        default:
            return false;
        }
    }

    static bool exposed(QWidget* widget)
    {
        return widget && widget->isVisible() && widget->window()->windowHandle() &&
               widget->window()->windowHandle()->isExposed();
    }

    // The drag starts from the event loop: the step must not run inside it.
    void startDrag(QWidget* widget, const QPoint& at)
    {
        const QPointer<QWidget> source(widget);
        QMetaObject::invokeMethod(
            application.get(),
            [source, at] {
                if (source)
                    dragFrom(source, at);
            },
            Qt::QueuedConnection);
        stepDone = true;
    }

    // The program's end under way, as the user could see it; the quit from
    // the tray shows nothing until it has run.
    bool endUnderWay() const
    {
        return ending() == Ending::TrayQuit || application->loginState() != KivoApplication::LoggedIn ||
               application->isIdleLocked() || !mainWindow() || !mainWindow()->isVisible();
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
    int levelAtEnd = -1;
    // The file the print dialog would print into, and one the file dialog
    // is asked to replace.
    QString printedPath() const { return QDir(alice.dataDir).filePath(QStringLiteral("printed.pdf")); }
    QString keptPath() const { return QDir(alice.dataDir).filePath(QStringLiteral("kept.pdf")); }
    bool exportAsked = false;
    std::unique_ptr<RealMouse> mouse;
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
    if (opened() == Opened::FileOverwriteQuestion) {
        QFile kept(keptPath());
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly) && kept.write("kept") == 4);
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
        // The user's answer to Qt's dialog, should it still be shown once the
        // end is under way: it must not count. The page setup is left to the
        // end alone.
        if (inQtsOwnLoop(opened()) && !answered && endUnderWay()) {
            if (auto* print = shown<QPrintDialog>()) {
                answered = true;
                QMetaObject::invokeMethod(print, &QDialog::accept, Qt::QueuedConnection);
            } else if (boxSaying(QStringLiteral("already exists"))) {
                answered = true;
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                QMetaObject::invokeMethod(box->button(QMessageBox::Yes), &QAbstractButton::click, Qt::QueuedConnection);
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
        if (opened() == Opened::ComposerTextDrag && !handAfterTheEnd(outcome))
            return;
        if (isOver(outcome))
            QCoreApplication::exit(1);
    });
    step.start();
    std::unique_ptr<DragCount> drags;
    if (opened() == Opened::ComposerTextDrag)
        drags = std::make_unique<DragCount>();
    QTimer::singleShot(0, application.get(), [this] { open(); });
    const int code = application->exec();
    step.stop();

    ASSERT_NE(code, 99) << "the row did not end in time; state " << application->loginState() << ", hand "
                        << int(hand) << ", ended " << ended << ", over " << isOver(outcome);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(depthAtEnd > 0 || (isDrag(opened()) && levelAtEnd > 1)) << "the end was not asked for inside the loop";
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
    // Qt's dialogs closed by the end answered nothing: nothing printed, the
    // file asked about left as it was.
    if (opened() == Opened::PreviewPrintDialog) {
        EXPECT_FALSE(QFileInfo::exists(printedPath())) << "printed after the end";
    }
    if (opened() == Opened::FileOverwriteQuestion) {
        QFile kept(keptPath());
        EXPECT_TRUE(kept.open(QIODevice::ReadOnly) && kept.readAll() == "kept") << "replaced after the end";
    }
    // The end cancels the drag for good: no drag starts again from the
    // hidden window while the button is held, and nothing of the draft
    // reaches the form, which takes the keys typed; a lock takes nothing
    // from the draft.
    if (opened() == Opened::ComposerTextDrag) {
        EXPECT_EQ(drags->count(), 1) << "the drag started again after the end";
        if (QLineEdit* password = passwordField()) {
            EXPECT_FALSE(password->text().contains(QStringLiteral("Bed"))) << password->text().toStdString();
        }
        if (outcome == Outcome::IdleLocked) {
            EXPECT_EQ(chat()->form()->textEdit->toPlainText(), draft);
            EXPECT_EQ(passwordField()->text().toStdString(), "pw");
        }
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
                              Opened::LoginWindowReport, Opened::ReinstallOffer,   Opened::FaxContactMenu,
                              Opened::ComposerTextDrag,  Opened::ChatPageTextDrag,   Opened::DialogTextDrag,
                              Opened::PreviewPrintDialog, Opened::PreviewPageSetup,  Opened::FileOverwriteQuestion};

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

// ---- What a settings page holds unsent reaches the service at every ending ----

// The edits the settings window sends only when their page is left: an Away
// message, and a number for escalated calls.
enum class UnsentEdit { AwayMessage, EscalatedCallNumber };

const char* name(UnsentEdit edit)
{
    return edit == UnsentEdit::AwayMessage ? "AwayMessage" : "EscalatedCallNumber";
}

class UnsentEditsAtEveryEnding : public ProgramEndings
{
protected:
    void signIn()
    {
        application->onLoginRequested(alice.email, alice.password);
        ASSERT_TRUE(processEventsUntil(
            [&] {
                return application->loginState() == KivoApplication::LoggedIn && mainWindow() &&
                       mainWindow()->isVisible();
            },
            30000))
            << "state " << application->loginState();
    }

    static const char* operation(UnsentEdit edit)
    {
        return edit == UnsentEdit::AwayMessage ? "set_presence_status" : "update_escalated_callnotify_info";
    }

    // What the service holds of the edit now.
    QString held(UnsentEdit edit)
    {
        return service.withState([&](kivo::test::ServiceState& state) {
            const kivo::test::TestUser* user = state.userById(alice.kivoId);
            if (edit == UnsentEdit::AwayMessage)
                return user->presenceStatus == int(KivoUser::Away) ? user->presenceMessage : QString();
            return user->escalatedCallNotifyInfo.value(QStringLiteral("escalation_number")).toString();
        });
    }

    // Signed in, the settings window open on the edit's page, the row's own
    // text typed there and left unsent; the ending asked for then. Over once
    // the program has quit or shows its login window.
    // `refused`: the service refuses the edit; what the session could not
    // tell any more is told on the login window, or under the next start's.
    void endWithTheEditUnsent(UnsentEdit edit, Ending ending, const QString& typed, bool refused = false)
    {
        ASSERT_NO_FATAL_FAILURE(signIn());
        const bool away = edit == UnsentEdit::AwayMessage;
        SettingsWidget* settings =
            settingsPage(away ? SettingsWidget::MyProfile : SettingsWidget::EscalatedCall);
        ASSERT_TRUE(settings);
        if (away) {
            auto* choice = settings->findChild<QRadioButton*>(QStringLiteral("presenceAwayRadioButton"));
            ASSERT_TRUE(choice);
            QTest::mouseClick(choice, Qt::LeftButton, Qt::NoModifier, QPoint(4, choice->height() / 2));
            ASSERT_TRUE(choice->isChecked());
        }
        auto* field = settings->findChild<QLineEdit*>(
            QLatin1String(away ? "awayPresenceMessageLineEdit" : "escalatedCallPhoneNumberLineEdit"));
        ASSERT_TRUE(field && field->isVisible());
        field->selectAll();
        QTest::keyClicks(field, typed);
        ASSERT_EQ(field->text(), typed);
        const int sentBefore = service.requestCount(QLatin1String(operation(edit)));

        const bool quits = ending == Ending::TrayQuit || ending == Ending::Sigterm;
        const QString said = QLatin1String(edit == UnsentEdit::AwayMessage ? "away message did not reach"
                                                                          : "escalated calls go did not reach");
        // Seen on the login window's sheet, which waits for the user.
        bool told = false;
        QTimer step;
        step.setInterval(5);
        QDeadlineTimer deadline(kivo::test::waitMs(60000));
        QObject::connect(&step, &QTimer::timeout, [&] {
            if (deadline.hasExpired()) {
                QCoreApplication::exit(99);
                return;
            }
            if (ending == Ending::IdleLockThenLogout &&
                application->loginState() == KivoApplication::LoggedIn && logOutAtTheUnlockForm())
                return;
            const bool atLoginWindow = application->loginState() == KivoApplication::LoggedOut &&
                                       !application->mainWindow() && dialog() && dialog()->isVisible() &&
                                       application->session()->state() == HeadlessSession::State::LoggedOut;
            if (refused && atLoginWindow && shownSheetSaying(said))
                told = true;
            if (!quits && atLoginWindow && (!refused || told))
                QCoreApplication::exit(1);
        });
        step.start();
        QTimer::singleShot(0, application.get(), [&] { askForEnding(ending); });
        const int code = application->exec();
        step.stop();
        ASSERT_NE(code, 99) << "the program did not end in time; state " << application->loginState();
        EXPECT_EQ(code, quits ? 0 : 1);
        EXPECT_EQ(application->loginState(), KivoApplication::LoggedOut);
        EXPECT_EQ(service.requestCount(QLatin1String(operation(edit))), sentBefore + 1);
        if (!refused) {
            EXPECT_EQ(held(edit).toStdString(), typed.toStdString())
                << "the edit did not reach the service before the session ended";
        } else {
            EXPECT_NE(held(edit).toStdString(), typed.toStdString());
            if (!quits) {
                EXPECT_TRUE(told) << "the login window does not say the edit was refused";
            } else {
                // The next start's login window.
                EXPECT_TRUE(QSettings().value(QStringLiteral("KivoApplication/noticeAfterLogout"))
                                .toStringList()
                                .join(' ')
                                .contains(said));
                application->showSplashScreen(true, QString());
                auto* alert = dialog() ? dialog()->findChild<QLabel*>(QStringLiteral("extraAlertLabel")) : nullptr;
                ASSERT_TRUE(alert);
                EXPECT_TRUE(alert->text().contains(said)) << alert->text().toStdString();
                EXPECT_FALSE(QSettings().contains(QStringLiteral("KivoApplication/noticeAfterLogout")));
            }
        }

        if (ending == Ending::ServerLockOrder) {
            // The service lifts its lock: the next row signs in again.
            service.withState([&](kivo::test::ServiceState& state) {
                state.userById(alice.kivoId)->deviceStatus.clear();
                return 0;
            });
            application->onUnlockRequested(alice.email, alice.password);
            ASSERT_TRUE(processEventsUntil([&] { return !application->isDeviceLocked(); }, 20000));
        }
    }
};

// Every ending sends what the page holds as leaving the page does, and the
// session's end waits for the service to have it: afterwards the service
// holds the typed text, not the one before. One program walks the table.
TEST_F(UnsentEditsAtEveryEnding, ReachTheServiceBeforeTheSessionEnds)
{
    ASSERT_NO_FATAL_FAILURE(quitOnSignals());
    int row = 0;
    for (UnsentEdit edit : {UnsentEdit::AwayMessage, UnsentEdit::EscalatedCallNumber}) {
        for (Ending ending : {Ending::Logout, Ending::TrayQuit, Ending::IdleLockThenLogout,
                              Ending::ServerLockOrder, Ending::Sigterm}) {
            ++row;
            SCOPED_TRACE(std::string(name(edit)) + " at " + name(ending));
            const QString typed = edit == UnsentEdit::AwayMessage
                                      ? QStringLiteral("Back at %1").arg(row)
                                      : QStringLiteral("+1 555 01%1").arg(row, 2, 10, QLatin1Char('0'));
            ASSERT_NO_FATAL_FAILURE(endWithTheEditUnsent(edit, ending, typed));
        }
    }
}

// The service refuses the edit the ending sends: the user is told on the
// login window that follows, or under the next start's when the program
// quit; never only in the log.
TEST_F(UnsentEditsAtEveryEnding, ARefusalIsToldOnTheLoginWindowOrAtTheNextStart)
{
    ASSERT_NO_FATAL_FAILURE(quitOnSignals());
    int row = 0;
    for (UnsentEdit edit : {UnsentEdit::AwayMessage, UnsentEdit::EscalatedCallNumber}) {
        for (Ending ending : {Ending::Logout, Ending::TrayQuit, Ending::IdleLockThenLogout,
                              Ending::ServerLockOrder, Ending::Sigterm}) {
            ++row;
            SCOPED_TRACE(std::string(name(edit)) + " refused at " + name(ending));
            const QString typed = edit == UnsentEdit::AwayMessage
                                      ? QStringLiteral("Gone at %1").arg(row)
                                      : QStringLiteral("+1 555 02%1").arg(row, 2, 10, QLatin1Char('0'));
            service.addFault(QLatin1String(operation(edit)), kivo::test::Fault::jsonError(5, QStringLiteral("Not now")));
            ASSERT_NO_FATAL_FAILURE(endWithTheEditUnsent(edit, ending, typed, true));
            service.clearFaults();
        }
    }
}

// ---- A drag of the composer's text with real input ----

// Alice's program on a display of the test's own, with a conversation
// open whose composer holds a draft, all of it selected.
class ComposerDragWithRealInput : public ProgramEndings
{
protected:
    void beforeApplication() override
    {
        const QString missing = kivo::test::XDisplayTools::missingTool();
        ASSERT_TRUE(missing.isEmpty())
            << missing.toStdString() << " is not installed (scripts/setup installs it)";
        display = xvfb.start();
        ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start (scripts/setup installs it)";
        for (const char* name : {"DISPLAY", "QT_QPA_PLATFORM"})
            previous.append(qgetenv(name));
        qputenv("DISPLAY", display.toLatin1());
        qputenv("QT_QPA_PLATFORM", "xcb");
        mouse = std::make_unique<RealMouse>(display);
    }

    void TearDown() override
    {
        ProgramEndings::TearDown();
        xvfb.stop();
        if (previous.size() == 2) {
            qputenv("DISPLAY", previous.at(0));
            qputenv("QT_QPA_PLATFORM", previous.at(1));
        }
    }

    void signInWithADraft()
    {
        application->onLoginRequested(alice.email, alice.password);
        ASSERT_TRUE(processEventsUntil(
            [&] { return application->loginState() == KivoApplication::LoggedIn && mainWindow(); }, 30000));
        QString error;
        const std::shared_ptr<core::connect::ChatMessage> message =
            application->session()->sendText(bob.kivoId, QStringLiteral("Bed 4 needs you"), &error);
        ASSERT_TRUE(message) << error.toStdString();
        chat()->openConversation(message->conversationId);
        SpellTextEdit* edit = composer();
        ASSERT_TRUE(processEventsUntil(
            [&] {
                return edit->isVisible() && edit->isEnabled() && edit->window()->windowHandle() &&
                       edit->window()->windowHandle()->isExposed();
            },
            10000));
        edit->setFocus();
        edit->setPlainText(draft);
        edit->selectAll();
    }

    SpellTextEdit* composer() const { return chat()->form()->textEdit; }

    // Where the draft's third letter shows, on the display.
    QPoint onTheDraft() const
    {
        QTextCursor inside(composer()->document());
        inside.setPosition(2);
        return composer()->viewport()->mapToGlobal(composer()->cursorRect(inside).center());
    }

    // Past the draft's end, on its line.
    QPoint afterTheDraft() const
    {
        QTextCursor end(composer()->document());
        end.movePosition(QTextCursor::End);
        return composer()->viewport()->mapToGlobal(composer()->cursorRect(end).center() + QPoint(40, 0));
    }

    static QPoint middleOf(const QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

    // Past the deadline, a drag that keeps starting again is stopped, and
    // the button let go, so that the row ends (and fails).
    void stopADragThatDoesNotEnd(const QDeadlineTimer& deadline)
    {
        if (!deadline.hasExpired())
            return;
        if (!stopped) {
            stopped = true;
            mouse->release();
        }
        QDrag::cancel();
        // Qt's text field restarts its drag from its auto-scroll until it hears a release.
        QMouseEvent release(QEvent::MouseButtonRelease, QPoint(1, 1), QPoint(1, 1), QPoint(1, 1),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(composer()->viewport(), &release);
        QCoreApplication::exit(99);
    }
    bool stopped = false;

    kivo::test::VirtualDisplay xvfb;
    QString display;
    QList<QByteArray> previous;
    std::unique_ptr<RealMouse> mouse;
    const QString draft = QStringLiteral("Bed five as well");
};

// Pressed on the selected draft, moved with the button held onto the
// roster's search field and released there, a hand's drag out of the
// composer: the search field gets a copy, the composer keeps its draft,
// and afterwards a press starts no drag and typed keys reach the field
// pressed. The program's event loop runs as the program runs it.
TEST_F(ComposerDragWithRealInput, ADragOutOfTheComposerLeavesItAsItWas)
{
    ASSERT_NO_FATAL_FAILURE(signInWithADraft());
    auto* search = roster()->findChild<QLineEdit*>(QStringLiteral("searchLineEdit"));
    ASSERT_TRUE(search && search->isVisible());
    search->clear();
    const QPoint from = onTheDraft();
    const QPoint to = middleOf(search);
    int drags = -1;
    int dragsAfter = -1;
    QTimer::singleShot(0, application.get(), [&] {
        const DragCount count;
        Gesture drag;
        drag.add([&] { mouse->moveTo(from); });
        drag.add([&] { mouse->press(); });
        // One move with the button held, straight onto the search field.
        drag.add([&] { mouse->moveTo(to); });
        drag.add([&] { mouse->release(); });
        const bool dragged =
            drag.run() && processEventsUntil([&] { return !search->text().isEmpty(); }, 10000);
        drags = count.count();
        // Then a press in the composer, and keys.
        Gesture after;
        after.add([&] { mouse->click(afterTheDraft()); });
        after.add([&] { mouse->type(QStringLiteral(" ok")); });
        const bool typed =
            dragged && after.run() &&
            processEventsUntil([&] { return composer()->toPlainText().endsWith(QLatin1String("ok")); },
                               10000);
        kivo::test::processEventsFor(300);
        dragsAfter = count.count();
        QCoreApplication::exit(typed ? 1 : 2);
    });
    const QDeadlineTimer deadline(kivo::test::waitMs(60000));
    QTimer guard;
    guard.setInterval(50);
    QObject::connect(&guard, &QTimer::timeout, [&] { stopADragThatDoesNotEnd(deadline); });
    guard.start();
    EXPECT_EQ(application->exec(), 1) << "composer " << composer()->toPlainText().toStdString() << ", search "
                                      << search->text().toStdString();
    EXPECT_EQ(drags, 1);
    EXPECT_EQ(dragsAfter, drags) << "a press started another drag";
    EXPECT_EQ(search->text().toStdString(), draft.toStdString()) << "the search field got no copy";
    EXPECT_EQ(composer()->toPlainText().toStdString(), (draft + QStringLiteral(" ok")).toStdString());
    EXPECT_EQ(QThread::currentThread()->loopLevel(), 0);
}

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

// The sources of src/, each line's code only.
struct SourceFile
{
    QString file; // relative to src/
    QStringList lines;
};

QVector<SourceFile> sourceFiles()
{
    const QDir root(QStringLiteral(KIVO_SOURCE_TREE));
    QVector<SourceFile> files;
    QDirIterator found(root.path(), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (found.hasNext()) {
        const QString path = found.next();
        QFile source(path);
        if (!source.open(QIODevice::ReadOnly))
            continue;
        SourceFile file{root.relativeFilePath(path), {}};
        for (const QString& line : QString::fromUtf8(source.readAll()).split(QLatin1Char('\n')))
            file.lines << codeOf(line);
        files.push_back(file);
    }
    return files;
}

// Qt's classes whose exec() runs a loop.
const QStringList qtLoopClasses = {
    QStringLiteral("QEventLoop"),     QStringLiteral("QMenu"),          QStringLiteral("QDialog"),
    QStringLiteral("QMessageBox"),    QStringLiteral("QFileDialog"),    QStringLiteral("QInputDialog"),
    QStringLiteral("QColorDialog"),   QStringLiteral("QFontDialog"),    QStringLiteral("QProgressDialog"),
    QStringLiteral("QPrintDialog"),   QStringLiteral("QPrintPreviewDialog"), QStringLiteral("QPageSetupDialog"),
    QStringLiteral("QErrorMessage"),  QStringLiteral("QWizard"),        QStringLiteral("QDrag"),
    QStringLiteral("QAbstractPrintDialog")};

// Every class of the sources whose exec() runs a loop, whatever its name,
// by what it derives from (through any number of classes of ours): Qt's
// loop classes, or our sheets.
QHash<QString, QString> loopClasses(const QVector<SourceFile>& files)
{
    static const QRegularExpression declaration(
        QStringLiteral(R"(^\s*class\s+(?:[A-Z_0-9]+\s+)?(\w+)\s*(?:final\s*)?:\s*([^{;]+))"));
    static const QRegularExpression base(QStringLiteral(R"((?:public|protected|private)?\s*([\w:]+)\s*(?:<[^>]*>)?)"));
    QHash<QString, QStringList> bases;
    for (const SourceFile& file : files)
        for (const QString& line : file.lines)
            if (const auto m = declaration.match(line); m.hasMatch())
                for (const QString& one : m.captured(2).split(QLatin1Char(','))) {
                    const auto b = base.match(one.trimmed());
                    if (b.hasMatch())
                        bases[m.captured(1)] << b.captured(1).section(QLatin1String("::"), -1);
                }
    QHash<QString, QString> kinds;
    for (const QString& name : qtLoopClasses)
        kinds.insert(name, QStringLiteral("Qt"));
    kinds.insert(QStringLiteral("Sheet"), QStringLiteral("Sheet"));
    kinds.insert(QStringLiteral("PopupSheet"), QStringLiteral("PopupSheet"));
    // Until no class is added: a class takes the kind of its first base that has one.
    for (bool added = true; added;) {
        added = false;
        for (auto it = bases.constBegin(); it != bases.constEnd(); ++it) {
            if (kinds.contains(it.key()))
                continue;
            for (const QString& one : it.value())
                if (kinds.contains(one)) {
                    kinds.insert(it.key(), kinds.value(one));
                    added = true;
                    break;
                }
        }
    }
    return kinds;
}

// Names the lines give to objects whose exec() runs a loop, with the kind
// of loop: Qt's (a dialog, a menu, an event loop) or one of our sheets. A
// class of ours counts by what it derives from; one declared nowhere in
// src/ by its name's end.
QHash<QString, QString> loopObjects(const QStringList& lines, const QHash<QString, QString>& classes)
{
    static const QRegularExpression declared(QStringLiteral(R"(\b(\w+)\s*[*&]?\s*>?\s*(\w+)\s*[;(={])"));
    static const QRegularExpression held(QStringLiteral(R"(<\s*(\w+)\s*>\s*(\w+)\s*[;(={])"));
    static const QRegularExpression made(
        QStringLiteral(R"((\w+)\s*=\s*(?:new\s+|std::make_(?:unique|shared)<\s*)(\w+))"));
    static const QRegularExpression byName(QStringLiteral(R"((?:Dialog|Menu|Box|Wizard)$)"));
    QHash<QString, QString> objects;
    auto take = [&](const QString& type, const QString& object) {
        if (classes.contains(type))
            objects.insert(object, classes.value(type));
        else if (byName.match(type).hasMatch())
            objects.insert(object, QStringLiteral("Qt"));
    };
    for (const QString& line : lines) {
        for (const QRegularExpression* pattern : {&declared, &held}) {
            for (auto it = pattern->globalMatch(line); it.hasNext();) {
                const auto m = it.next();
                take(m.captured(1), m.captured(2));
            }
        }
        for (auto it = made.globalMatch(line); it.hasNext();) {
            const auto m = it.next();
            take(m.captured(2), m.captured(1));
        }
    }
    return objects;
}

// The NestedLoop declared in a block that encloses line `at` of its
// function, if any: looked for upwards, skipping blocks that closed before
// the line, up to the function's start (a line at the margin).
QString enclosingGuard(const QStringList& lines, int at)
{
    static const QRegularExpression guard(QStringLiteral(R"(\bNestedLoop(?:::AtTop)?\s+\w+\s*[;({])"));
    int closedBlocks = 0;
    for (int above = at; above >= 0; --above) {
        const QString& line = lines.at(above);
        // The call's own line counts only up to the call; braces after it do not enclose it.
        for (int i = line.size() - 1; i >= 0 && above != at; --i) {
            if (line.at(i) == QLatin1Char('}'))
                ++closedBlocks;
            else if (line.at(i) == QLatin1Char('{') && closedBlocks > 0)
                --closedBlocks;
        }
        if (closedBlocks == 0 && guard.match(line).hasMatch())
            return line.trimmed();
        if (above != at && !line.isEmpty() && !line.at(0).isSpace() && !line.startsWith(QLatin1Char('#')) &&
            !line.startsWith(QLatin1Char('}')))
            return QString();
    }
    return QString();
}

// Every call in src/ that runs a nested loop on the GUI thread. A call may
// be split over two lines ("dialog" and "->exec()"); an object's type comes
// from the file, or from the header of a class whose members the file
// defines.
QVector<LoopSite> loopSites(const QVector<SourceFile>& files)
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
    static const QRegularExpression classDeclared(QStringLiteral(R"(^\s*class\s+(?:[A-Z_0-9]+\s+)?(\w+)\b[^;]*$)"));
    static const QRegularExpression memberDefined(QStringLiteral(R"(^\w[\w:<>*& ]*?\b(\w+)::~?\w+\s*\()"));

    const QHash<QString, QString> classes = loopClasses(files);
    // The loop objects each class's header declares (its members).
    QHash<QString, QHash<QString, QString>> members;
    for (const SourceFile& file : files) {
        if (!file.file.endsWith(QLatin1String(".h")))
            continue;
        const QHash<QString, QString> objects = loopObjects(file.lines, classes);
        for (const QString& line : file.lines)
            if (const auto m = classDeclared.match(line); m.hasMatch())
                members[m.captured(1)].insert(objects);
    }

    QVector<LoopSite> sites;
    for (const SourceFile& source : files) {
        const QString& file = source.file;
        if (file.startsWith(QLatin1String("widget/ModalLoop.")) || file.startsWith(QLatin1String("util/NestedLoop.")))
            continue; // the guard itself
        const QStringList& lines = source.lines;
        QHash<QString, QString> objects = loopObjects(lines, classes);
        for (const QString& line : lines)
            if (const auto m = memberDefined.match(line); m.hasMatch() && members.contains(m.captured(1)))
                for (auto it = members.value(m.captured(1)).constBegin(); it != members.value(m.captured(1)).constEnd(); ++it)
                    if (!objects.contains(it.key()))
                        objects.insert(it.key(), it.value());
        for (int i = 0; i < lines.size(); ++i) {
            const QString& line = lines.at(i);
            if (line.trimmed().startsWith(QLatin1Char('#')) || declaration.match(line).hasMatch())
                continue;
            // The line and the start of the next, for a call split between them;
            // a match counts on the line it starts on.
            const QString joined = i + 1 < lines.size() ? line + QLatin1Char(' ') + lines.at(i + 1).trimmed() : line;
            auto here = [&](const QRegularExpression& pattern) {
                for (auto it = pattern.globalMatch(joined); it.hasNext();) {
                    const auto m = it.next();
                    if (m.capturedStart() < line.size())
                        return m;
                }
                return QRegularExpressionMatch();
            };
            auto add = [&](const QString& kind) { sites.push_back({file, i + 1, line.trimmed(), kind}); };
            if (const auto m = here(ours); m.hasMatch()) {
                add(m.captured(1) == QLatin1String("Sheet::exec") ? QStringLiteral("Sheet") : m.captured(1));
                continue;
            }
            bool raw = here(staticHelper).hasMatch() || here(qualifiedExec).hasMatch() ||
                       bareExec.match(line).hasMatch() || here(events).hasMatch();
            if (const auto m = here(objectExec); m.hasMatch() && objects.contains(m.captured(1))) {
                const QString kind = objects.value(m.captured(1));
                if (kind != QLatin1String("Qt")) {
                    add(kind);
                    continue;
                }
                raw = true;
            }
            if (!raw)
                continue;
            const QString guardLine = enclosingGuard(lines, i);
            add(guardLine.isEmpty() ? QString() : QStringLiteral("NestedLoop: ") + guardLine);
        }
    }
    return sites;
}

QVector<LoopSite> loopSites()
{
    return loopSites(sourceFiles());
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
        // The composer's own drag of its selection, a copy.
        {"declarative/spellcheck/SpellTextEdit.cpp", {Opened::ComposerTextDrag}},
        {"ui/settings/SupportEmailDialog.cpp", {Opened::ScreenshotRedraw}},
        {"widget/Sheet.cpp", {Opened::InvitationPane}},
        {"widget/PopupSheet.cpp", {Opened::RecallQuestion, Opened::DatabaseResetQuestion}},
        {"db/DatabaseThread.cpp", {}, "a wait for the database's own work: an ending waits for it, as for the migration"},
        {"util/platform/KeychainSecretStore.cpp", {}, "a bounded wait for the keyring before the session exists"},
        {"util/ProcessUtil.cpp", {}, "a bounded wait for another instance to end, before the application runs"},
        {"core/connect/AttachmentViewing.cpp", {}, "a bounded wait for a file's decryption, waited for by an ending"},
        {"ui/mainwindow/media/MediaFilesWidgetFileAccess.cpp", {}, "a bounded wait for a file's download, waited for by an ending"},
        {"util/picture/BoundedImageReader.cpp", {},
         "a wait for one picture's decode on the pictures' pool, bounded by its budget, waited for by an ending"},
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

// Sources made for the scan, each with a loop it must see where it is, and
// whether a NestedLoop guards it.
TEST(EveryLoopOfTheProgram, TheScanSeesLoopsWhereverTheyAreWritten)
{
    auto lines = [](const char* text) {
        QStringList code;
        for (const QString& line : QString::fromLatin1(text).split(QLatin1Char('\n')))
            code << codeOf(line);
        return code;
    };
    struct Case
    {
        const char* what;
        QVector<SourceFile> files;
        QString file;
        int line;
        bool guarded;
    };
    const Case cases[] = {
        {"a member declared only in the class's header",
         {{QStringLiteral("x/Pane.h"), lines("class Pane : public QWidget\n{\n    QMenu* m_actions = nullptr;\n};")},
          {QStringLiteral("x/Pane.cpp"), lines("void Pane::open()\n{\n    m_actions->exec(QCursor::pos());\n}")}},
         QStringLiteral("x/Pane.cpp"), 3, false},
        {"a dialog class named otherwise, through a class of ours",
         {{QStringLiteral("x/Chooser.h"),
           lines("class Chooser : public QDialog\n{\n};\nclass Picker final : public Chooser\n{\n};")},
          {QStringLiteral("x/Use.cpp"), lines("void Use::run()\n{\n    Picker picker(this);\n    picker.exec();\n}")}},
         QStringLiteral("x/Use.cpp"), 4, false},
        {"a call split over two lines",
         {{QStringLiteral("x/Ask.cpp"),
           lines("void Ask::ask()\n{\n    auto* box = new QMessageBox(this);\n    box\n        ->exec();\n}")}},
         QStringLiteral("x/Ask.cpp"), 4, false},
        {"a static question split over two lines",
         {{QStringLiteral("x/Warn.cpp"), lines("void Warn::warn()\n{\n    QMessageBox::warning\n        (this, t, t);\n}")}},
         QStringLiteral("x/Warn.cpp"), 3, false},
        {"a guard in a block that closed before the loop",
         {{QStringLiteral("x/Wait.cpp"),
           lines("void Wait::later()\n{\n    {\n        const NestedLoop loop;\n    }\n    QEventLoop wait;\n    "
                 "wait.exec();\n}")}},
         QStringLiteral("x/Wait.cpp"), 7, false},
        {"a guard far above in the loop's own block",
         {{QStringLiteral("x/Far.cpp"),
           lines("void Far::run()\n{\n    const NestedLoop loop;\n    a();\n    a();\n    a();\n    a();\n    a();\n"
                 "    a();\n    a();\n    a();\n    a();\n    a();\n    a();\n    a();\n    a();\n"
                 "    QEventLoop wait;\n    wait.exec();\n}")}},
         QStringLiteral("x/Far.cpp"), 18, true},
    };
    for (const Case& one : cases) {
        const QVector<LoopSite> sites = loopSites(one.files);
        const auto site = std::find_if(sites.begin(), sites.end(),
                                       [&](const LoopSite& s) { return s.file == one.file && s.line == one.line; });
        ASSERT_NE(site, sites.end()) << one.what;
        EXPECT_EQ(site->kind.startsWith(QLatin1String("NestedLoop")), one.guarded) << one.what;
        EXPECT_TRUE(one.guarded || site->kind.isEmpty()) << one.what << ": " << site->kind.toStdString();
    }
}

} // namespace

// ---- Every widget of Qt's that runs a loop inside itself has a row ----

namespace {

// Qt's widgets that run a loop of their own inside an event, which no code
// of ours calls: a drag of selected text, the dialogs the print preview and
// the file dialog open. ModalLoop::closeQtsOwnLoops ends each kind; the
// rows show it per kind.
struct QtsOwnLoop
{
    const char* kind;
    QStringList classes;
    std::vector<Opened> rows;
};

const std::vector<QtsOwnLoop>& qtsOwnLoops()
{
    static const std::vector<QtsOwnLoop> table = {
        {"a drag of selected text",
         {QStringLiteral("QTextEdit"), QStringLiteral("QPlainTextEdit"), QStringLiteral("QTextBrowser"),
          QStringLiteral("QLineEdit")},
         {Opened::ComposerTextDrag, Opened::DialogTextDrag}},
        {"a drag of a web page's selection", {QStringLiteral("QWebView")}, {Opened::ChatPageTextDrag}},
        {"the print preview's print and page dialogs",
         {QStringLiteral("QPrintPreviewDialog")},
         {Opened::PreviewPrintDialog, Opened::PreviewPageSetup}},
        {"the file dialog's own questions", {QStringLiteral("QFileDialog")}, {Opened::FileOverwriteQuestion}},
        // Used by no code of ours yet: a row of its own comes with the first use.
        {"Qt's other dialogs, and the questions they ask",
         {QStringLiteral("QPrintDialog"), QStringLiteral("QPageSetupDialog"), QStringLiteral("QColorDialog"),
          QStringLiteral("QFontDialog"), QStringLiteral("QWizard"), QStringLiteral("QErrorMessage")},
         {}},
    };
    return table;
}

TEST(EveryLoopOfQtsWidgets, IsEndedByARowOfTheTable)
{
    const QDir root(QStringLiteral(KIVO_SOURCE_TREE));
    QStringList used;
    // Dragging items out of a list or table: a drag no row starts.
    static const QRegularExpression itemDrag(
        QStringLiteral(R"(setDragEnabled\s*\(\s*true|DragOnly|DragDrop|name="dragEnabled">\s*<bool>true)"));
    QDirIterator files(root.path(), {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.ui")},
                       QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile source(path);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString text = QString::fromUtf8(source.readAll());
        for (const QtsOwnLoop& loop : qtsOwnLoops())
            for (const QString& name : loop.classes)
                if (text.contains(QRegularExpression(QStringLiteral(R"(\b%1\b)").arg(name))))
                    used << name;
        EXPECT_FALSE(itemDrag.match(text).hasMatch())
            << root.relativeFilePath(path).toStdString() << ": items dragged in a loop of Qt's that no row starts";
    }
    // The scan sees the widgets it knows are there.
    for (const char* name : {"QTextEdit", "QPlainTextEdit", "QWebView", "QPrintPreviewDialog", "QFileDialog"})
        EXPECT_TRUE(used.contains(QLatin1String(name))) << name;
    for (const QtsOwnLoop& loop : qtsOwnLoops()) {
        for (const QString& name : loop.classes)
            EXPECT_TRUE(!loop.rows.empty() || !used.contains(name))
                << name.toStdString() << " (" << loop.kind << ") runs loops of Qt's that no row of the table ends";
        for (Opened row : loop.rows)
            EXPECT_NE(std::find(std::begin(everyOpened), std::end(everyOpened), row), std::end(everyOpened))
                << loop.kind << ": " << name(row) << " is no row of the table";
    }
}

} // namespace
