// Screens of the main window (src/ui/mainwindow/): the window of a session in
// its states and the forms of its panes; the urgent messages drop-down under a
// header button, on the fixture database of the screens holding urgent
// messages from its people, with a fixed clock.

#include "Screenshots.h"

#include "FixtureDirectory.h"

#include "core/connect/RiruDodevar.h"
#include "core/connect/store/DBHelperConversation.h"
#include "dao/ConversationDao.h"
#include "models/ChatMessage.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/UrgentPopup.h"
#include "ui/mainwindow/roster/RosterResources.h"
#include "util/Settings.h"
#include "widget/NotificationsManager.h"
#include "widget/Toast.h"

#include "ui_RosterWidget.h"

#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <qpa/qwindowsysteminterface.h>

#include <cstdio>
#include <memory>

using kivo::screenshots::Directory;
using kivo::screenshots::Stage;

namespace {

const QDateTime fixtureNow = QDateTime(QDate(2024, 3, 15), QTime(14, 30));

// People of the fixture directory, with the colour of their picture.
struct Sender
{
    const char* kivoId;
    const char* initials;
    const char* colour;
};
const Sender senders[] = {
    {"u-joan", "JJ", "#7E57C2"},
    {"u-john", "JJ", "#26A69A"},
    {"u-joanna", "JO", "#EF6C00"},
};

struct Urgent
{
    int sender; // index into senders
    const char* text;
    qint64 secondsAgo;
};
const Urgent urgentMessages[] = {
    {0, "Patient in bed 12 is desaturating, please come now", 20},
    {1, "Code blue in ward 3 — crash cart requested\nSecond line of the message", 65},
    // An older client's emoji marker shows as the emoji.
    {2, "CT {KIVO_EMOTICON_MARKER_1F9E0} results for Mr. Ortiz show a bleed; neurosurgery paged", 2 * 3600 + 10},
    {0, "Need a second signature on the controlled drugs log", 3 * 86400},
    {1, "Lab called: critical potassium 6.8 for room 4", 9 * 86400},
    {2, "ICU bed request still pending", 40 * 86400},
    {0, "Follow-up on the transfer paperwork", 400 * 86400},
    {1, "<b>Markup</b> & <script>stays text</script>", 90},
};

// A coloured disc with the sender's initials: the fixture's avatars.
QPixmap fixtureAvatar(const QString& kivoId)
{
    for (const Sender& sender : senders) {
        if (kivoId != QLatin1String(sender.kivoId))
            continue;
        QPixmap pixmap(64, 64);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(QLatin1String(sender.colour)));
        painter.drawEllipse(0, 0, 64, 64);
        QFont font;
        font.setBold(true);
        font.setPixelSize(26);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, 0, 64, 64), Qt::AlignCenter, QLatin1String(sender.initials));
        return pixmap;
    }
    return QPixmap();
}

// The fixture directory with the first `count` urgent messages of the
// fixture, and the popup under a header button of a fixture window. The popup
// goes before the database.
class UrgentScreen
{
public:
    UrgentScreen(Stage& stage, int count)
    {
        m_ready = store(count);
        if (!m_ready)
            std::fprintf(stderr, "screenshots: the urgent messages could not be stored\n");

        window = stage.window(QSize(520, 560));
        auto* button = new QPushButton(QStringLiteral("Urgent (%1)").arg(count), window);
        button->setStyleSheet(QStringLiteral("background: #D32F2F; color: white; font-weight: bold; "
                                             "border-radius: 4px; padding: 4px 10px;"));
        button->move(window->width() - 150, 8);
        button->show();
        // A child of the window here, so the picture of the window takes it in.
        m_popup = std::make_unique<UrgentPopup>(window, fixtureAvatar);
        m_popup->setClock([] { return fixtureNow; });
        m_popup->move(window->mapToGlobal(QPoint(window->width() - 300, 44)));
    }

    UrgentScreen(const UrgentScreen&) = delete;
    UrgentScreen& operator=(const UrgentScreen&) = delete;

    // Shown as the main window shows it; null when the messages could not be stored.
    UrgentPopup* show(Stage& stage)
    {
        m_popup->show2();
        stage.waitFor([this] { return m_popup->isVisible(); });
        return m_ready ? m_popup.get() : nullptr;
    }

    QWidget* window = nullptr;

private:
    bool store(int count)
    {
        const QSqlDatabase db = m_directory.database();
        Conversation conversation;
        conversation.subject = QStringLiteral("Ward 3");
        conversation.contactKivoId = QStringLiteral("u-joan");
        conversation.createdAt = fixtureNow.addDays(-500);
        conversation.lastUpdated = fixtureNow;
        const int conversationId = ConversationDao::insert(conversation, db);
        if (conversationId <= 0)
            return false;
        for (int i = 0; i < count; ++i) {
            const Urgent& urgent = urgentMessages[i];
            core::connect::ChatMessage message;
            message.conversationId = conversationId;
            message.fromUserId = QLatin1String(senders[urgent.sender].kivoId);
            message.toUserId = QStringLiteral("u-me");
            message.text = QString::fromUtf8(urgent.text);
            message.priority = core::connect::ChatMessage::Urgent;
            message.metadata.uuid = QStringLiteral("urgent-%1").arg(i);
            message.timestamp = static_cast<unsigned int>(fixtureNow.toSecsSinceEpoch() - urgent.secondsAgo);
            if (core::connect::DBHelperConversation::addMessage(message, db) <= 0)
                return false;
        }
        return true;
    }

    Directory m_directory;
    bool m_ready = false;
    std::unique_ptr<UrgentPopup> m_popup;
};

QImage grabUrgent(Stage& stage, int count, int selectRow = -1)
{
    UrgentScreen screen(stage, count);
    UrgentPopup* popup = screen.show(stage);
    if (!popup)
        return QImage();
    if (selectRow >= 0)
        popup->listWidget()->setCurrentRow(selectRow);
    return stage.grab(screen.window);
}

} // namespace

// Nothing waits: the label alone, the popup shrunk to it.
KIVO_SCREENSHOT("urgent-popup-empty")
{
    return grabUrgent(stage, 0);
}

// One message, 20 seconds old.
KIVO_SCREENSHOT("urgent-popup-one-message")
{
    return grabUrgent(stage, 1);
}

// Three messages, newest first, the second with a line break in its text.
KIVO_SCREENSHOT("urgent-popup-three-messages")
{
    return grabUrgent(stage, 3);
}

// Eight messages: five rows high with the scroll bar, one row selected, ages
// from seconds to a year, markup shown as text.
KIVO_SCREENSHOT("urgent-popup-scrolling-selected")
{
    return grabUrgent(stage, 8, 1);
}

// The main window of a session, on the settings and switches a session has.
// The roster and the chat pane join it when they exist.

namespace {

class MainWindowScreen
{
public:
    explicit MainWindowScreen(Stage& stage, bool notificationsOn = true,
                              core::connect::RiruDodevar* engine = nullptr)
    {
        QSettings().setValue(QStringLiteral("MainWindow/enableDesktopNotifications"), notificationsOn);
        QSettings().remove(QStringLiteral("Widgets/MainWindow"));
        QSettings().remove(QStringLiteral("Settings/actionOnClose"));
        m_settings = std::make_unique<Settings>();
        m_notifications = std::make_unique<NotificationsManager>();
        window = std::make_unique<MainWindow>(nullptr, engine);
        KivoUser user;
        user.kivoId = QStringLiteral("u-me");
        user.firstName = QStringLiteral("Alexandra");
        user.lastName = QStringLiteral("Montgomery");
        user.presenceStatus = KivoUser::Online;
        window->setUser(user);
        window->resize(1000, 680);
        window->show();
        stage.waitFor([this] { return window->isVisible(); });
        stage.settle();
    }

    ~MainWindowScreen()
    {
        window.reset();
        m_notifications.reset();
        m_settings.reset();
        QSettings().remove(QStringLiteral("MainWindow/enableDesktopNotifications"));
        QSettings().remove(QStringLiteral("Widgets/MainWindow"));
    }

    std::unique_ptr<MainWindow> window;

private:
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<NotificationsManager> m_notifications;
};

template<typename Form, typename Base>
QImage grabForm(Stage& stage, QSize size, const std::function<void(Form&)>& fill = {})
{
    QWidget* window = stage.blankWindow(size);
    auto* top = new Base(window);
    Form form;
    form.setupUi(top);
    if (fill)
        fill(form);
    top->setGeometry(window->rect());
    top->show();
    stage.settle();
    return stage.grab(window);
}

} // namespace

// Just signed in: the intro page beside the profile tile.
KIVO_SCREENSHOT("main-window-intro")
{
    MainWindowScreen screen(stage);
    return stage.grab(screen.window.get());
}

// The header's indicators: three urgent messages, SIP not registered,
// notifications off, the statistics of a tester.
KIVO_SCREENSHOT("main-window-header-indicators")
{
    MainWindowScreen screen(stage, false);
    screen.window->setUrgentBadge(3);
    screen.window->setOfflineIndicatorInvisible(false);
    screen.window->setEnableStats(true);
    stage.settle(600); // one tick of the indicator timer fills the statistics
    return stage.grab(screen.window.get());
}

// A count of three digits in the same badge.
KIVO_SCREENSHOT("main-window-urgent-badge-many")
{
    MainWindowScreen screen(stage);
    screen.window->setUrgentBadge(128);
    return stage.grab(screen.window.get());
}

// The network went down while the window was shown.
KIVO_SCREENSHOT("main-window-network-down")
{
    MainWindowScreen screen(stage);
    screen.window->onInternetConnectivityChanged(false);
    stage.waitFor([&] { return kivo::screenshots::shownPopupSheet(screen.window.get()) != nullptr; });
    return stage.grab(screen.window.get());
}

// A message the user deleted that the user's other devices never heard of:
// the warning in the header's band.
KIVO_SCREENSHOT("main-window-deletion-not-delivered")
{
    core::connect::RiruDodevar engine(nullptr, nullptr, nullptr);
    MainWindowScreen screen(stage, true, &engine);
    Toast::setBeep([] {});
    emit engine.chatMessageDeletionNotDelivered(QStringLiteral("screen-deleted"), 1);
    Toast::setBeep({});
    stage.settle(200);
    return stage.grab(screen.window.get());
}

// The user closed the window with no choice remembered.
KIVO_SCREENSHOT("main-window-close-question")
{
    MainWindowScreen screen(stage);
    MainWindow* window = screen.window.get();
    return stage.grabWhileModal(
        window,
        [window] {
            QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
                window->windowHandle());
        },
        [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; });
}

// The roster's form as the roster pane builds on it: contacts tab, search
// options, categories.
KIVO_SCREENSHOT("form-roster")
{
    RosterResources::ensureRegistered();
    return grabForm<Ui_RosterWidget, QFrame>(stage, QSize(300, 820));
}
