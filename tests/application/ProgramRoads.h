#pragma once

// The fixtures of the roads through the program on an X display of the
// test's own (Xvfb): one program in this process (MainRoad), or two GUI
// programs on one display, Alice's here and Bob's the GUI driver (TwoPrograms).

#include "SignedInProgram.h"

#include "ChatPageTexts.h"
#include "ProgramPaths.h"
#include "ProgramWindows.h"
#include "VirtualDisplay.h"

#include "WidgetTesting.h"

#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/chat/ChatWidget.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "ui/mainwindow/chat/NewConversationHintFrame.h"
#include "ui/mainwindow/roster/ContactListView.h"
#include "ui/mainwindow/roster/ProfileButton.h"
#include "ui/mainwindow/roster/RecentItemRole.h"
#include "ui/mainwindow/roster/RecentListWidget.h"
#include "ui/mainwindow/roster/RosterWidget.h"
#include "widget/ElidedLabel.h"
#include "widget/NewMessagePopup.h"
#include "widget/PopupSheet.h"

#include <QCheckBox>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QDropEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QQuickItem>
#include <QQuickWidget>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <QUuid>
#include <QWebElement>
#include <QWebFrame>
#include <qpa/qwindowsysteminterface.h>

#include <optional>

namespace kivo::test {

class MainRoad : public SignedInProgram
{
protected:
    void beforeApplication() override
    {
        display = xvfb.start(20000, screenSize);
        ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start (scripts/setup installs it)";
        for (const char* name : {"DISPLAY", "QT_QPA_PLATFORM"})
            previous.append(qgetenv(name));
        qputenv("DISPLAY", display.toLatin1());
        qputenv("QT_QPA_PLATFORM", "xcb");
        // Each road its own folder of pictures, so roads running at once keep theirs.
        if (shotsFolder.isEmpty())
            shotsFolder = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        shots = e2eScreenshotDir() + QLatin1Char('/') + shotsFolder;
        QDir(shots).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(shots));
    }

    void TearDown() override
    {
        SignedInProgram::TearDown();
        xvfb.stop();
        if (previous.size() == 2) {
            qputenv("DISPLAY", previous.at(0));
            qputenv("QT_QPA_PLATFORM", previous.at(1));
        }
    }

    // The whole display as a user would see it, once what is pending is painted.
    void shoot(const QString& name)
    {
        QCoreApplication::processEvents();
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible())
                widget->repaint();
        QScreen* screen = QGuiApplication::primaryScreen();
        ASSERT_TRUE(screen);
        const QPixmap picture = screen->grabWindow(0);
        EXPECT_FALSE(picture.isNull()) << name.toStdString();
        EXPECT_TRUE(picture.save(QStringLiteral("%1/%2.png").arg(shots, name)))
            << name.toStdString();
    }

    // Answers the close question, when it comes, with the button, "Remember
    // my choice" ticked as told; bounded.
    void answerCloseQuestion(const QString& button, bool remember, bool* asked)
    {
        auto* timer = new QTimer(application.get());
        auto deadline = std::make_shared<QDeadlineTimer>(waitMs(20000));
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, [this, timer, deadline, button, remember, asked] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box && box->objectName() == QLatin1String("closeQuestion") && box->isVisible()) {
                *asked = true;
                box->checkBox()->setChecked(remember);
                shoot(QStringLiteral("08-close-question"));
                for (QAbstractButton* b : box->buttons())
                    if (b->text() == button)
                        b->click();
                timer->deleteLater();
            } else if (deadline->hasExpired()) {
                timer->deleteLater();
            }
        });
        timer->start();
    }

    // Alice's main window once she is signed in through the login window,
    // registered and shown online.
    struct SignedInWindow
    {
        MainWindow* window = nullptr;
        RosterWidget* roster = nullptr;
        ChatWidget* chat = nullptr;
    };

    // Alice signs in through the login window, pictured first as `shot`; her
    // main window goes to `position` when one is given.
    void signInThroughTheLoginWindow(const QString& shot, SignedInWindow* signedIn,
                                     std::optional<QPoint> position = std::nullopt)
    {
        typeAndLogIn(alice, false);
        shoot(shot);
        QTest::mouseClick(dialog()->findChild<QPushButton*>(QStringLiteral("loginButton")), Qt::LeftButton);
        ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
        auto* window = qobject_cast<MainWindow*>(application->mainWindow());
        ASSERT_TRUE(window);
        if (position)
            window->move(*position);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        signedIn->window = window;
        signedIn->roster = window->findChild<RosterWidget*>(QStringLiteral("rosterFrame"));
        signedIn->chat = window->findChild<ChatWidget*>(QStringLiteral("chatWidget"));
        ASSERT_TRUE(signedIn->roster && signedIn->chat);
        EXPECT_TRUE(
            processEventsUntil([&] { return presenceLine(window).startsWith(QLatin1String("Online")); }, 10000))
            << presenceLine(window).toStdString();
    }

    // The line under the user's name on the profile tile.
    static QString presenceLine(MainWindow* window)
    {
        auto* tile = window->findChild<ProfileButton*>(QStringLiteral("profileButton"));
        auto* line = tile ? tile->findChild<ElidedLabel*>(QStringLiteral("presenceStatusLabel")) : nullptr;
        return line ? line->text() : QString();
    }

    // A click of the right button on a message of the page, through the
    // window system as the mouse gives it (which makes the context menu event).
    static void rightClickMessage(MainWindow* window, QWebView* page, const QString& uuid)
    {
        QWebFrame* frame = page->page()->mainFrame();
        const QWebElement bubble =
            frame->findFirstElement(QStringLiteral("[id=\"message-%1\"] div.chat-bubble").arg(uuid));
        ASSERT_FALSE(bubble.isNull()) << uuid.toStdString();
        const QPoint inWindow = page->mapTo(window, bubble.geometry().center() - frame->scrollPosition());
        // The pointer is there too: the menu opens where the pointer is.
        QCursor::setPos(window->mapToGlobal(inWindow));
        QTest::mouseClick(window->windowHandle(), Qt::RightButton, Qt::NoModifier, inWindow);
    }

    // The question sheet shown over the window, once its page can be clicked.
    static PopupSheet* readyQuestion(MainWindow* window)
    {
        for (PopupSheet* sheet : window->findChildren<PopupSheet*>()) {
            QQuickWidget* view = sheet->isVisible() ? sheet->quickWidget() : nullptr;
            if (!view || view->status() != QQuickWidget::Ready || !view->rootObject())
                continue;
            QQuickItem* yes = kivo::test::pageItem(sheet, QStringLiteral("primaryOptionButton"));
            if (yes && yes->isVisible() && yes->width() > 0 && view->size() == sheet->size())
                return sheet;
        }
        return nullptr;
    }

    // The roster's contacts shown, a click on the user's row.
    static void clickContactRow(RosterWidget* roster, const QString& kivoId)
    {
        QTest::mouseClick(roster->findChild<QPushButton*>(QStringLiteral("contactsButton")), Qt::LeftButton);
        auto* contacts = roster->findChild<ContactListView*>(QStringLiteral("listView"));
        ASSERT_TRUE(contacts);
        QModelIndex row;
        ASSERT_TRUE(processEventsUntil([&] { return (row = kivo::test::contactRow(roster, kivoId)).isValid(); }, 20000));
        contacts->scrollTo(row);
        QTest::mouseClick(contacts->viewport(), Qt::LeftButton, Qt::NoModifier, contacts->visualRect(row).center());
    }

    // The file dropped on the widget as a file manager drops it; whether the
    // widget took it.
    static bool dropFile(QWidget* target, const QString& path)
    {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        return drop.isAccepted();
    }

    // The link to the conversation on the page about a contact; null while it is not offered.
    static QLabel* conversationOffered(ChatWidget* chat, int conversationId)
    {
        NewConversationHintFrame* frame = chat->form()->newConversationFrame;
        if (!frame->isVisible())
            return nullptr;
        const QString link = QStringLiteral("href='%1'").arg(conversationId);
        for (QLabel* label : frame->findChildren<QLabel*>())
            if (label->isVisible() && label->text().contains(link))
                return label;
        return nullptr;
    }

    // Moves the mouse along the label until it points at the link (the
    // pointing hand shows), then clicks there; false when it never did.
    static bool clickLink(QLabel* label)
    {
        const int y = label->height() / 2;
        for (int x = 1; x < label->width(); x += 3) {
            QTest::mouseMove(label, QPoint(x, y));
            if (label->cursor().shape() == Qt::PointingHandCursor) {
                QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
                return true;
            }
        }
        return false;
    }

    // A close from the window system, as the user's click on the title bar's X.
    static void userClose(QWidget* window)
    {
        QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
            window->windowHandle());
    }

    kivo::test::VirtualDisplay xvfb;
    QString display;
    // Under the pictures' folder; the test's name unless a road names it.
    QString shotsFolder;
    QString shots;
    QByteArray screenSize = "1280x1024x24";
    QList<QByteArray> previous;
};

// The road with two GUI programs on one display: Alice's is the program in
// this process, Bob's the GUI driver (the same application object in a
// process, a home and a data folder of its own), both signed in through
// their login windows. Alice starts the conversation from Bob's roster row
// and writes; Bob gets the popup, finds it at the top of his recent list and
// opens it; Alice sees "Read", recalls the message from its menu and Bob's
// page shows it recalled; both quit from the main menu.
class TwoPrograms : public MainRoad
{
protected:
    // Room for the two main windows side by side.
    TwoPrograms() { screenSize = "2600x1024x24"; }

    // A road's own additions to Bob's environment, his home made.
    virtual void adjustBobsEnvironment(const QString& bobHome, QProcessEnvironment* environment)
    {
        Q_UNUSED(bobHome)
        Q_UNUSED(environment)
    }

    // Bob's program, driven through its stdin; answers one JSON line per command.
    // The extra arguments go to the driver (--emoticons-dir).
    std::unique_ptr<kivo::test::HeadlessProcess> startBobsProgram(const QStringList& extraArguments = {})
    {
        const QString bobHome = home.filePath(QStringLiteral("bob-home"));
        const QString runtime = home.filePath(QStringLiteral("bob-runtime"));
        EXPECT_TRUE(QDir().mkpath(bobHome) && QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), bobHome);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), bobHome + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), bobHome + QStringLiteral("/.local/share"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), bobHome + QStringLiteral("/.cache"));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), bobHome + QStringLiteral("/.local/state"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("TMPDIR"), tempDir);
        // No desktop keyring: its key stays in a file under its own home.
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        adjustBobsEnvironment(bobHome, &environment);
        auto program = std::make_unique<kivo::test::HeadlessProcess>();
        const bool started = program->start(
            QStringList{QStringLiteral("--data-dir"), bob.dataDir, QStringLiteral("--web-server"), service.url(),
             QStringLiteral("--ca-file"), service.caCertificatePath(), QStringLiteral("--sip-server"),
             peers.sipServer(), QStringLiteral("--sip-hosts-file"), kamailio->hostsFile()} +
                extraArguments,
            environment, guiDriverProgram());
        EXPECT_TRUE(started);
        EXPECT_FALSE(program->waitFor(QStringLiteral("ready")).isEmpty()) << program->standardError().toStdString();
        return program;
    }

    // The command's answer; an empty object when none came in time. A
    // command the program could not take then ("unknown": its window was not
    // there) ends the wait at once and is the answer, so a failure says why.
    static QJsonObject perform(kivo::test::HeadlessProcess& program, const QString& command, const QString& answer)
    {
        const size_t from = program.eventCount();
        program.command(command);
        QJsonObject refused;
        QJsonObject found;
        processEventsUntil(
            [&] {
                refused = program.waitFor(QStringLiteral("unknown"), {}, 0, from);
                found = program.waitFor(answer, {}, 0, from);
                return !found.isEmpty() || !refused.isEmpty();
            },
            45000);
        if (found.isEmpty() && !refused.isEmpty())
            ADD_FAILURE() << "the program could not take " << command.toStdString() << " then";
        return found.isEmpty() ? refused : found;
    }

    static bool ok(const QJsonObject& answer) { return answer.value(QStringLiteral("ok")).toBool(); }
};

} // namespace kivo::test
