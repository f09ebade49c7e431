// Screens of the settings window: each category as it shows in this build.

#include "FileSizeLimit.h"
#include "FixtureDirectory.h"
#include "Screenshots.h"
#include "SheetEnding.h"

#include "dao/KeyValueDao.h"
#include "duvoz/duvoz/util/KxSettingsFile.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "debug/dashboard/CodeDebugWidget.h"
#include "debug/dashboard/KivoStorStatusQueryWidget.h"
#include "debug/dashboard/MessagingStressTestWidget.h"
#include "debug/msgtest/ChatMessageModel.h"
#include "debug/msgtest/StressTestSockets.h"
#include "debug/webtest/MessageWebservicesTestWidget.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "models/ChatMessage.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/settings/SettingsWidget.h"
#include "ui/settings/SupportEmailDialog.h"
#include "util/Settings.h"
#include "widget/NotificationsManager.h"
#include "widget/SoundManager.h"
#include "widget/SoundPlayer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSqlDatabase>
#include <QTimer>

#include <tuple>
#include <QTabWidget>
#include <QUdpSocket>

using kivo::screenshots::Stage;

// The program's own style sheet, from the program's resources (outside any
// namespace, as Q_INIT_RESOURCE needs).
static QString programStyleSheet()
{
    Q_INIT_RESOURCE(application);
    QFile file(QStringLiteral(":/css/application.css"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

namespace {

// Screens make no sound.
class MutePlayer : public SoundPlayer
{
public:
    void play(const QString&) override {}
    void stop() override {}
    void beep() override {}
};

// Jody Mine signed in, with the application's settings, notification
// switches and sound manager, her presence and escalated call stored.
class SignedInSettings
{
public:
    explicit SignedInSettings(KivoUser::PresenceStatus presence = KivoUser::Online)
    {
        KivoUser me = KivoUserDao::me(m_directory.database());
        me.presenceStatus = presence;
        if (presence == KivoUser::Away) {
            me.presenceMessage = QStringLiteral("In clinic until 3 pm");
            me.forwardingKivoId = QStringLiteral("u-joan");
        }
        KivoUserDao::updatePresence(me, m_directory.database());
        KeyValueDao::insertOrUpdate(
            QStringLiteral("escalated_call"),
            QStringLiteral(R"({"escalation_number": "+1 555 0142", "escalate_weekdays": false,)"
                           R"( "escalate_weeknights": true, "escalate_weekends": true})"),
            m_directory.database());
    }

    bool turnSoundsOff() { return m_sounds.setSoundsEnabled(false); }

private:
    kivo::screenshots::FixtureDirectory m_directory;
    Settings m_settings;
    NotificationsManager m_switches;
    MutePlayer m_player;
    SoundManager m_sounds{&m_player};
};

QImage settingsCategory(Stage& stage, int category)
{
    SettingsWidget window;
    window.show();
    window.adjustHeightToFitScreen();
    // An offered category is chosen in the list, as the user does; one still
    // to come shows its (disabled) page.
    if (window.isCategoryAvailable(category))
        window.setCurrentCategory(static_cast<SettingsWidget::Category>(category));
    else
        window.onCategoryListCurrentRowChanged(category);
    stage.waitFor([&] { return window.isVisible() && window.currentPage() == category; });
    stage.settle();
    return stage.grab(&window);
}

} // namespace

KIVO_SCREENSHOT("settings-my-profile")
{
    SignedInSettings signedIn;
    return settingsCategory(stage, SettingsWidget::MyProfile);
}

// Away with its message and the colleague messages go to.
KIVO_SCREENSHOT("settings-my-profile-away")
{
    SignedInSettings signedIn(KivoUser::Away);
    return settingsCategory(stage, SettingsWidget::MyProfile);
}

KIVO_SCREENSHOT("settings-general")
{
    return settingsCategory(stage, SettingsWidget::General);
}

// A choice the settings file did not take (a full disk), said on its page.
KIVO_SCREENSHOT("settings-general-not-saved")
{
    SignedInSettings signedIn;
    if (!kx::SettingsFile::setValue(QStringLiteral("Window/notes"), QString(600, QLatin1Char('n'))))
        return QImage();
    SettingsWidget window;
    window.show();
    window.adjustHeightToFitScreen();
    window.setCurrentCategory(SettingsWidget::General);
    stage.waitFor([&] { return window.isVisible() && window.currentPage() == SettingsWidget::General; });
    auto* minimize = window.findChild<QAbstractButton*>(QStringLiteral("securityMinimizeAfterLoginSwitch"));
    if (!minimize)
        return QImage();
    {
        kivo::test::FileSizeLimit full(400);
        minimize->click();
    }
    stage.settle();
    return stage.grab(&window);
}

KIVO_SCREENSHOT("settings-security")
{
    return settingsCategory(stage, SettingsWidget::Security);
}

KIVO_SCREENSHOT("settings-support")
{
    return settingsCategory(stage, SettingsWidget::Support);
}

// "Report Error" of the Support page: the problem report in its own
// colours, as from the login window.
KIVO_SCREENSHOT("settings-support-report-form")
{
    SettingsWidget window;
    window.show();
    window.adjustHeightToFitScreen();
    window.setCurrentCategory(SettingsWidget::Support);
    stage.waitFor([&] { return window.isVisible() && window.currentPage() == SettingsWidget::Support; });
    auto* button = window.findChild<QPushButton*>(QStringLiteral("reportErrorButton"));
    if (!button)
        return QImage();
    QImage shot;
    QTimer poll;
    const QDeadlineTimer deadline(15000);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* form = qobject_cast<SupportEmailDialog*>(top);
            if (!form || !form->isVisible())
                continue;
            poll.stop();
            shot = stage.grab(form);
            form->reject();
            return;
        }
        if (deadline.hasExpired()) {
            poll.stop();
            kivo::test::endEverySheet();
        }
    });
    poll.start(10);
    button->click();
    return shot;
}

KIVO_SCREENSHOT("settings-sounds")
{
    SignedInSettings signedIn;
    return settingsCategory(stage, SettingsWidget::Sounds);
}

// Sounds off: the rest of the page is disabled.
KIVO_SCREENSHOT("settings-sounds-off")
{
    SignedInSettings signedIn;
    if (!signedIn.turnSoundsOff())
        return QImage();
    return settingsCategory(stage, SettingsWidget::Sounds);
}

KIVO_SCREENSHOT("settings-notifications")
{
    SignedInSettings signedIn;
    return settingsCategory(stage, SettingsWidget::Notifications);
}

// Under the program's style sheet, which borders spin boxes: their arrows
// are its own.
KIVO_SCREENSHOT("settings-notifications-program-style")
{
    SignedInSettings signedIn;
    const QString before = qApp->styleSheet();
    qApp->setStyleSheet(programStyleSheet());
    const QImage image = settingsCategory(stage, SettingsWidget::Notifications);
    qApp->setStyleSheet(before);
    return image;
}

KIVO_SCREENSHOT("settings-escalated-call")
{
    SignedInSettings signedIn;
    return settingsCategory(stage, SettingsWidget::EscalatedCall);
}

// A new number the service did not take: the page says so, keeps the typed
// number and offers to send it again or keep the saved one.
KIVO_SCREENSHOT("settings-escalated-call-refused")
{
    SignedInSettings signedIn;
    SettingsWidget window;
    window.show();
    window.adjustHeightToFitScreen();
    window.setCurrentCategory(SettingsWidget::EscalatedCall);
    auto* number = window.findChild<QLineEdit*>(QStringLiteral("escalatedCallPhoneNumberLineEdit"));
    number->setText(QStringLiteral("+1 555 01"));
    WebClientEscalatedCallSettings refused;
    refused.escalationNumber = number->text();
    refused.escalateWeeknights = true;
    refused.escalateWeekends = true;
    window.showEscalatedCallRefusal(refused, QStringLiteral("The number cannot be called (code 104)"));
    stage.waitFor([&] { return window.isVisible() && window.currentPage() == SettingsWidget::EscalatedCall; });
    stage.settle();
    return stage.grab(&window);
}

// The same refusal once the settings window was closed: told over the main
// window, where the user is, with the page's two answers and no other way
// out.
KIVO_SCREENSHOT("main-window-escalated-call-refused")
{
    SignedInSettings signedIn;
    QSettings().remove(QStringLiteral("Widgets/MainWindow"));
    QSettings().remove(QStringLiteral("Settings/actionOnClose"));
    MainWindow window(nullptr, nullptr);
    KivoUser user;
    user.kivoId = QStringLiteral("u-me");
    user.firstName = QStringLiteral("Jody");
    user.lastName = QStringLiteral("Mine");
    user.presenceStatus = KivoUser::Online;
    window.setUser(user);
    window.resize(1000, 680);
    window.show();
    stage.waitFor([&] { return window.isVisible(); });
    stage.settle();
    SettingsWidget settings;
    settings.setNoticeWindow(&window);
    WebClientEscalatedCallSettings refused;
    refused.escalationNumber = QStringLiteral("+1 555 01");
    refused.escalateWeeknights = true;
    refused.escalateWeekends = true;
    settings.showEscalatedCallRefusal(refused, QStringLiteral("The number cannot be called (code 104)"));
    stage.waitFor([&] { return kivo::screenshots::shownPopupSheet(&window) != nullptr; });
    stage.settle();
    QImage image = stage.grab(&window);
    QSettings().remove(QStringLiteral("Widgets/MainWindow"));
    return image;
}

// A tester's Expert page: the debug dashboard, tools still to come disabled.
KIVO_SCREENSHOT("settings-expert-debug-dashboard")
{
    SignedInSettings signedIn;
    const bool tester = kx::Session::instance()->isTesterMode();
    kx::Session::instance()->setIsTesterMode(true);
    QImage image = settingsCategory(stage, SettingsWidget::Expert);
    kx::Session::instance()->setIsTesterMode(tester);
    return image;
}

// The code debug panel the dashboard opens, with the fixture's counts.
KIVO_SCREENSHOT("code-debug-panel")
{
    SignedInSettings signedIn;
    CodeDebugWidget panel;
    panel.show();
    stage.waitFor([&] { return panel.isVisible(); });
    stage.settle();
    return stage.grab(&panel);
}

// The archive servers' status panel after a query: the ward's server well on
// two groups, the laboratory's answering 503.
KIVO_SCREENSHOT("kivostor-status-panel")
{
    SignedInSettings signedIn;
    QSqlDatabase db = QSqlDatabase::database();
    KivoUser me = KivoUserDao::me(db);
    for (const auto& [groupId, name, storId] :
         {std::tuple{"g-stor-ward", "Ward 3 East", "stor-ward"}, std::tuple{"g-stor-icu", "Intensive Care", "stor-ward"},
          std::tuple{"g-stor-lab", "Laboratory", "stor-lab"}}) {
        KivoGroup group;
        group.kivoId = QLatin1String(groupId);
        group.name = QLatin1String(name);
        KivoGroupDao::insertOrUpdate(group, db);
        KivoUser server;
        server.kivoId = QLatin1String(storId);
        server.firstName = QStringLiteral("Archive");
        KivoUserDao::insertOrUpdate(server, db);
        KivoGroupDao::setKivoStorForGroup(group, server, db);
        KivoUserDao::insertToGroup(&me, group.kivoId, QStringLiteral("member"), db);
    }
    KivoStorStatusQueryWidget panel(nullptr);
    for (const auto& [storId, code, version] : {std::tuple{"stor-ward", 0, "4.2.1"}, std::tuple{"stor-lab", 503, "4.1.0"}})
        panel.onMessageReceived(me.kivoId, QLatin1String(storId),
                                {{QStringLiteral("Type"), QStringLiteral("response")},
                                 {QStringLiteral("Command"), QStringLiteral("status")},
                                 {QStringLiteral("Subject"), QStringLiteral("kivostor")},
                                 {QStringLiteral("Data"), QVariantMap{{QStringLiteral("status_code"), code},
                                                                      {QStringLiteral("version_name"),
                                                                       QLatin1String(version)}}}});
    panel.show();
    stage.waitFor([&] { return panel.isVisible(); });
    stage.settle();
    return stage.grab(&panel);
}

// The message web-service test panel the dashboard opens, as it first shows.
KIVO_SCREENSHOT("messaging-webservices-test-panel")
{
    MessageWebservicesTestWidget panel(nullptr);
    panel.show();
    stage.waitFor([&] { return panel.isVisible(); });
    stage.settle();
    return stage.grab(&panel);
}

namespace {

// Joan's program as the stress test window hears it: heartbeats on a
// discovery port of the screens' own, and a test she sends.
class StressPeer
{
public:
    StressPeer()
    {
        m_sockets.bindDiscovery(port());
        m_sockets.bindOwn();
        QObject::connect(&m_sockets, &msgtest::StressTestSockets::datagramReceived, [this](const QByteArray& bytes) {
            QStringList errors;
            const msgtest::StressDatagram d = msgtest::StressDatagram::decode(bytes, &errors);
            if (d.type == msgtest::HeartbeatDatagram && d.userName != joan)
                m_window = d;
        });
    }

    static quint16 port()
    {
        static const quint16 chosen = [] {
            QUdpSocket probe;
            probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
            return probe.localPort();
        }();
        return chosen;
    }

    void announce()
    {
        msgtest::StressDatagram d = datagram(msgtest::HeartbeatDatagram);
        d.userName = joan;
        d.address = m_sockets.ownAddress().toString();
        d.port = m_sockets.ownPort();
        m_sockets.announce(d.encode());
    }
    bool heardTheWindow() const { return m_window.port != 0; }

    void say(msgtest::StressDatagram d)
    {
        d.instanceId = instanceId;
        m_sockets.sendTo(d.encode(), QHostAddress(m_window.address), m_window.port);
    }

    static msgtest::StressDatagram datagram(msgtest::MessageType type)
    {
        msgtest::StressDatagram d;
        d.type = type;
        d.instanceId = instanceId;
        d.testName = QStringLiteral("14:07:09");
        return d;
    }

    static inline const QString joan = QStringLiteral("u-joan@clinic.test");
    static inline const QString instanceId = QStringLiteral("2024-03-05T14:05:51");

private:
    msgtest::StressTestSockets m_sockets;
    msgtest::StressDatagram m_window;
};

// The window with Joan's program listed.
struct StressTestWithJoan
{
    explicit StressTestWithJoan(Stage& stage)
    {
        msgtest::MessagingStressTestWidget::setDiscoveryPort(StressPeer::port());
        msgtest::MessagingStressTestWidget::setHeartbeatInterval(50);
        window = std::make_unique<msgtest::MessagingStressTestWidget>(nullptr);
        joan = std::make_unique<StressPeer>();
        window->show();
        stage.waitFor([&] {
            joan->announce();
            return joan->heardTheWindow() && window->instances().contains(StressPeer::joan);
        });
    }

    std::unique_ptr<msgtest::MessagingStressTestWidget> window;
    std::unique_ptr<StressPeer> joan;
};

} // namespace

// The stress test window opened from the dashboard: another user's program listed.
KIVO_SCREENSHOT("messaging-stress-test-instances")
{
    SignedInSettings signedIn;
    StressTestWithJoan test(stage);
    stage.settle();
    return stage.grab(test.window.get());
}

// Receiving Joan's test of 5 messages: 3 announced, 2 of them received here,
// one delivered as Joan's program saw it.
KIVO_SCREENSHOT("messaging-stress-test-receiving")
{
    SignedInSettings signedIn;
    StressTestWithJoan test(stage);
    auto& window = test.window;
    auto& joan = test.joan;
    msgtest::StressDatagram start = StressPeer::datagram(msgtest::StartTestDatagram);
    start.testUuid = QStringLiteral("6f1c2d7e-4b9a-4c1e-8f3a-2d5b7c9e0a14");
    joan->say(start);
    stage.waitFor([&] { return window->testState() == 2; });
    const QDateTime at(QDate(2024, 3, 5), QTime(14, 7, 10));
    for (int i = 1; i <= 3; ++i) {
        msgtest::StressDatagram sent = StressPeer::datagram(msgtest::MessageSentDatagram);
        sent.callId = start.testUuid + QStringLiteral("_%1").arg(i);
        sent.time = at.addMSecs(50 * i);
        joan->say(sent);
    }
    stage.waitFor([&] { return window->messages()->rowCount() == 3; });
    for (int i = 1; i <= 2; ++i) {
        core::connect::ChatMessage message;
        message.fromUserId = QStringLiteral("u-joan");
        message.metadata.uuid = start.testUuid + QStringLiteral("_%1").arg(i);
        window->onChatMessagesReceived(message);
    }
    msgtest::StressDatagram delivered = StressPeer::datagram(msgtest::MessageStatusDatagram);
    delivered.callId = start.testUuid + QStringLiteral("_1");
    delivered.status = msgtest::DeliveredStatus;
    delivered.time = at.addSecs(1);
    joan->say(delivered);
    stage.waitFor([&] { return window->messages()->deliveredCount() == 1; });
    window->findChild<QTabWidget*>(QStringLiteral("tabWidget"))->setCurrentIndex(1);
    stage.settle();
    return stage.grab(window.get());
}
