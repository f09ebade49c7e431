// The application object against the local test service and Kamailio: the
// desktop session's lock, sleep and shut-down from a fake logind on a
// private D-Bus, the server's lock and wipe orders, and the idle lock with
// its unlock form.

#include "SignedInProgram.h"
#include "FakeDBusServices.h"
#include "FakeLoginScreen.h"
#include "Fault.h"
#include "SheetEnding.h"

#include "dao/InvitationDao.h"
#include "duvoz/duvoz/controller/KxChangeNotificationProcessor.h"
#include "duvoz/duvoz/web/KxGetDeviceStatusWebService.h"
#include "models/Invitation.h"
#include "service/sip/ServiceSip.h"
#include "session/DevicePresence.h"
#include "session/HeadlessSession.h"
#include "session/LoginLockout.h"
#include "sip/KivoSip.h"
#include "startup/IdleTimer.h"
#include "ui/LoginDialog.h"
#include "ui/LoginDialogScreen.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/roster/RosterWidget.h"
#include "util/MachineId.h"
#include "util/NestedLoop.h"
#include "util/Settings.h"
#include "util/SettingsHelper.h"
#include "util/platform/IdleSource.h"
#include "util/platform/LogindSessionSource.h"
#include "webclient/WebClient.h"
#include "widget/PopupSheet.h"
#include "widget/Sheet.h"

#include "duvoz/duvoz/util/KxSettingsFile.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <qpa/qwindowsysteminterface.h>

#include <atomic>
#include <memory>

namespace {

using kivo::test::processEventsFor;
using kivo::test::processEventsUntil;
using kivo::testservice::ServiceSip;

// Activity of the desktop session, reported when the test says so.
class ScriptedIdleSource : public platform::IdleSource
{
public:
    QString name() const override { return QStringLiteral("scripted"); }
    void reportActivity() { emit userActive(); }
};

class DeviceOrdersTest : public kivo::test::SignedInProgram
{
protected:
    void beforeLoginWindow() override
    {
        application->devicePresence()->setIntervals(200, 300);
        if (fakeScreen) {
            application->setLoginScreenFactory([this] {
                screen = new FakeLoginScreen;
                return screen;
            });
        }
    }

    void TearDown() override
    {
        kivo::test::endEverySheet();
        SignedInProgram::TearDown();
    }

    void setAliceOnService(const std::function<void(kivo::test::TestUser&)>& change)
    {
        service.withState([&](kivo::test::ServiceState& state) {
            change(*state.userById(alice.kivoId));
            return 0;
        });
    }

    QList<QVariantMap> reports()
    {
        return service.withState(
            [&](kivo::test::ServiceState& state) { return state.userById(alice.kivoId)->deviceStatusReports; });
    }

    void signIn()
    {
        application->onLoginRequested(alice.email, alice.password);
        ASSERT_TRUE(processEventsUntil(
            [&] { return application->loginState() == KivoApplication::LoggedIn && registered; }, 30000))
            << "state " << application->loginState();
    }

    // Every file under alice's data folder.
    QStringList aliceFiles() const
    {
        QStringList files;
        QDirIterator it(alice.dataDir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(alice.dataDir).relativeFilePath(it.next());
        return files;
    }

    // Every file under the computer account's home (Bob's own folders
    // aside) and Alice's data folder that could sign her in or name her:
    // her password (in clear or as the web sends it), her address (in
    // clear or as a settings key writes it), a kept record of a wipe.
    QStringList filesNamingAlice() const
    {
        const QList<QByteArray> needles{alice.email.toUtf8().toLower(),
                                        QUrl::toPercentEncoding(alice.email).toLower(),
                                        alice.password.toUtf8().toLower(),
                                        alice.password.toUtf8().toBase64().toLower(),
                                        QByteArrayLiteral("pendingwipe")};
        QStringList found;
        for (const QString& folder : {home.path(), alice.dataDir}) {
            QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                if (path.startsWith(bob.dataDir + '/') || path.startsWith(bob.logDir + '/'))
                    continue;
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray bytes = file.readAll().toLower();
                for (const QByteArray& needle : needles)
                    if (bytes.contains(needle))
                        found << QDir(home.path()).relativeFilePath(path) + QStringLiteral(": ") +
                                     QString::fromLatin1(needle);
            }
        }
        found.removeDuplicates();
        return found;
    }

    QString serviceWipeState()
    {
        return service.withState([&](kivo::test::ServiceState& state) {
            return state.userById(alice.kivoId)->deviceStatus.value(QStringLiteral("wipe_state")).toString();
        });
    }

    // The service's wipe order, as it gives it: the state set, and the
    // "device" change notification through its SIP side and the proxy.
    void orderWipe()
    {
        setAliceOnService([](kivo::test::TestUser& user) {
            user.deviceStatus = {{QStringLiteral("lock_state"), QStringLiteral("unlocked")},
                                 {QStringLiteral("wipe_state"), QStringLiteral("wiping")}};
        });
        fromService(ServiceSip::changeNotification(
            "device", QStringLiteral(R"({"device_uuid":"%1"})").arg(MachineId::id()).toUtf8()));
    }

    bool fakeScreen = true;
    FakeLoginScreen* screen = nullptr;
};

// The private bus's logind drives lock, unlock, sleep, waking and shut-down:
// offline and online reports with SIP unregistered and registered again, and
// at shut-down the logout ends before the inhibitor is let go.
TEST_F(DeviceOrdersTest, TheDesktopSessionsLockSleepAndShutdownFromLogind)
{
    kivo::test::PrivateDBus bus;
    if (!bus.isRunning())
        GTEST_SKIP() << bus.error().toStdString();
    kivo::test::FakeLogind logind(bus);
    ASSERT_TRUE(logind.isRegistered());
    const QByteArray sessionId = qgetenv("XDG_SESSION_ID");
    qunsetenv("XDG_SESSION_ID");
    application->setDesktopSessionSource(platform::LogindSessionSource::create(bus.connect(QStringLiteral("app"))));
    if (!sessionId.isNull())
        qputenv("XDG_SESSION_ID", sessionId);
    signIn();

    const auto offlineReports = [&] {
        QStringList offline;
        for (const QVariantMap& report : reports())
            offline << report.value(QStringLiteral("offline")).toString();
        return offline;
    };
    logind.sendLock();
    ASSERT_TRUE(processEventsUntil([&] { return offlineReports() == QStringList{"true"}; }, 10000));
    EXPECT_TRUE(processEventsUntil([&] { return !registered; }, 10000));
    logind.sendUnlock();
    ASSERT_TRUE(processEventsUntil([&] { return offlineReports() == QStringList({"true", "false"}); }, 10000));
    EXPECT_TRUE(processEventsUntil([&] { return registered; }, 15000));

    logind.sendPrepareForSleep(true);
    ASSERT_TRUE(processEventsUntil([&] { return offlineReports().size() == 3; }, 10000));
    EXPECT_EQ(offlineReports().last(), QStringLiteral("true"));
    // Copies of the descriptor on the bus close a moment later.
    EXPECT_TRUE(kivo::test::processEventsUntil([&] { return !logind.isInhibited(); }, 5000));
    logind.sendPrepareForSleep(false);
    ASSERT_TRUE(processEventsUntil([&] { return offlineReports().size() == 4; }, 10000));
    EXPECT_EQ(offlineReports().last(), QStringLiteral("false"));
    EXPECT_TRUE(logind.isInhibited());
    EXPECT_TRUE(processEventsUntil([&] { return registered; }, 15000));

    bool inhibitedAtLogout = false;
    // A failed wait below leaves the logout to the teardown, after the fake
    // logind and the flag are gone.
    QObject scope;
    QObject::connect(application.get(), &KivoApplication::loggedOut, &scope,
                     [&] { inhibitedAtLogout = logind.isInhibited(); });
    logind.sendPrepareForShutdown(true);
    ASSERT_TRUE(processEventsUntil([&] { return application->loginState() == KivoApplication::LoggedOut; }, 20000));
    EXPECT_TRUE(inhibitedAtLogout);
    EXPECT_TRUE(processEventsUntil([&] { return !logind.isInhibited(); }, 5000));
    EXPECT_EQ(service.requestCount(QStringLiteral("logout")), 1);
}

// A "locking" order while signed in: "locked" acknowledged, the session ends
// with the lock text on the login window.
TEST_F(DeviceOrdersTest, ALockOrderWhileSignedInIsAcknowledgedAndEndsTheSession)
{
    signIn();
    setAliceOnService([](kivo::test::TestUser& user) {
        user.deviceStatus = {{QStringLiteral("lock_state"), QStringLiteral("locking")},
                             {QStringLiteral("wipe_state"), QStringLiteral("none")}};
    });
    kx::web::GetDeviceStatusWebService(application->webClient()).call(kx::web::GetDeviceStatusWebService::Callback());
    ASSERT_TRUE(processEventsUntil([&] { return application->loginState() == KivoApplication::LoggedOut; }, 20000));
    ASSERT_TRUE(processEventsUntil([&] { return !reports().isEmpty(); }, 10000));
    EXPECT_EQ(reports().first().value(QStringLiteral("lock_state")).toString(), QStringLiteral("locked"));
    EXPECT_EQ(reports().first().value(QStringLiteral("wipe_state")).toString(), QStringLiteral("none"));
    EXPECT_TRUE(application->isDeviceLocked());
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->calls.contains(QStringLiteral("showErrorMessage The device is locked.")))
        << screen->calls.join('|').toStdString();
}

// The logout that the lock order starts can reach the server before the
// acknowledgement does, and the server then refuses the ended session's key:
// the acknowledgement goes again with the credentials alone.
TEST_F(DeviceOrdersTest, ALockOrderIsAcknowledgedWhenTheLogoutReachesTheServerFirst)
{
    signIn();
    setAliceOnService([](kivo::test::TestUser& user) {
        user.deviceStatus = {{QStringLiteral("lock_state"), QStringLiteral("locking")},
                             {QStringLiteral("wipe_state"), QStringLiteral("none")}};
    });
    service.addFault(QStringLiteral("set_device_status"), kivo::test::Fault::hold());
    kx::web::GetDeviceStatusWebService(application->webClient()).call(kx::web::GetDeviceStatusWebService::Callback());
    ASSERT_TRUE(processEventsUntil([&] { return application->loginState() == KivoApplication::LoggedOut; }, 20000));
    ASSERT_EQ(service.requestCount(QStringLiteral("logout")), 1);
    service.releaseHeld(QStringLiteral("set_device_status"));
    ASSERT_TRUE(processEventsUntil([&] { return !reports().isEmpty(); }, 10000));
    EXPECT_EQ(reports().first().value(QStringLiteral("lock_state")).toString(), QStringLiteral("locked"));
    EXPECT_TRUE(application->isDeviceLocked());
}

// A "device" change notification during a session: the session's processor
// asks the server for the device status, and its lock order takes effect at
// once, as one that the device-status request reads.
TEST_F(DeviceOrdersTest, ALockOrderAsAChangeNotificationEndsTheSessionAtOnce)
{
    signIn();
    kx::ChangeNotificationProcessor* processor = application->session()->changeNotificationProcessor();
    ASSERT_TRUE(processor);
    const int asked = service.requestCount(QStringLiteral("get_device_status"));
    setAliceOnService([](kivo::test::TestUser& user) {
        user.deviceStatus = {{QStringLiteral("lock_state"), QStringLiteral("locking")},
                             {QStringLiteral("wipe_state"), QStringLiteral("none")}};
    });
    processor->onSipMessage(QStringLiteral(R"({"Type":"a2a","Command":"change-notification","Subject":"device",)"
                                           R"("Data":{"device_uuid":"%1"}})")
                                .arg(MachineId::id())
                                .toStdString());
    ASSERT_TRUE(processEventsUntil([&] { return application->loginState() == KivoApplication::LoggedOut; }, 20000));
    EXPECT_EQ(application->session()->changeNotificationProcessor(), nullptr);
    EXPECT_EQ(service.requestCount(QStringLiteral("get_device_status")), asked + 1);
    ASSERT_TRUE(processEventsUntil([&] { return !reports().isEmpty(); }, 10000));
    EXPECT_EQ(reports().first().value(QStringLiteral("lock_state")).toString(), QStringLiteral("locked"));
    EXPECT_TRUE(application->isDeviceLocked());
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->calls.contains(QStringLiteral("showErrorMessage The device is locked.")))
        << screen->calls.join('|').toStdString();
}

// A "locked" status at the login: the device-locked box; once the server
// lifts it, the unlock request's status acknowledges "unlocked", forgets the
// failed-login lock-out and shows the form again.
TEST_F(DeviceOrdersTest, ALockAtTheLoginWindowLastsUntilTheServerLiftsIt)
{
    setAliceOnService([](kivo::test::TestUser& user) {
        user.deviceStatus = {{QStringLiteral("lock_state"), QStringLiteral("locked")}};
    });
    EXPECT_TRUE(Settings::writeValueInGroup(QStringLiteral("KivoApplication"), QStringLiteral("flac"), 4));
    application->onLoginRequested(alice.email, alice.password);
    ASSERT_TRUE(processEventsUntil(
        [&] { return screen && screen->calls.filter(QStringLiteral("showDeviceLockedMessageBox")).size() == 1; },
        20000));
    EXPECT_EQ(application->loginState(), KivoApplication::LoggedOut);
    EXPECT_TRUE(application->isDeviceLocked());
    EXPECT_FALSE(application->session()->holdsUserSessionMutex());
    EXPECT_TRUE(reports().isEmpty()); // "locked" needs no acknowledgement

    setAliceOnService([](kivo::test::TestUser& user) { user.deviceStatus.clear(); });
    screen->calls.clear();
    application->onUnlockRequested(alice.email, alice.password);
    ASSERT_TRUE(processEventsUntil([&] { return screen->calls.contains(QStringLiteral("showLoginDialog")); }, 20000));
    EXPECT_FALSE(application->isDeviceLocked());
    ASSERT_TRUE(processEventsUntil([&] { return reports().size() == 1; }, 10000));
    EXPECT_EQ(reports().first().value(QStringLiteral("lock_state")).toString(), QStringLiteral("unlocked"));
    EXPECT_EQ(Settings::valueInGroup(QStringLiteral("KivoApplication"), QStringLiteral("flac")).toInt(), 0);
}

// What is open when the service's wipe order arrives: nothing, or a loop
// of its own as a user opens it (the main menu's, the close question's, the
// invitation pane's sheet).
enum class OpenLoop { Nothing, MainMenu, Question, Sheet };

const char* name(OpenLoop open)
{
    switch (open) {
    case OpenLoop::Nothing:
        return "Nothing";
    case OpenLoop::MainMenu:
        return "MainMenu";
    case OpenLoop::Question:
        return "Question";
    case OpenLoop::Sheet:
        return "Sheet";
    }
    return "";
}

class WipeOrderTest : public DeviceOrdersTest, public ::testing::WithParamInterface<OpenLoop>
{
protected:
    // The program's own login window, whose sheet tells of the wipe and
    // waits for the user.
    void SetUp() override
    {
        fakeScreen = false;
        DeviceOrdersTest::SetUp();
    }

    MainWindow* mainWindow() const { return qobject_cast<MainWindow*>(application->mainWindow()); }
    RosterWidget* roster() const
    {
        return mainWindow() ? mainWindow()->findChild<RosterWidget*>(QStringLiteral("rosterFrame")) : nullptr;
    }

    // Opens the row's loop; returns once it has ended.
    void open()
    {
        switch (GetParam()) {
        case OpenLoop::Nothing:
            break;
        case OpenLoop::MainMenu:
            // The button's menu runs inside its press.
            if (auto* button = roster()->findChild<QPushButton*>(QStringLiteral("menuButton")))
                QTest::mousePress(button, Qt::LeftButton);
            break;
        case OpenLoop::Question:
            QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
                mainWindow()->windowHandle());
            break;
        case OpenLoop::Sheet:
            emit roster()->contactClicked(QStringLiteral("inv#") + invitationUuid, false);
            break;
        }
    }

    bool isOpen() const
    {
        switch (GetParam()) {
        case OpenLoop::Nothing:
            return true;
        case OpenLoop::MainMenu: {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu && menu->isVisible() && NestedLoop::depth() > 0;
        }
        case OpenLoop::Question: {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            return box && box->objectName() == QLatin1String("closeQuestion") && NestedLoop::depth() > 0;
        }
        case OpenLoop::Sheet:
            return mainWindow() && mainWindow()->findChild<Sheet*>() &&
                   mainWindow()->findChild<Sheet*>()->isVisible() && NestedLoop::depth() > 0;
        }
        return false;
    }

    const QString invitationUuid = QStringLiteral("inv-wipe-1");
};

// The service orders a wipe as it does: the device's wipe state set to
// "wiping" and the "device" change notification sent through its SIP side
// and the proxy, while the row's loop is open. The loop closes, the session
// ends with the wipe text on the login window's sheet, which waits for the
// user; within seconds of the login window no file of the user's is left
// and the service holds "wiped", acknowledged only after the files went.
TEST_P(WipeOrderTest, TheServicesOrderWipesAtOnceWhateverIsOpenAndIsAcknowledged)
{
    signIn();
    {
        QSettings settings;
        settings.setValue(QStringLiteral("KivoApplication/userIdList"), QStringList{alice.email, bob.email});
    }
    const QString folder = QDir(alice.dataDir).filePath(alice.kivoId);
    const QStringList before = aliceFiles();
    for (const char* file : {"kivo.db", "log.db", "keys/private_key", "keys/public_key", "keys/db_key.pwd"})
        EXPECT_TRUE(before.contains(alice.kivoId + '/' + QLatin1String(file))) << file << " " << before.join(',').toStdString();
    if (GetParam() == OpenLoop::Sheet) {
        Invitation invitation;
        invitation.uuid = invitationUuid;
        invitation.status = Invitation::ReceivedPending;
        invitation.invitedAt = QDateTime::currentDateTimeUtc();
        invitation.contact.kivoId = bob.kivoId;
        invitation.contact.email = bob.email;
        ASSERT_TRUE(InvitationDao::insert(invitation, QSqlDatabase::database()));
    }
    // What the user's folder held when the acknowledgement arrived.
    QStringList filesAtAcknowledgement{"not acknowledged"};
    service.addOperation(QStringLiteral("set_device_status"), [&, folder](kivo::test::OperationContext& context) {
        filesAtAcknowledgement.clear();
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            filesAtAcknowledgement << it.next();
        context.state.userById(alice.kivoId)->deviceStatusReports.append(context.request.data);
        // As the service does: the order is over once "wiped" came back.
        if (context.request.data.value(QStringLiteral("wipe_state")).toString() == QLatin1String("wiped"))
            context.state.userById(alice.kivoId)
                ->deviceStatus.insert(QStringLiteral("wipe_state"), QStringLiteral("wiped"));
        return kivo::test::OperationReply::success();
    });
    const auto serviceWipeState = [&] {
        return service.withState([&](kivo::test::ServiceState& state) {
            return state.userById(alice.kivoId)->deviceStatus.value(QStringLiteral("wipe_state")).toString();
        });
    };

    bool ordered = false;
    bool wipedText = false;
    // What was left, and what the service held, when the row ended.
    QStringList filesLeft{"not ended"};
    QString wipeStateAtEnd;
    int depthAtOrder = -1;
    QDeadlineTimer atLoginWindow;
    bool loginWindow = false;
    QTimer step;
    step.setInterval(5);
    QDeadlineTimer deadline(kivo::test::waitMs(60000));
    QObject::connect(&step, &QTimer::timeout, [&] {
        if (deadline.hasExpired()) {
            step.stop();
            kivo::test::endEverySheet();
            QCoreApplication::exit(99);
            return;
        }
        if (!ordered) {
            if (!isOpen())
                return;
            ordered = true;
            depthAtOrder = NestedLoop::depth();
            setAliceOnService([](kivo::test::TestUser& user) {
                user.deviceStatus = {{QStringLiteral("lock_state"), QStringLiteral("unlocked")},
                                     {QStringLiteral("wipe_state"), QStringLiteral("wiping")}};
            });
            fromService(ServiceSip::changeNotification(
                "device", QStringLiteral(R"({"device_uuid":"%1"})").arg(MachineId::id()).toUtf8()));
            return;
        }
        if (!wipedText)
            for (QWidget* widget : QApplication::allWidgets())
                if (auto* sheet = qobject_cast<PopupSheet*>(widget);
                    sheet && sheet->isVisible() &&
                    sheet->infoText().contains(QLatin1String("remotely wiped")))
                    wipedText = true;
        if (!loginWindow && application->loginState() == KivoApplication::LoggedOut &&
            !application->mainWindow() && application->loginScreen() &&
            application->loginScreen()->window()->isVisible()) {
            loginWindow = true;
            // A few seconds from the login window on.
            atLoginWindow = QDeadlineTimer(kivo::test::waitMs(5000));
        }
        if (!loginWindow)
            return;
        filesLeft = aliceFiles();
        wipeStateAtEnd = serviceWipeState();
        // The program forgets its kept acknowledgement once the answer came,
        // a moment after the service took it.
        if (atLoginWindow.hasExpired() ||
            (filesLeft.isEmpty() && wipeStateAtEnd == QLatin1String("wiped") &&
             !QSettings().contains(QStringLiteral("KivoApplication/pendingWipeAcknowledgement"))))
            QCoreApplication::exit(1);
    });
    step.start();
    QTimer::singleShot(0, application.get(), [this] { open(); });
    const int code = application->exec();
    step.stop();

    ASSERT_NE(code, 99) << "the order did not end the session in time; state " << application->loginState();
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(GetParam() == OpenLoop::Nothing || depthAtOrder > 0) << "the order came with no loop open";
    EXPECT_EQ(application->loginState(), KivoApplication::LoggedOut);
    EXPECT_TRUE(wipedText);
    // With the sheet still waiting for the user.
    EXPECT_EQ(filesLeft, QStringList());
    EXPECT_EQ(wipeStateAtEnd, QStringLiteral("wiped"));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(filesAtAcknowledgement, QStringList());
    QSettings settings;
    EXPECT_EQ(settings.value(QStringLiteral("KivoApplication/userIdList")).toStringList(), QStringList{bob.email});
    // Taken by the service: nothing kept for a later start.
    EXPECT_FALSE(settings.contains(QStringLiteral("KivoApplication/pendingWipeAcknowledgement")));
}

INSTANTIATE_TEST_SUITE_P(OpenLoops, WipeOrderTest,
                         ::testing::Values(OpenLoop::Nothing, OpenLoop::MainMenu, OpenLoop::Question,
                                           OpenLoop::Sheet),
                         [](const ::testing::TestParamInfo<OpenLoop>& info) {
                             return std::string(name(info.param));
                         });

// A step of the wipe the service cuts: the logout it never answers (its
// session stays open, so it takes the acknowledgement only under that
// session's key), or the acknowledgement it refuses a few times.
struct WipeCut
{
    const char* name;
    const char* operation;
    kivo::test::Fault fault;
    int times;
};

class WipeCutTest : public DeviceOrdersTest, public ::testing::WithParamInterface<WipeCut>
{
};

// Within seconds of the login window no file of hers is left, the service
// holds "wiped", and nothing under the home or her data folder could sign
// her in or names her.
TEST_P(WipeCutTest, TheWipeFinishesAndReachesTheServiceAndLeavesNothingThatSignsIn)
{
    signIn();
    {
        QSettings settings;
        settings.setValue(QStringLiteral("KivoApplication/userIdList"), QStringList{alice.email, bob.email});
    }
    ASSERT_FALSE(aliceFiles().isEmpty());
    service.addFault(QLatin1String(GetParam().operation), GetParam().fault, GetParam().times);
    orderWipe();
    ASSERT_TRUE(processEventsUntil(
        [&] { return application->loginState() == KivoApplication::LoggedOut && screen &&
                     screen->calls.contains(QStringLiteral("showLoginDialog")); },
        20000));
    EXPECT_TRUE(processEventsUntil([&] { return aliceFiles().isEmpty(); }, 5000)) << aliceFiles().join(',').toStdString();
    EXPECT_TRUE(processEventsUntil([&] { return serviceWipeState() == QLatin1String("wiped"); }, 20000))
        << "refused " << service.requestCount(QStringLiteral("set_device_status")) << " times";
    EXPECT_TRUE(processEventsUntil([&] { return filesNamingAlice().isEmpty(); }, 5000))
        << filesNamingAlice().join('\n').toStdString();
    EXPECT_EQ(QSettings().value(QStringLiteral("KivoApplication/userIdList")).toStringList(), QStringList{bob.email});
}

INSTANTIATE_TEST_SUITE_P(Cuts, WipeCutTest,
                         ::testing::Values(WipeCut{"LogoutUnanswered", "logout", kivo::test::Fault::silence(), 1},
                                           WipeCut{"AcknowledgementRefused", "set_device_status",
                                                   kivo::test::Fault::jsonError(1, QStringLiteral("Busy")), 2}),
                         [](const ::testing::TestParamInfo<WipeCut>& info) { return std::string(info.param.name); });

// The service does not take the acknowledgement before the user quits: the
// quit waits for it a while, then ends with nothing kept that could sign her
// in or name her (the credentials lived in memory only). The next start
// sends nothing; her next sign-in, whose reply repeats the order, sends
// "wiped" under the credentials she typed and then goes through.
TEST_F(DeviceOrdersTest, ARefusedAcknowledgementKeepsNothingAndGoesAtTheNextSignIn)
{
    signIn();
    {
        QSettings settings;
        settings.setValue(QStringLiteral("KivoApplication/userIdList"), QStringList{alice.email, bob.email});
    }
    auto refusing = std::make_shared<std::atomic<bool>>(true);
    // Whether the next start's sign-in has begun, and whether anything came before it.
    auto signingIn = std::make_shared<std::atomic<bool>>(true);
    auto beforeSignIn = std::make_shared<std::atomic<int>>(0);
    service.addOperation(
        QStringLiteral("set_device_status"), [&, refusing, signingIn, beforeSignIn](kivo::test::OperationContext& context) {
            if (!*signingIn)
                ++*beforeSignIn;
            if (*refusing)
                return kivo::test::OperationReply::error(1, QStringLiteral("Busy"));
            context.state.userById(alice.kivoId)->deviceStatusReports.append(context.request.data);
            if (context.request.data.value(QStringLiteral("wipe_state")).toString() == QLatin1String("wiped"))
                context.state.userById(alice.kivoId)
                    ->deviceStatus.insert(QStringLiteral("wipe_state"), QStringLiteral("wiped"));
            return kivo::test::OperationReply::success();
        });
    orderWipe();
    ASSERT_TRUE(processEventsUntil(
        [&] { return application->loginState() == KivoApplication::LoggedOut && aliceFiles().isEmpty(); },
        20000));
    ASSERT_TRUE(processEventsUntil(
        [&] { return service.requestCount(QStringLiteral("set_device_status")) >= 1; }, 10000));

    QTimer::singleShot(0, application.get(), [this] { application->logoutAndQuit(); });
    EXPECT_EQ(application->exec(), 0);
    EXPECT_EQ(serviceWipeState(), QStringLiteral("wiping"));
    EXPECT_EQ(filesNamingAlice(), QStringList());

    // The next start: nothing to send it with, nothing sent.
    *refusing = false;
    *signingIn = false;
    application.reset();
    application = std::make_unique<KivoApplication>(argc, argv, true);
    application->setWebServerAddress(service.url());
    beforeLoginWindow();
    application->showSplashScreen(true, QString());
    ASSERT_TRUE(processEventsUntil([&] { return screen && screen->calls.contains(QStringLiteral("showLoginDialog")); },
                                   10000));
    EXPECT_EQ(filesNamingAlice(), QStringList());

    // Her sign-in: the reply orders the wipe again, "wiped" goes, the login
    // is tried again and goes through.
    *signingIn = true;
    screen->calls.clear();
    application->onLoginRequested(alice.email, alice.password);
    EXPECT_TRUE(processEventsUntil([&] { return serviceWipeState() == QLatin1String("wiped"); }, 20000));
    EXPECT_TRUE(processEventsUntil([&] { return screen->calls.contains(QStringLiteral("onLoginClicked")); }, 20000))
        << screen->calls.join('|').toStdString();
    EXPECT_EQ(*beforeSignIn, 0) << "the start sent an acknowledgement it could only send with a kept password";
    ASSERT_FALSE(reports().isEmpty());
    EXPECT_EQ(reports().last().value(QStringLiteral("wipe_state")).toString(), QStringLiteral("wiped"));
}

// A wipe order in the login reply: nobody is signed in, the identity is the
// reply's; the files go, "wiped" is acknowledged, and only then is the login
// tried again.
TEST_F(DeviceOrdersTest, AWipeOrderAtTheLoginWipesFromTheRepliesIdentityBeforeTheRetry)
{
    signIn();
    application->logout(QString());
    ASSERT_TRUE(processEventsUntil([&] { return application->loginState() == KivoApplication::LoggedOut; }, 20000));
    ASSERT_FALSE(aliceFiles().isEmpty());
    setAliceOnService([](kivo::test::TestUser& user) {
        user.deviceStatus = {{QStringLiteral("lock_state"), QStringLiteral("unlocked")},
                             {QStringLiteral("wipe_state"), QStringLiteral("wiping")}};
    });
    screen->calls.clear();
    application->onLoginRequested(alice.email, alice.password);
    ASSERT_TRUE(processEventsUntil([&] { return screen->calls.contains(QStringLiteral("onLoginClicked")); }, 20000))
        << screen->calls.join('|').toStdString();
    ASSERT_EQ(reports().size(), 1);
    EXPECT_EQ(reports().first().value(QStringLiteral("wipe_state")).toString(), QStringLiteral("wiped"));
    EXPECT_EQ(aliceFiles(), QStringList());
    const int clicked = screen->calls.indexOf(QStringLiteral("onLoginClicked"));
    EXPECT_GT(clicked, screen->calls.indexOf(QStringLiteral("execErrorMessage Your Kivo app data has been remotely wiped.")));
    // The service's order is over: the next login goes through.
    EXPECT_EQ(service.withState([&](kivo::test::ServiceState& state) {
        return state.userById(alice.kivoId)->deviceStatus.value(QStringLiteral("wipe_state")).toString();
    }), QStringLiteral("wiped"));
}

class IdleLockTest : public DeviceOrdersTest
{
protected:
    void SetUp() override
    {
        fakeScreen = false;
        DeviceOrdersTest::SetUp();
        if (HasFatalFailure())
            return;
        application->setIdleMinuteMs(MinuteMs);
        application->setIdleSourceFactory([this] {
            auto source = std::make_unique<ScriptedIdleSource>();
            idleSource = source.get();
            return source;
        });
        // Remembering the password is allowed: still the form opens empty.
        setAliceOnService([](kivo::test::TestUser& user) {
            user.securitySettings = {{QStringLiteral("inactivity_lock"), true},
                                     {QStringLiteral("inactivity_time"), 1},
                                     {QStringLiteral("remember_password"), true},
                                     {QStringLiteral("enforce_pin"), false},
                                     {QStringLiteral("login_failure_attempts"), 5},
                                     {QStringLiteral("lock_out_time"), 15}};
        });
    }

    static constexpr int MinuteMs = 1000;
    ScriptedIdleSource* idleSource = nullptr;
};

// The injected source's activity holds the lock off; without it the lock
// comes, hides the main window and shows the unlock form with an empty
// password field; a second lock changes nothing; the right password in
// another letter case of the e-mail brings the window back.
TEST_F(IdleLockTest, TheLockShowsAnEmptyUnlockFormAndTheRightPasswordEndsIt)
{
    signIn();
    ASSERT_TRUE(application->idleTimer());
    EXPECT_EQ(application->idleTimer()->interval(), MinuteMs);
    ASSERT_TRUE(idleSource);
    // Longer than the interval in all, never a whole interval without activity.
    for (int i = 0; i < 8; ++i) {
        processEventsFor(MinuteMs / 6);
        idleSource->reportActivity();
    }
    EXPECT_FALSE(application->isIdleLocked());

    QWidget* mainWindow = application->mainWindow();
    ASSERT_TRUE(processEventsUntil([&] { return application->isIdleLocked(); }, 10000));
    EXPECT_FALSE(mainWindow->isVisible());
    LoginDialog* window = dialog();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    auto* password = window->findChild<QLineEdit*>(QStringLiteral("passwordLineEdit"));
    auto* unlock = window->findChild<QPushButton*>(QStringLiteral("unlockButton"));
    ASSERT_TRUE(password && unlock);
    EXPECT_TRUE(unlock->isVisible());
    EXPECT_TRUE(password->text().isEmpty());
    EXPECT_FALSE(application->idleTimer()->isActive());

    application->idleLock();
    EXPECT_TRUE(application->isIdleLocked());
    EXPECT_EQ(dialog(), window);

    QSignalSpy unlocked(application.get(), &KivoApplication::idleUnlocked);
    application->onUnlockRequested(alice.email.toUpper(), alice.password);
    EXPECT_EQ(unlocked.count(), 1);
    EXPECT_FALSE(application->isIdleLocked());
    EXPECT_TRUE(mainWindow->isVisible());
    EXPECT_TRUE(application->idleTimer()->isActive());
    EXPECT_EQ(application->loginState(), KivoApplication::LoggedIn);
    EXPECT_TRUE(processEventsUntil([&] { return !application->loginScreen(); }, 5000));
}

// The profile menu's lock, then a wrong password typed into the form: the
// sheet says the password was wrong and that she has been signed out (while
// the session still waits for its OK), then the session ends; the lock is
// over with it.
TEST_F(IdleLockTest, AWrongPasswordEndsTheSession)
{
    signIn();
    // The profile menu's lock.
    auto* mainWindow = qobject_cast<MainWindow*>(application->mainWindow());
    ASSERT_TRUE(mainWindow);
    emit mainWindow->lockClicked();
    ASSERT_TRUE(application->isIdleLocked());
    LoginDialog* window = dialog();
    ASSERT_TRUE(window);
    auto* password = window->findChild<QLineEdit*>(QStringLiteral("passwordLineEdit"));
    auto* unlock = window->findChild<QPushButton*>(QStringLiteral("unlockButton"));
    ASSERT_TRUE(password && unlock);
    QTest::keyClicks(password, QStringLiteral("not-the-password"));
    // The error sheet is modal: it is read and closed from inside its loop.
    QString shown;
    bool signedInWhileShown = false;
    QTimer::singleShot(0, [&] {
        processEventsUntil([&] {
            for (QWidget* widget : QApplication::allWidgets())
                if (auto* sheet = qobject_cast<PopupSheet*>(widget))
                    if (sheet->isVisible() && sheet->infoText().contains(QLatin1String("Incorrect password")))
                        shown = sheet->infoText();
            return !shown.isEmpty();
        }, 5000);
        // Still signed in while she reads it: the sheet tells what its OK does.
        signedInWhileShown = application->loginState() == KivoApplication::LoggedIn;
        kivo::test::endEverySheet();
    });
    QTest::mouseClick(unlock, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return application->loginState() == KivoApplication::LoggedOut; }, 20000));
    EXPECT_TRUE(shown.startsWith(QLatin1String("Incorrect password"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QLatin1String("signed out"))) << shown.toStdString();
    EXPECT_TRUE(signedInWhileShown);
    EXPECT_FALSE(application->isIdleLocked());
    EXPECT_FALSE(application->idleTimer());
}

struct LockOutReportCase
{
    const char* name;
    bool rightPassword;
    bool deviceKnown;
};

class LockOutReportTest : public DeviceOrdersTest, public ::testing::WithParamInterface<LockOutReportCase>
{
};

// The first login during a lock-out in a program start reports the lock to
// the service. The report goes without the typed password, so what the
// login window shows cannot tell a right password from a wrong one: the
// countdown, and a note only when the service refused the device.
TEST_P(LockOutReportTest, TheReportCarriesNoPasswordAndTheWindowShowsTheSameForAnyPassword)
{
    const LockOutReportCase& c = GetParam();
    setAliceOnService([&](kivo::test::TestUser& user) {
        user.devices = c.deviceKnown ? QStringList{MachineId::id()} : QStringList();
    });
    const QDateTime until = QDateTime::currentDateTime().addSecs(600);
    LoginLockout::setFailedLoginAttemptCount(5);
    LoginLockout::setLockOutUntilDateTime(until);
    ASSERT_TRUE(screen);
    bool answered = false;
    QObject::connect(application->session(), &HeadlessSession::lockoutReportAnswered,
                     [&] { answered = true; });
    screen->calls.clear();
    const QString password = c.rightPassword ? alice.password : QStringLiteral("Alice-pw-2");
    emit screen->loginClicked(alice.email, password);
    ASSERT_TRUE(processEventsUntil([&] { return answered; }, 20000));

    const QList<kivo::test::HttpRequest> sent = service.requests(QStringLiteral("set_device_status"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_FALSE(sent.first().data.contains(QStringLiteral("password")));
    EXPECT_FALSE(sent.first().body.contains(password.toUtf8().toBase64())) << sent.first().body.constData();
    EXPECT_TRUE(sent.first().header("Authorization").isNull());
    EXPECT_EQ(sent.first().data.value(QStringLiteral("lock_state")).toString(), QStringLiteral("locked"));
    EXPECT_EQ(reports().size(), c.deviceKnown ? 1 : 0);

    QStringList expected{
        QStringLiteral("setProgressText Verifying credentials..."), QStringLiteral("setPassword "),
        QStringLiteral("showDeviceLockedMessageBoxWithTimer You have entered invalid credentials "
                       "5 times. ") +
            until.toString(Qt::ISODate)};
    if (!c.deviceKnown)
        expected << QStringLiteral("setDeviceLockedNote The service did not confirm this lock-out.");
    const QStringList shown = screen->calls.filter(QRegularExpression(QStringLiteral("^(set|show|exec)")));
    EXPECT_EQ(shown.join('\n'), expected.join('\n'));
    EXPECT_EQ(application->loginState(), KivoApplication::LoggedOut);
}

INSTANTIATE_TEST_SUITE_P(Passwords, LockOutReportTest,
                         ::testing::Values(LockOutReportCase{"right", true, true},
                                           LockOutReportCase{"wrong", false, true},
                                           LockOutReportCase{"rightFromAnUnknownDevice", true, false},
                                           LockOutReportCase{"wrongFromAnUnknownDevice", false, false}),
                         [](const ::testing::TestParamInfo<LockOutReportCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
