// The program's application object, made as the program makes it, in a
// process of its own, driven by a test through stdin: one command a line,
// performed in the program's own process with QTest (keys and clicks into
// its windows), answered with one JSON line on stdout once what the command
// waits for shows or its time is up. A second GUI program on the same
// display as the test's own, for the roads that need two users' programs.
// Built for the tests only, never installed.
//
// kivo-gui-driver --data-dir D --web-server URL --ca-file F --sip-server S --sip-hosts-file H
//                 [--emoticons-dir E] [--stress-port P] [--device-uuid U]
// Commands:
//   login <email> <password>   types into the login window, presses its button; waits for the
//                              main window and the SIP registration
//   place <x> <y>              moves the main window
//   window                     answers the main window's place on the screen, its window
//                              manager's frame included ("x", "y", "width", "height")
//   activate                   brings the main window to the front with the keyboard focus, as
//                              a click on it does; waits until it is the active window
//   popup-from <kivoId>        waits for the new-message popup's row from that user
//   recent-top <text>          shows the recent list; waits for its top conversation to preview the text
//   unread <n>                 waits for the open conversation's row in the recent list to show n
//                              unread messages (0: no badge); answers the count ("unread")
//   care-channels-top <text>   shows the recent list's care channels once offered; waits for
//                              the top one to show the text (its patient)
//   open-top                   clicks the top conversation (the recent list shown first when it
//                              has none yet); waits for the chat page to show messages
//   page-has <text>            waits for the open chat page to show the text
//   page-status <status> <text>  waits for the open chat page to show the own message with the
//                              text under that status line ("Delivered")
//   care-channel               waits for the open conversation to show as a care channel;
//                              answers the patient on its header's button
//   page-recalled <uuid>       waits for the open chat page to show that message recalled
//                              (page answers also carry the texts the new-message popup shows)
//   page-attachments <n>       waits for the open chat page to show n attachments; answers their
//                              file names, the pictures beside them and the emoji pictures shown
//   open-attachment <name>     clicks the attachment on the page and answers the question with
//                              "Open"
//   save-attachment <name> <path>  clicks it, answers "Save As…" and picks the path in the file
//                              dialog; waits for the file
//   stress-open                opens the stress test window from the Expert page's dashboard
//   stress-listed <user>       waits for the stress test window to list the user's program
//   stress-counts <s> <w> <r> <d>  waits for the four count labels to read so ("-": any); answers
//                              them ("counts") and the test state
//   logout                     picks "Quit" from the main menu (with no main window: the
//                              program's own logout and quit); the process ends with its exit code
//   tray-quit                  picks "Quit" from the tray icon's menu; the process ends
//   close-quit                 closes the main window as the window system does and answers the
//                              question with "Quit the app"; the process ends
// The login's answer says whether a system tray was there ("tray").

#include "ChatPageTexts.h"
#include "ProgramWindows.h"

#include "startup/CommandLineOptions.h"
#include "application/KivoApplication.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "emoji/Emoticon.h"
#include "session/HeadlessSession.h"
#include "sip/SipLayerOptions.h"
#include "ui/LoginDialog.h"
#include "ui/LoginDialogScreen.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/chat/ChatWidget.h"
#include "ui/fhir/CareChannelButton.h"
#include "widget/ElidedLabel.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "util/MachineId.h"
#include "util/SettingsHelper.h"
#include "widget/PopupSheet.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QWebElement>
#include <QWebFrame>
#include <qpa/qwindowsysteminterface.h>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

constexpr int WaitMs = 30000;

void answer(QJsonObject reply)
{
    std::fputs(QJsonDocument(reply).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Checks the condition on the event loop until it holds or the time is up, then answers.
void when(const std::function<bool()>& condition, const std::function<QJsonObject(bool)>& reply)
{
    auto* timer = new QTimer(qApp);
    auto deadline = std::make_shared<QDeadlineTimer>(kivo::test::waitMs(WaitMs));
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, deadline, condition, reply] {
        const bool held = condition();
        if (!held && !deadline->hasExpired())
            return;
        timer->stop();
        timer->deleteLater();
        QJsonObject object = reply(held);
        object.insert(QStringLiteral("ok"), held);
        answer(object);
    });
    timer->start();
}

class Driver
{
public:
    explicit Driver(KivoApplication* application) : m_application(application)
    {
        QObject::connect(application->session(), &HeadlessSession::registrationChanged,
                         [this](bool registered, int) { m_registered = registered; });
    }

    void perform(const QString& line)
    {
        const int space = line.indexOf(QLatin1Char(' '));
        const QString command = line.left(space);
        const QString rest = space < 0 ? QString() : line.mid(space + 1);
        if (command == QLatin1String("login"))
            login(rest.section(QLatin1Char(' '), 0, 0), rest.section(QLatin1Char(' '), 1));
        else if (command == QLatin1String("place") && mainWindow())
            place(rest);
        else if (command == QLatin1String("window") && mainWindow())
            answerWindow();
        else if (command == QLatin1String("activate") && mainWindow())
            activate();
        else if (command == QLatin1String("popup-from"))
            when([rest] { return kivo::test::popupRowFrom(rest) >= 0; }, named("popup"));
        else if (command == QLatin1String("recent-top") && roster())
            recentTop(rest);
        else if (command == QLatin1String("unread") && roster() && chat())
            unread(rest.toInt());
        else if (command == QLatin1String("care-channels-top") && roster())
            careChannelsTop(rest);
        else if (command == QLatin1String("open-top") && roster())
            openTop();
        else if (command == QLatin1String("page-has") && chat())
            pageHas(rest);
        else if (command == QLatin1String("page-status") && chat())
            pageStatus(rest.section(QLatin1Char(' '), 0, 0), rest.section(QLatin1Char(' '), 1));
        else if (command == QLatin1String("care-channel") && chat())
            careChannel();
        else if (command == QLatin1String("page-recalled") && chat())
            pageRecalled(rest);
        else if (command == QLatin1String("page-attachments") && chat())
            pageAttachments(rest.toInt());
        else if (command == QLatin1String("open-attachment") && chat())
            openAttachment(rest);
        else if (command == QLatin1String("save-attachment") && chat())
            saveAttachment(rest.section(QLatin1Char(' '), 0, 0), rest.section(QLatin1Char(' '), 1));
        else if (command == QLatin1String("stress-open") && mainWindow())
            openStress();
        else if (command == QLatin1String("stress-listed") && m_stress)
            when([this, rest] { return m_stress && m_stress->instances().contains(rest); }, named("stress-listed"));
        else if (command == QLatin1String("stress-counts") && m_stress)
            stressCounts(rest);
        else if (command == QLatin1String("logout"))
            logoutAndQuit();
        else if (command == QLatin1String("tray-quit"))
            trayQuit();
        else if (command == QLatin1String("close-quit") && mainWindow())
            closeAndQuit();
        else
            answer({{QStringLiteral("event"), QStringLiteral("unknown")}, {QStringLiteral("command"), line}});
    }

private:
    static std::function<QJsonObject(bool)> named(const QString& event)
    {
        return [event](bool) { return QJsonObject{{QStringLiteral("event"), event}}; };
    }

    MainWindow* mainWindow() const { return qobject_cast<MainWindow*>(m_application->mainWindow()); }
    RosterWidget* roster() const
    {
        return mainWindow() ? mainWindow()->findChild<RosterWidget*>(QStringLiteral("rosterFrame")) : nullptr;
    }
    ChatWidget* chat() const
    {
        return mainWindow() ? mainWindow()->findChild<ChatWidget*>(QStringLiteral("chatWidget")) : nullptr;
    }

    void login(const QString& email, const QString& password)
    {
        auto* screen = dynamic_cast<LoginDialogScreen*>(m_application->loginScreen());
        LoginDialog* window = screen ? screen->dialog() : nullptr;
        auto* name = window ? window->findChild<QComboBox*>(QStringLiteral("usernameComboBox")) : nullptr;
        auto* secret = window ? window->findChild<QLineEdit*>(QStringLiteral("passwordLineEdit")) : nullptr;
        auto* button = window ? window->findChild<QPushButton*>(QStringLiteral("loginButton")) : nullptr;
        if (!name || !name->lineEdit() || !secret || !button || !QTest::qWaitForWindowExposed(window)) {
            answer({{QStringLiteral("event"), QStringLiteral("logged-in")}, {QStringLiteral("ok"), false}});
            return;
        }
        name->lineEdit()->clear();
        secret->clear();
        QTest::keyClicks(name->lineEdit(), email);
        QTest::keyClicks(secret, password);
        QTest::mouseClick(button, Qt::LeftButton);
        when([this] { return m_application->loginState() == KivoApplication::LoggedIn && m_registered && mainWindow() && mainWindow()->isVisible(); },
             [this](bool) {
                 return QJsonObject{{QStringLiteral("event"), QStringLiteral("logged-in")},
                                    {QStringLiteral("kivo_id"), m_application->session()->kivoId()},
                                    {QStringLiteral("tray"), QSystemTrayIcon::isSystemTrayAvailable()}};
             });
    }

    void place(const QString& where)
    {
        mainWindow()->move(where.section(QLatin1Char(' '), 0, 0).toInt(), where.section(QLatin1Char(' '), 1).toInt());
        when([this] { return QTest::qWaitForWindowExposed(mainWindow(), 0); }, named("placed"));
    }

    void answerWindow()
    {
        const QRect frame = mainWindow()->frameGeometry();
        answer({{QStringLiteral("event"), QStringLiteral("window")}, {QStringLiteral("x"), frame.x()},
                {QStringLiteral("y"), frame.y()}, {QStringLiteral("width"), frame.width()},
                {QStringLiteral("height"), frame.height()}, {QStringLiteral("ok"), true}});
    }

    void openStress()
    {
        kx::Session::instance()->setIsTesterMode(true);
        m_stress = kivo::test::openStressTest(mainWindow());
        answer({{QStringLiteral("event"), QStringLiteral("stress-open")}, {QStringLiteral("ok"), !m_stress.isNull()}});
    }

    void stressCounts(const QString& wanted)
    {
        const QStringList expected = wanted.split(QLatin1Char(' '));
        when(
            [this, expected] {
                if (!m_stress)
                    return false;
                const QStringList counts = kivo::test::stressTestCounts(m_stress).split(QLatin1Char(' '));
                for (int i = 0; i < counts.size(); ++i)
                    if (i < expected.size() && expected.at(i) != QLatin1String("-") && expected.at(i) != counts.at(i))
                        return false;
                return true;
            },
            [this](bool) {
                return QJsonObject{{QStringLiteral("event"), QStringLiteral("stress-counts")},
                                   {QStringLiteral("counts"), m_stress ? kivo::test::stressTestCounts(m_stress) : QString()},
                                   {QStringLiteral("state"), m_stress ? m_stress->testState() : -1}};
            });
    }

    void activate()
    {
        mainWindow()->raise();
        mainWindow()->activateWindow();
        when([this] { return mainWindow()->isActiveWindow(); }, named("active"));
    }

    void recentTop(const QString& text)
    {
        auto* tab = roster()->findChild<QPushButton*>(QStringLiteral("recentButton"));
        if (tab)
            QTest::mouseClick(tab, Qt::LeftButton);
        when(
            [this, text] {
                // The conversations, not the care channels, once the roster
                // offers the two apart.
                auto* category = roster()->findChild<QAbstractButton*>(QStringLiteral("conversationsCategoryButton"));
                QListWidgetItem* top = kivo::test::conversationRow(roster());
                if (category && category->isVisible() && top && top->data(CareChannelRole).toBool())
                    QTest::mouseClick(category, Qt::LeftButton);
                top = kivo::test::conversationRow(roster());
                return roster()->currentPage() == RosterWidget::RecentPage && top &&
                       !top->data(CareChannelRole).toBool() &&
                       top->data(LastMessageTextRole).toString().trimmed() == text.trimmed();
            },
            [this](bool) {
                QListWidgetItem* top = kivo::test::conversationRow(roster());
                return QJsonObject{{QStringLiteral("event"), QStringLiteral("recent-top")},
                                   {QStringLiteral("text"), top ? top->data(LastMessageTextRole).toString() : QString()}};
            });
    }

    // The unread count the open conversation's row in the recent list
    // shows; -1 while it has no row.
    int openConversationUnread() const
    {
        RecentListWidget* list = roster()->recentList();
        const int open = chat()->currentConversation().id;
        for (int i = 0; open > 0 && i < list->count(); ++i)
            if (list->item(i)->data(ConversationIdRole).toInt() == open)
                return list->item(i)->data(UnreadCountRole).toInt();
        return -1;
    }

    void unread(int count)
    {
        when([this, count] { return openConversationUnread() == count; },
             [this](bool) {
                 return QJsonObject{{QStringLiteral("event"), QStringLiteral("unread")},
                                    {QStringLiteral("unread"), openConversationUnread()}};
             });
    }

    // The recent list's care channels, once the roster offers them.
    void careChannelsTop(const QString& text)
    {
        if (auto* tab = roster()->findChild<QPushButton*>(QStringLiteral("recentButton")))
            QTest::mouseClick(tab, Qt::LeftButton);
        when(
            [this, text] {
                // Care channels have a list of their own once the roster offers it.
                auto* category = roster()->findChild<QAbstractButton*>(QStringLiteral("careChannelsCategoryButton"));
                QListWidgetItem* top = kivo::test::conversationRow(roster());
                if (category && category->isVisible() && !(top && top->data(CareChannelRole).toBool()))
                    QTest::mouseClick(category, Qt::LeftButton);
                top = kivo::test::conversationRow(roster());
                if (!top || !top->data(CareChannelRole).toBool())
                    return false;
                // A command line comes without its trailing blanks.
                return top->data(LastMessageTextRole).toString().trimmed() == text.trimmed();
            },
            [this](bool) {
                QListWidgetItem* top = kivo::test::conversationRow(roster());
                return QJsonObject{{QStringLiteral("event"), QStringLiteral("care-channels-top")},
                                   {QStringLiteral("care_channel"), top && top->data(CareChannelRole).toBool()},
                                   {QStringLiteral("text"), top ? top->data(LastMessageTextRole).toString() : QString()}};
            });
    }

    void openTop()
    {
        QListWidgetItem* top = kivo::test::conversationRow(roster());
        if (!top) {
            // The recent list shown first; the row clicked once it is there.
            if (auto* tab = roster()->findChild<QPushButton*>(QStringLiteral("recentButton")))
                QTest::mouseClick(tab, Qt::LeftButton);
            auto* timer = new QTimer(qApp);
            auto deadline = std::make_shared<QDeadlineTimer>(kivo::test::waitMs(WaitMs));
            timer->setInterval(20);
            QObject::connect(timer, &QTimer::timeout, [this, timer, deadline] {
                const bool shown = kivo::test::conversationRow(roster()) != nullptr;
                if (!shown && !deadline->hasExpired())
                    return;
                timer->stop();
                timer->deleteLater();
                if (shown)
                    openTop();
                else
                    answer({{QStringLiteral("event"), QStringLiteral("opened")}, {QStringLiteral("ok"), false}});
            });
            timer->start();
            return;
        }
        RecentListWidget* list = roster()->recentList();
        list->scrollToItem(top);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(top).center());
        when([this] { return chat()->isVisible() && !kivo::test::pageTexts(chat()->form()->webView2).isEmpty(); },
             [this](bool) { return pageAnswer(QStringLiteral("opened")); });
    }

    void pageHas(const QString& text)
    {
        when([this, text] { return kivo::test::pageTexts(chat()->form()->webView2).contains(text); },
             [this](bool) { return pageAnswer(QStringLiteral("page")); });
    }

    // The status line under the last message of the page with the text.
    QString statusOf(const QString& text) const
    {
        return pageFrame()
            ->evaluateJavaScript(
                QStringLiteral("(function(text) { var found = '';"
                               " var nodes = document.querySelectorAll('#messages .message');"
                               " for (var i = 0; i < nodes.length; ++i) {"
                               "   var t = nodes[i].querySelector('.message-text');"
                               "   var f = nodes[i].querySelector('.status-footer');"
                               "   if (t && t.textContent.trim() == text) found = f ? f.textContent.trim() : ''; }"
                               " return found; })(%1)")
                    .arg(QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact))
                             .mid(1)
                             .chopped(1)))
            .toString();
    }

    void pageStatus(const QString& status, const QString& text)
    {
        when([this, status, text] { return statusOf(text) == status; },
             [this, text](bool) {
                 QJsonObject object = pageAnswer(QStringLiteral("status"));
                 object.insert(QStringLiteral("status"), statusOf(text));
                 return object;
             });
    }

    // The open conversation shown as a care channel, its patient button up.
    void careChannel()
    {
        when([this] { return chat()->careChannelMode() && chat()->form()->patientTopicButton->isVisible(); },
             [this](bool) {
                 QJsonObject object = pageAnswer(QStringLiteral("care-channel"));
                 object.insert(QStringLiteral("patient"),
                               chat()->form()->patientTopicButton->firstLineLabel()->text());
                 return object;
             });
    }

    void pageRecalled(const QString& uuid)
    {
        when([this, uuid] { return kivo::test::shownRecalled(chat()->form()->webView2, uuid); },
             [this](bool) { return pageAnswer(QStringLiteral("recalled")); });
    }

    QWebFrame* pageFrame() const { return chat()->form()->webView2->page()->mainFrame(); }

    QList<QWebElement> attachmentLinks() const
    {
        QList<QWebElement> links;
        for (const QWebElement& link : pageFrame()->findAllElements(QStringLiteral("a.attachment2")))
            links << link;
        return links;
    }

    void pageAttachments(int count)
    {
        when([this, count] { return attachmentLinks().size() >= count; },
             [this](bool) {
                 QJsonArray names;
                 QJsonArray pictures;
                 for (const QWebElement& link : attachmentLinks()) {
                     names << link.findFirst(QStringLiteral(".attachment-filename")).toPlainText();
                     pictures << link.findFirst(QStringLiteral("img")).attribute(QStringLiteral("src")).left(11);
                 }
                 int emoji = 0;
                 for (const QWebElement& picture : pageFrame()->findAllElements(QStringLiteral("img")))
                     if (picture.attribute(QStringLiteral("src")).contains(QLatin1String("/emoticons/")))
                         ++emoji;
                 QJsonObject object = pageAnswer(QStringLiteral("attachments"));
                 object.insert(QStringLiteral("names"), names);
                 object.insert(QStringLiteral("pictures"), pictures);
                 object.insert(QStringLiteral("emoji"), emoji);
                 return object;
             });
    }

    // A click on the picture of the attachment with the name; false when none shows.
    bool clickAttachment(const QString& name)
    {
        for (const QWebElement& link : attachmentLinks()) {
            if (link.findFirst(QStringLiteral(".attachment-filename")).toPlainText() != name)
                continue;
            QWebElement picture = link.findFirst(QStringLiteral("img"));
            picture.evaluateJavaScript(QStringLiteral("this.scrollIntoView();"));
            const QPoint at = picture.geometry().center() - pageFrame()->scrollPosition();
            QTest::mouseClick(chat()->form()->webView2, Qt::LeftButton, Qt::NoModifier, at);
            return true;
        }
        return false;
    }

    // Acts on the attachment question once it shows (it runs a loop of its
    // own, so this is armed before the click); answers with the event.
    static void whenAsked(const QString& event, const std::function<void(PopupSheet*)>& act)
    {
        auto* timer = new QTimer(qApp);
        auto deadline = std::make_shared<QDeadlineTimer>(kivo::test::waitMs(WaitMs));
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, [timer, deadline, event, act] {
            PopupSheet* sheet = nullptr;
            for (QWidget* widget : QApplication::allWidgets())
                if (auto* found = qobject_cast<PopupSheet*>(widget);
                    found && found->isVisible() && found->infoText().contains(QLatin1String("attachment is encrypted")))
                    sheet = found;
            if (!sheet && !deadline->hasExpired())
                return;
            // Stopped before acting: the answer ends the sheet's loop, inside this slot.
            timer->stop();
            timer->deleteLater();
            answer({{QStringLiteral("event"), event}, {QStringLiteral("ok"), sheet != nullptr}});
            if (sheet)
                act(sheet);
        });
        timer->start();
    }

    void openAttachment(const QString& name)
    {
        whenAsked(QStringLiteral("opening"), [](PopupSheet* sheet) { sheet->performPrimaryAction(); });
        if (!clickAttachment(name))
            answer({{QStringLiteral("event"), QStringLiteral("no-attachment")}, {QStringLiteral("ok"), false}});
    }

    void saveAttachment(const QString& name, const QString& path)
    {
        // The file dialog comes once the question is answered.
        auto* timer = new QTimer(qApp);
        auto deadline = std::make_shared<QDeadlineTimer>(kivo::test::waitMs(WaitMs));
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, [timer, deadline, path] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(widget);
                if (dialog && dialog->isVisible()) {
                    timer->stop();
                    timer->deleteLater();
                    dialog->selectFile(path);
                    static_cast<QDialog*>(dialog)->accept();
                    return;
                }
            }
            if (deadline->hasExpired()) {
                timer->stop();
                timer->deleteLater();
            }
        });
        timer->start();
        whenAsked(QStringLiteral("saving"), [](PopupSheet* sheet) { sheet->performExtraAction(); });
        if (!clickAttachment(name)) {
            answer({{QStringLiteral("event"), QStringLiteral("no-attachment")}, {QStringLiteral("ok"), false}});
            return;
        }
        when([path] { return QFileInfo(path).size() > 0; }, named("saved"));
    }

    void logoutAndQuit()
    {
        const bool fromMenu = roster() && kivo::test::chooseFromMainMenu(roster(), QStringLiteral("Quit"));
        answer({{QStringLiteral("event"), QStringLiteral("quitting")}, {QStringLiteral("from_menu"), fromMenu}});
        if (!fromMenu)
            m_application->logoutAndQuit();
    }

    // The tray icon's menu, shown as its icon's context click shows it, and
    // its "Quit" clicked.
    void trayQuit()
    {
        QSystemTrayIcon* tray = m_application->trayIcon();
        QMenu* menu = tray ? tray->contextMenu() : nullptr;
        QAction* quit = nullptr;
        for (QAction* action : menu ? menu->actions() : QList<QAction*>())
            if (action->text() == QLatin1String("Quit"))
                quit = action;
        answer({{QStringLiteral("event"), QStringLiteral("quitting")}, {QStringLiteral("from_tray"), quit != nullptr}});
        if (!quit)
            return;
        menu->popup(QPoint(20, 20));
        if (!QTest::qWaitForWindowExposed(menu, 5000)) {
            quit->trigger();
            return;
        }
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(quit).center());
    }

    // A close from the window system: the question, answered "Quit the app".
    void closeAndQuit()
    {
        auto* timer = new QTimer(qApp);
        auto deadline = std::make_shared<QDeadlineTimer>(kivo::test::waitMs(WaitMs));
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, [timer, deadline] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QAbstractButton* quit = nullptr;
            if (box && box->objectName() == QLatin1String("closeQuestion"))
                for (QAbstractButton* button : box->buttons())
                    if (button->text() == QLatin1String("Quit the app"))
                        quit = button;
            if (!quit && !deadline->hasExpired())
                return;
            timer->stop();
            timer->deleteLater();
            answer({{QStringLiteral("event"), QStringLiteral("quitting")}, {QStringLiteral("asked"), quit != nullptr}});
            if (quit)
                QTest::mouseClick(quit, Qt::LeftButton);
        });
        timer->start();
        QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
            mainWindow()->windowHandle());
    }

    QJsonObject pageAnswer(const QString& event) const
    {
        return {{QStringLiteral("event"), event},
                {QStringLiteral("conversation"), chat()->currentConversation().id},
                {QStringLiteral("texts"),
                 QJsonArray::fromStringList(kivo::test::pageTexts(chat()->form()->webView2))},
                {QStringLiteral("popup_texts"), QJsonArray::fromStringList(kivo::test::shownPopupTexts())}};
    }

    KivoApplication* m_application;
    bool m_registered = false;
    QPointer<msgtest::MessagingStressTestWidget> m_stress;
};

QString option(const QStringList& arguments, const QString& name)
{
    const int at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
}

} // namespace

int main(int argc, char** argv)
{
    // The application object takes its own arguments; ours are read beside it.
    int programArgc = 1;
    KivoApplication application(programArgc, argv, true);
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    SettingsHelper::setDataDir(option(arguments, QStringLiteral("--data-dir")));
    // The device a session on the same data folder signed in as, when one did.
    const QString device = option(arguments, QStringLiteral("--device-uuid"));
    if (!device.isEmpty())
        MachineId::setId(device);
    const QString emoticons = option(arguments, QStringLiteral("--emoticons-dir"));
    if (!emoticons.isEmpty())
        Emoticon::overrideBaseEmoticonsDir(emoticons);
    if (!HeadlessSession::trustCertificates(option(arguments, QStringLiteral("--ca-file")))) {
        std::fputs("kivo-gui-driver: the CA file is not readable\n", stderr);
        return 2;
    }
    CommandLineOptions options;
    options.sipServer = option(arguments, QStringLiteral("--sip-server"));
    application.setCommandLineOptions(options);
    application.setWebServerAddress(option(arguments, QStringLiteral("--web-server")));
    SipLayerOptions sip;
    sip.dnsHostsFile = option(arguments, QStringLiteral("--sip-hosts-file"));
    sip.bindAddress = QStringLiteral("127.0.0.1");
    sip.firstRetryIntervalMs = 300;
    sip.retryIntervalMs = 600;
    sip.shutdownTimeoutMs = 2000;
    application.session()->setSipLayerOptions(sip);

    const QString stressPort = option(arguments, QStringLiteral("--stress-port"));
    if (!stressPort.isEmpty())
        msgtest::MessagingStressTestWidget::setDiscoveryPort(quint16(stressPort.toUInt()));

    Driver driver(&application);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray buffer;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[4096];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            // The test is gone: end as the user's quit would.
            input.setEnabled(false);
            application.logoutAndQuit();
            return;
        }
        buffer.append(chunk, int(got));
        for (int end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n')) {
            const QString line = QString::fromUtf8(buffer.left(end)).trimmed();
            buffer.remove(0, end + 1);
            if (!line.isEmpty())
                driver.perform(line);
        }
    });
    application.showSplashScreen(true, QString());
    answer({{QStringLiteral("event"), QStringLiteral("ready")}});
    return application.exec();
}
