// Every control a user sees, clicked in the real program: the application
// object with its own login window and the main window it makes, Alice signed
// in against the test service and Kamailio. A row per control: where it
// starts (the login window, the unlock form, the main window, a conversation
// open on the chat pane), the click as a user makes it, and what must follow
// (a window shown, a request at the test service, a state changed). Nothing
// here connects a signal of the program: what a click reaches is what the
// program wired. A control whose window comes later must be disabled.

#include "SignedInProgram.h"

#include "ChatPageTexts.h"
#include "EmojiFolder.h"
#include "SpellingUnderlines.h"
#include "ProgramWindows.h"
#include "SheetEnding.h"
#include "WidgetTesting.h"

#include "Fault.h"
#include "startup/IdleTimer.h"
#include "ServiceState.h"
#include "duvoz/duvoz/dao/KxPersonalGroupDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "MessagingPeers.h"
#include "dao/KivoUserDao.h"
#include "models/KivoContact.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/settings/SettingsWidget.h"
#include "ui/mainwindow/roster/RecentItemRole.h"
#include "completion/KexiCompleter.h"
#include "widget/ContactLineEdit.h"
#include "widget/ContactTextEdit.h"
#include "ui/MessageStatusLogPopup.h"
#include "ui/mainwindow/QuickMessagePopup.h"
#include "ui/mainwindow/UrgentPopup.h"
#include "ui/mainwindow/chat/ChatWidget.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "ui/mainwindow/chat/ExtPrintPreviewDialog.h"
#include "ui/mainwindow/emoticons/EmoticonsModel.h"
#include "ui/mainwindow/emoticons/EmoticonsPopup.h"
#include "ui/mainwindow/emoticons/EmoticonsTableView.h"
#include "ui/mainwindow/roster/KivoProfileMenu.h"
#include "ui/mainwindow/roster/ProfileButton.h"
#include "ui/mainwindow/roster/RecentListWidget.h"
#include "ui/mainwindow/roster/RosterAwayMessage.h"
#include "ui/mainwindow/roster/RosterWidget.h"
#include "ui/mainwindow/roster/SetAwayMessagewidget.h"
#include "util/platform/PrivateTempDir.h"
#include "ConnectProxy.h"
#include "TestCertificates.h"
#include "duvoz/duvoz/dao/KxKeyValueDao.h"
#include "ui/CredentialsDialog.h"
#include "ui/NetworkProxySettingsDialog.h"
#include "util/MachineId.h"
#include "util/NetworkProxySettings.h"
#include "widget/MessageBox.h"
#include "widget/Toast.h"
#include "webclient/WebClient.h"
#include "widget/NewMessagePopup.h"
#include "widget/NotificationsManager.h"
#include "widget/NotificationsPopup.h"
#include "widget/PopupSheet.h"
#include "widget/Sheet.h"
#include "widget/SearchLineEdit.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QNetworkProxy>
#include <QRadioButton>
#include <QSslCertificate>
#include <QUrl>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSqlDatabase>
#include <QStackedWidget>
#include <QTableView>
#include <QSystemTrayIcon>
#include <QTextCursor>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QWebFrame>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using kivo::test::processEventsUntil;

// The own-program test turns this into steps that build on one another: every value but
// LoginWindow signs in first, then IdleLocked locks and Conversation opens the pane. The shared
// suite is signed in already and looks only for Conversation, so a sharing row has to start at
// SignedIn or Conversation. A new value needs its step in both test bodies.
enum class Start {
    // The login window, nobody signed in.
    LoginWindow,
    // Alice signed in, her main window shown.
    SignedIn,
    // Signed in, then locked behind the unlock form.
    IdleLocked,
    // Signed in with a conversation with Bob open on the chat pane.
    Conversation,
};

// Where a row runs. A row shares the one program of its suite when it
// starts signed in and leaves the program as it found it: the session goes
// on, and nothing it did lasts where a later row could see it (presence, the
// user's name or picture, groups, conversations, quick messages, settings,
// files). What it opens it closes again. The other rows have a program, and
// a process, of their own.
enum class Program {
    // Run through EveryControl, whose fixture is built, set up and torn down around each single
    // row.
    Own,
    // Run through EveryControlInOneProgram, in the order of the table unless the test runner
    // shuffles, so what one row leaves behind is what the next one meets.
    Shared,
};

// Declared ahead to break a circle: a row's function takes the fixture, and the fixture is itself
// parameterised by the row type.
class EveryControl;

// Rows are copied freely, by rowsOf() and again by the test library, so they hold nothing that a
// copy would have to share or free.
struct Row
{
    // A string literal, so copies of the row may keep the bare pointer. It becomes part of the
    // test's name, where the test library accepts only letters, digits and underscores and refuses
    // duplicates within a suite.
    const char* name;
    Start start;
    Program program;
    // Returns nothing, as the ASSERT macros need. A failed ASSERT leaves this function alone; the
    // test body that called it goes on after it, which is what lets the shared suite still close a
    // conversation the row was given.
    std::function<void(EveryControl&)> run;
};

// Found by the test library through the argument's namespace when it prints a parameter. Without
// it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

// The visible widget of a type, for callers that poll until it is there; null until then. When
// several show, which one comes back is not defined, so a row that cares compares the pointer with
// the one it already holds, as the emoji picker's row does.
template <typename T> T* shown()
{
    // Children are searched too, not just windows: a popup or sheet may live inside the main
    // window and would be missing from the top-level list.
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* found = dynamic_cast<T*>(widget); found && found->isVisible())
            return found;
    // Null is an ordinary answer here, not a failure: the rows use this function as the condition
    // of a wait.
    return nullptr;
}

// Finds a sheet by a part of its text, case included. Hidden sheets are passed over, so a sheet
// that was answered but not yet destroyed is not taken for a new one. An empty text would match
// whichever sheet shows, so pass a phrase that belongs to one question.
PopupSheet* shownSheetSaying(const QString& text)
{
    // The type is asked first and the text last, so that infoText() is called on visible sheets
    // alone.
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* sheet = qobject_cast<PopupSheet*>(widget);
            sheet && sheet->isVisible() && sheet->infoText().contains(text))
            return sheet;
    // Also how a caller learns that a sheet has gone: the password reset row waits until this is
    // null again.
    return nullptr;
}

// Closes the message box that shows with the text (bounded); the flag tells
// whether one showed.
std::shared_ptr<bool> closeMessageBoxWhenShown(const QString& text)
{
    // Shared between the timer's function and the caller, since the box may come long after this
    // function has returned. It stays false when the time runs out, and the caller's own
    // expectation then reports the miss.
    auto closed = std::make_shared<bool>(false);
    // A timer and not a wait, because a message box usually runs its own event loop and holds up
    // the code that raised it. Timers still fire inside that loop, so the box can be answered from
    // there. Call this before the click that raises the box.
    auto* timer = new QTimer(qApp);
    // Thirty seconds, as waitMs() makes of them, counted from this call and not from the moment
    // the box is due.
    auto deadline = std::make_shared<QDeadlineTimer>(kivo::test::waitMs(30000));
    timer->setInterval(10);
    // Everything is captured by value: the first tick comes after this function's frame is gone.
    QObject::connect(timer, &QTimer::timeout, [timer, deadline, text, closed] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            // The flag is set before the box is accepted. Accepting ends the box's loop, and the
            // code that was held up behind it may read the flag at once.
            if (box && box->isVisible() && box->text().contains(text)) {
                *closed = true;
                // Deleted later and not here, because this runs inside the timer's own signal. One
                // call closes one box.
                timer->deleteLater();
                box->accept();
                return;
            }
        }
        if (deadline->hasExpired())
            timer->deleteLater();
    });
    timer->start();
    return closed;
}

using kivo::test::whenShown;

// The message box of the certificate question or its sequel, by name.
std::shared_ptr<bool> whenBoxShown(const char* name, std::function<void(MessageBox*)> act)
{
    // The certificate question and its sequel have the same type, so the object name tells them
    // apart. Only the pointer to the name is kept until the box shows, so pass a string literal.
    return whenShown<MessageBox>(std::move(act), [name](MessageBox* box) {
        return box->objectName() == QLatin1String(name);
    });
}

// The whole text has to match, so a mnemonic mark in a button's label counts as part of it. When
// no button matches, nothing is clicked and the box stays up, which the caller notices by its flag
// or by the wait that follows.
void clickBoxButton(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* button : box->buttons())
        if (button->text() == text)
            button->click();
}

// The pages the program hands to the desktop, in place of a browser.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // In the order they were asked for. Rows check the number as well as the scheme, so a page
    // opened twice is noticed, and so is one opened after Abort.
    QList<QUrl> urls;
    // Qt calls this by its name, given as the text "open" to setUrlHandler(). It has to stay
    // invokable, keep that name and take one QUrl; the compiler would not notice a rename.
    Q_INVOKABLE void open(const QUrl& url) { urls << url; }
};

// The fixture a row works on. Its helpers do what a user's hand does and check on the way. Those
// that use ASSERT leave only themselves on a failure, so a caller that cannot go on without them
// wraps the call in ASSERT_NO_FATAL_FAILURE. What the helpers share is small: the conversation
// opened, the questions answered, and the roster's page and category after the sign-in.
class EveryControl : public kivo::test::SignedInProgram, public ::testing::WithParamInterface<Row>
{
public:
    // What the rows reach of the fixture.
    using SignedInProgram::alice;
    using SignedInProgram::application;
    using SignedInProgram::bob;
    using SignedInProgram::bobSession;
    using SignedInProgram::expectSignedInAndRegistered;
    using SignedInProgram::home;
    using SignedInProgram::send;
    using SignedInProgram::service;
    using SignedInProgram::startSession;
    using SignedInProgram::typeAndLogIn;
    using SignedInProgram::withText;

    // The search goes through all levels below the parent. A missing widget is recorded as a
    // failure with its name but does not stop the row, as a function with a result cannot use
    // ASSERT; click() then refuses the null. Anything but a push button needs its type spelled
    // out.
    template <typename T = QPushButton> T* in(QWidget* parent, const char* name) const
    {
        // A null parent gives null as well, so the failure names the widget that was wanted and
        // nothing crashes here.
        T* found = parent ? parent->findChild<T*>(QString::fromLatin1(name)) : nullptr;
        EXPECT_TRUE(found) << name;
        return found;
    }
    LoginDialog* login() const { return dialog(); }

    // A mouse press and release, delivered before this returns. Whatever the click starts runs
    // inside the call, including the loop of a dialog, a menu or a question. Anything meant to
    // answer such a window must therefore be armed before the click.
    void click(QAbstractButton* button)
    {
        ASSERT_TRUE(button);
        // QAbstractButton::click() would work on a hidden button, and a disabled one would swallow
        // the event silently. Both are failures here, since a user could do neither.
        ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString();
        ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // The main menu's entry, picked as a user does; false when it was not offered.
    bool fromMainMenu(const QString& text) { return kivo::test::chooseFromMainMenu(roster(), text); }

    // The entry of the main menu or one of its submenus, by text; null when absent.
    QAction* mainMenuEntry(const QString& text) const
    {
        // Searches level by level, the main menu before its submenus, so of two entries with the
        // same text the outer one wins. No menu is opened. Hidden entries are found too, which the
        // care-channel row relies on: it tells an entry that is hidden from one that is not there.
        QList<QMenu*> menus;
        menus << roster()->mainMenu();
        while (!menus.isEmpty()) {
            QMenu* menu = menus.takeFirst();
            for (QAction* action : menu->actions()) {
                // The exact text, mnemonic mark included.
                if (action->text() == text)
                    return action;
                if (action->menu())
                    menus << action->menu();
            }
        }
        return nullptr;
    }

    // The presence submenu's entry, picked with the mouse once it shows.
    bool fromPresenceMenu(const QString& text)
    {
        // The submenu opens under the main menu: pick "Change Presence"
        // there, then the entry in the submenu that shows.
        const std::shared_ptr<bool> entry = kivo::test::pickFromMenuWhenShown(text);
        // The second pick is already waiting when the first opens the submenu, so it works
        // whatever loop the menus run meanwhile.
        const bool opened = fromMainMenu(QStringLiteral("Change Presence"));
        // When the main menu did not offer the entry, this wait runs its full time before false is
        // returned.
        processEventsUntil([&] { return *entry; }, 10000);
        return opened && *entry;
    }

    // The three actions a sheet can have. Extra is for questions with a third way out, such as the
    // one about changing an existing conversation's participants.
    enum class Answer { Primary, Secondary, Extra };

    // Answers the question that shows with the text: the primary answer or the other.
    void answerWhenAsked(const QString& text, bool primary)
    {
        // For the plain yes-or-no questions: true presses the primary action and false the
        // secondary one.
        answerWhenAsked(text, primary ? Answer::Primary : Answer::Secondary);
    }

    // Answers one question, once, from a timer that also fires in the loop of the sheet. Arm it
    // before the click that raises the question. A row that expects the question twice arms it
    // twice, as the row about leaving a group does, first with no and then with yes.
    void answerWhenAsked(const QString& text, Answer answer)
    {
        // Owned by the application object, so a question that was never asked does not leave a
        // timer running beyond the program.
        auto* timer = new QTimer(application.get());
        auto deadline = std::make_shared<QDeadlineTimer>(kivo::test::waitMs(30000));
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, [this, timer, deadline, text, answer] {
            // Being visible is not enough: the sheet is answered once its page is ready, and until
            // then the timer simply looks again.
            if (PopupSheet* sheet = shownSheetSaying(text); sheet && kivo::test::isPageReady(sheet)) {
                // Noted before the answer is given, because the answer may end the sheet's loop
                // and let the row go on to its check of asked.size() straight away.
                asked << text;
                timer->deleteLater();
                if (answer == Answer::Primary)
                    sheet->performPrimaryAction();
                else if (answer == Answer::Secondary)
                    sheet->performSecondaryAction();
                else
                    sheet->performExtraAction();
            } else if (deadline->hasExpired()) {
                // Nothing is added to asked in this case, so a row that counts the questions fails
                // on the count.
                timer->deleteLater();
            }
        });
        timer->start();
    }

    // Waits until everything holds at the same moment, as the session, the main window and the
    // login window need not change together. It uses EXPECT, so a row can still go on to compare
    // its request counts after a failure.
    void expectLoggedOutAtTheLoginWindow()
    {
        EXPECT_TRUE(processEventsUntil(
            [&] {
                // The session is asked apart from the application: a login window on the screen
                // alone would not show that the session behind it has ended.
                return application->loginState() == KivoApplication::LoggedOut && !application->mainWindow() &&
                       login() && login()->isVisible() &&
                       application->session()->state() == HeadlessSession::State::LoggedOut;
            },
            20000))
            << "state " << application->loginState();
    }

    // Runs the program's event loop until it quits (code 0) or the time is up (99).
    int runUntilQuit(const std::function<void()>& action)
    {
        // Started from inside the loop, because a quit that is called before exec() has no effect
        // and the loop would then run on.
        QTimer::singleShot(0, application.get(), action);
        // The 99 keeps a program that never quit apart from one that quit in the ordinary way with
        // 0. The rows compare the result with 0.
        QTimer::singleShot(40000, application.get(), [] { QCoreApplication::exit(99); });
        return application->exec();
    }

    // A new presence at the server, by the request the client sent.
    QString presenceSent(int before)
    {
        // The argument is the number of requests counted before the click. It is also the index of
        // the first new one: with 2 requests before, those are entries 0 and 1, and value(2) is
        // the one the click caused.
        const QString operation = QStringLiteral("set_presence_status");
        // An empty string stands for no request in time, which matches none of the words the rows
        // expect.
        if (!processEventsUntil([&] { return service.requestCount(operation) > before; }, 10000))
            return QString();
        return service.requests(operation).value(before).data.value(QStringLiteral("status")).toString();
    }

    void signIn()
    {
        // Clears the way for every start but the login window. The checks after it are fatal,
        // since no row can do its work without a registered session and a window on the screen.
        typeAndLogIn(alice);
        ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
        // A mouse event needs a window that the window system has really put up; being marked
        // visible comes earlier than that.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mainWindow()));
        // Taken from the program and not written down as constants. They are the measure for
        // rosterBackAsSignedIn() and expectAsFound(), so read them before anything touches the
        // roster.
        signedInPage = roster()->currentPage();
        signedInCategory = roster()->currentCategory();
    }

    // The program as a sharing row finds it, and as the row before left it:
    // signed in, the main window alone on the screen as the sign-in left it,
    // nothing modal, no loop of a window or menu running.
    void expectAsFound()
    {
        // The sharing rows run straight from the test runner, with no event loop below them, so
        // the level is 0. A dialog or menu still open in exec() would have raised it.
        ASSERT_EQ(QThread::currentThread()->loopLevel(), 0) << "a loop of a window or menu runs";
        // The session is checked down to its registration, since rows may take it down for a
        // while, as the offline indicator's row does, and have to bring it back.
        ASSERT_EQ(application->loginState(), KivoApplication::LoggedIn);
        ASSERT_FALSE(application->isIdleLocked());
        ASSERT_TRUE(application->session()->sip());
        ASSERT_TRUE(application->session()->sip()->isRegistered());
        ASSERT_TRUE(mainWindow() && mainWindow()->isVisible());
        // Asked before the general list of windows, because a modal window or an open menu would
        // take the clicks of the next row and make it fail far from the cause.
        ASSERT_FALSE(QApplication::activeModalWidget()) << describe(QApplication::activeModalWidget()).toStdString();
        ASSERT_FALSE(QApplication::activePopupWidget()) << describe(QApplication::activePopupWidget()).toStdString();
        // Gathered first and reported together, so one failure names everything that was left
        // open.
        QStringList others;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget != mainWindow())
                others << describe(widget);
        // A second pass, since sheets may be children of the main window and so be missing from
        // the top-level windows. A sheet that is a window of its own is merely named twice.
        for (QWidget* widget : QApplication::allWidgets())
            if ((qobject_cast<PopupSheet*>(widget) || qobject_cast<Sheet*>(widget)) && widget->isVisible())
                others << describe(widget);
        ASSERT_TRUE(others.isEmpty()) << "left open: " << others.join(QStringLiteral(", ")).toStdString();
        ASSERT_FALSE(chat()->isVisible()) << "a conversation is left on the pane";
        // A sharing row that moves the roster ends with rosterBackAsSignedIn() for the sake of
        // this check.
        ASSERT_EQ(roster()->currentPage(), signedInPage);
        ASSERT_EQ(roster()->currentCategory(), signedInCategory);
    }

    static QString describe(QWidget* widget)
    {
        // Takes null, because the checks above build their failure text from whatever the active
        // widget is.
        if (!widget)
            return QString();
        return QStringLiteral("%1 '%2'").arg(QString::fromLatin1(widget->metaObject()->className()),
                                            widget->objectName());
    }

    // The conversation on the pane closed as the user closes it: a
    // participants' edit cancelled first (a new conversation ends with it).
    void closeConversation()
    {
        if (chat()->form()->cancelParticipantsEditButton->isVisible())
            click(chat()->form()->cancelParticipantsEditButton);
        // Looked at again after the cancel: for a new conversation the cancel has already closed
        // the pane, and click() fails on a button that is not visible.
        if (chat()->isVisible())
            click(chat()->form()->chatCloseButton);
        EXPECT_FALSE(chat()->isVisible());
    }

    // A conversation with Bob, with a message of Alice's, open on the pane.
    void openConversationWithBob()
    {
        // The message goes through the session and not through the composer, so the rows about the
        // composer find it untouched. Its text is used elsewhere: the search row looks for "needs"
        // and "Bed" on the page. Change them together.
        QString error;
        const std::shared_ptr<core::connect::ChatMessage> message =
            application->session()->sendText(bob.kivoId, QStringLiteral("Bed 4 needs you"), &error);
        ASSERT_TRUE(message) << error.toStdString();
        // Kept for the rows that look the conversation up in the roster or wait for the pane to
        // leave it.
        conversationId = message->conversationId;
        roster()->populateRecentList(false);
        chat()->openConversation(conversationId);
        // This message itself: in a shared program the page holds those of earlier rows too.
        const QString uuid = message->metadata.uuid;
        // Waits for the page and not just for the pane, because the rows that follow search, read
        // or print what the page holds.
        ASSERT_TRUE(processEventsUntil(
            [&] {
                // While the message is not on the page yet the script gives an empty text, so the
                // comparison fails quietly and the wait goes on.
                return kivo::test::aboutMessage(chat()->form()->webView2, uuid,
                                                QStringLiteral("var t = m && m.querySelector('.message-text');"
                                                               " return t ? t.textContent : '';"))
                           .toString() == QLatin1String("Bed 4 needs you");
            },
            10000));
    }

    void lock()
    {
        // Called directly, in place of waiting for the user to be idle.
        application->idleLock();
        // The state and the window are both awaited; the rows type into the unlock form next,
        // which needs the window as well.
        ASSERT_TRUE(processEventsUntil([&] { return application->isIdleLocked() && login() && login()->isVisible(); },
                                       10000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(login()));
    }

    void expectUnlocked()
    {
        // The main window is asked for as well as the state, since unlocking is meant to bring the
        // windows back and not just to clear a flag.
        EXPECT_TRUE(processEventsUntil(
            [&] { return !application->isIdleLocked() && mainWindow() && mainWindow()->isVisible(); }, 10000));
        // The lock covers a session that goes on: unlocking must leave the login state as it was.
        EXPECT_EQ(application->loginState(), KivoApplication::LoggedIn);
    }

    // A click on the row of the roster's list at x from its right edge
    // (negative) or from its left (positive).
    void clickListRow(const QModelIndex& index, int x)
    {
        // In a list 300 pixels wide, x = -10 clicks at 290, on the control at the row's right end,
        // while x = 10 clicks ten pixels into the row and opens it. The height is the middle of
        // the row. Nothing here scrolls, so the row has to be in the visible part of the list.
        ASSERT_TRUE(index.isValid());
        auto* view = roster()->findChild<ContactListView*>(QStringLiteral("listView"));
        ASSERT_TRUE(view);
        // In the coordinates of the viewport, which is why the click goes to the viewport and not
        // to the view itself.
        const QRect rect = view->visualRect(index);
        const int at = x < 0 ? view->viewport()->width() + x : rect.left() + x;
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(at, rect.center().y()));
    }

    // The conversation's page, read by script.
    QVariant onPage(const QString& script) const
    {
        // Runs at once and gives the value of the script's last expression. A script that yields
        // nothing gives an empty text or false once converted, which suits a condition that is
        // polled.
        return chat()->form()->webView2->page()->mainFrame()->evaluateJavaScript(script);
    }

    // The settings window on a page, opened from the main menu as a user does.
    SettingsWidget* openSettings(SettingsWidget::Category category)
    {
        // Reports a failure and gives null when there is no window; ASSERT is not possible in a
        // function with a result. The rows check the pointer themselves before they go on.
        EXPECT_TRUE(fromMainMenu(QStringLiteral("Settings")));
        SettingsWidget* settings = mainWindow()->settingsWidget();
        EXPECT_TRUE(settings);
        if (!settings)
            return nullptr;
        auto* list = settings->findChild<QListWidget*>(QStringLiteral("categoryListWidget"));
        // The category's number serves as the row in the list, so the list has to keep the order
        // of the enum. The check of currentPage() after the click would show a shift.
        QListWidgetItem* item = list->item(category);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(item).center());
        EXPECT_EQ(settings->currentPage(), category);
        return settings;
    }

    // The roster back on the whole contact list, as the sign-in left it;
    // clicked as the user clicks.
    void rosterBackAsSignedIn()
    {
        // The order counts: click() demands a visible button, and the category buttons belong to
        // the contacts page.
        click(in(roster(), "contactsButton"));
        click(in(roster(), "allContactsCategoryButton"));
        EXPECT_EQ(roster()->currentPage(), signedInPage);
        EXPECT_EQ(roster()->currentCategory(), signedInCategory);
    }

    // The settings window left on the page it first opens on, then closed.
    void closeSettings(SettingsWidget* settings)
    {
        // The main window keeps one settings window and shows it again, so the page it is left on
        // would be the page the next row finds. Hence the click back to the profile page before it
        // is closed.
        auto* list = settings->findChild<QListWidget*>(QStringLiteral("categoryListWidget"));
        QListWidgetItem* item = list->item(SettingsWidget::MyProfile);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(item).center());
        EXPECT_EQ(settings->currentPage(), SettingsWidget::MyProfile);
        settings->close();
        EXPECT_FALSE(settings->isVisible());
    }

    // Below the fixture's home directory, so the switch writes no entry for the person running the
    // tests.
    QString autostartEntry() const { return home.filePath(QStringLiteral("home/.config/autostart/kivoDesktop.desktop")); }

    // The login against the test service offering a certificate of no trusted authority.
    void logInAgainstAnUntrustedCertificate()
    {
        // Set before the login, since the certificate is offered in the handshake that the login
        // starts.
        service.setCertificate(kivo::test::TestCertificates::SelfSigned);
        // The program hands the hotspot page to the desktop; the recorder takes it, so no browser
        // starts. TearDown() takes the handler away again while the recorder still exists.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
        typeAndLogIn(alice);
    }

    // 0 until a conversation is opened. The chat pane uses 0 as well, for a new conversation and
    // for none.
    int conversationId = 0;
    // The roster's page and category once Alice signed in.
    int signedInPage = -1;
    // Both start at -1, and signIn() replaces them once the main window is up.
    int signedInCategory = -1;
    // The texts of the questions answered so far, in order. Rows use its size as proof that a
    // question was really asked. The shared suite empties it before each row, as there the fixture
    // lives on.
    QStringList asked;
    UrlRecorder browser;

protected:
    // Alice and Bob both in Cardiology; Alice alone in Radiology, which
    // anyone may join or leave.
    void beforeLoginWindow() override
    {
        // Put in place before the login window exists, so the sign-in downloads these groups and
        // people along with everything else and the rows find them in the roster.
        service.withState([&](kivo::test::ServiceState& state) {
            state.addGroup({QStringLiteral("g1"), QStringLiteral("Cardiology"), QStringLiteral("CARD")});
            kivo::test::TestGroup radiology{QStringLiteral("g2"), QStringLiteral("Radiology"), QStringLiteral("RAD")};
            // What lets Alice leave the group herself; the row about leaving it works on g2 for
            // this reason.
            radiology.openMembership = true;
            state.addGroup(radiology);
            // The lists are replaced, not added to. With Carol below, Cardiology has three members
            // and Radiology has Alice alone.
            state.userById(alice.kivoId)->groups = QStringList{QStringLiteral("g1"), QStringLiteral("g2")};
            state.userById(bob.kivoId)->groups = QStringList{QStringLiteral("g1")};
            // Carol shares Cardiology with Alice; she has no program of her own.
            kivo::test::TestUser carol = kivo::test::MessagingPeers::person(
                QStringLiteral("u3"), QStringLiteral("Carol"), QStringLiteral("Carol-pw-3"));
            carol.groups = QStringList{QStringLiteral("g1")};
            state.addUser(carol);
            return 0;
        });
    }

    void TearDown() override
    {
        // First, because the handler points at the recorder, which is a member of this fixture and
        // goes with it.
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        // Sheets a failed row left open are ended while the program they belong to still runs.
        kivo::test::endEverySheet();
        SignedInProgram::TearDown();
    }
};

// The unlock form's password, typed as the user types it.
void typeUnlockPassword(EveryControl& t, const QString& password)
{
    // A failure here leaves this function only; the row that called it goes on to its click and to
    // expectUnlocked(), which then fails as well.
    auto* field = t.in<QLineEdit>(t.login(), "passwordLineEdit");
    ASSERT_TRUE(field && field->isVisible());
    EXPECT_TRUE(field->text().isEmpty()) << "the unlock form is never filled in";
    // Key events need a widget that has the focus in the program's own eyes, so it is given before
    // the typing.
    field->setFocus();
    QTest::keyClicks(field, password);
}

// The whole table; rowsOf() deals it out to the two suites. Most checks of requests follow one
// pattern: count the requests, act, then wait until the count has grown, because the sign-in may
// have sent the same request before. A sharing row may assume nothing about earlier rows beyond
// what expectAsFound() checks, and must meet that check again at its end.
const Row rows[] = {
    // --- the login window ---
    {"LoginButtonSignsIn", Start::LoginWindow, Program::Own,
     [](EveryControl& t) {
         t.typeAndLogIn(t.alice);
         ASSERT_NO_FATAL_FAILURE(t.expectSignedInAndRegistered());
     }},
    {"KeypadEnterOnTheLoginFaceSignsIn", Start::LoginWindow, Program::Own,
     [](EveryControl& t) {
         // With false the form is filled in but not sent, so the key press below has to do it. Qt
         // reports the keypad's Enter as Key_Enter, a different key from Key_Return, so code that
         // listens for Return alone would miss it.
         t.typeAndLogIn(t.alice, false);
         QTest::keyClick(t.in<QLineEdit>(t.login(), "passwordLineEdit"), Qt::Key_Enter, Qt::KeypadModifier);
         ASSERT_NO_FATAL_FAILURE(t.expectSignedInAndRegistered());
     }},
    {"ReportErrorIsOffered", Start::LoginWindow, Program::Own,
     [](EveryControl& t) {
         // The problem report opens its dialog (SupportInTheProgramTest).
         EXPECT_TRUE(t.in(t.login(), "reportErrorButton")->isEnabled());
     }},
    {"SettingsOpensTheProxyDialogWhoseOkGivesTheProxy", Start::LoginWindow, Program::Own,
     [](EveryControl& t) {
         // Armed before the click: the dialog runs inside it, and the flag is checked right after
         // the click returns.
         const auto filled = whenShown<NetworkProxySettingsDialog>([](NetworkProxySettingsDialog* dialog) {
             dialog->findChild<QRadioButton*>(QStringLiteral("manualProxyRadioButton"))->click();
             QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("hostnameLineEdit")),
                              QStringLiteral("proxy.hospital.test"));
             QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("portLineEdit")), QStringLiteral("3128"));
             dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
         });
         t.click(t.in(t.login(), "settingsButton"));
         EXPECT_TRUE(*filled);
         // The choice is looked for in three places: the application's proxy, the one the web
         // client uses, and the stored settings.
         EXPECT_EQ(t.application->networkProxy().hostName(), QStringLiteral("proxy.hospital.test"));
         EXPECT_EQ(t.application->webClient()->networkProxy().port(), 3128);
         NetworkProxySettings saved;
         // Read afresh from the store into a new object, so this shows what the next start would
         // find.
         saved.load();
         EXPECT_EQ(saved.configType, NetworkProxySettings::ManualProxy);
         EXPECT_EQ(saved.hostName, QStringLiteral("proxy.hospital.test"));
     }},
    {"AProxysChallengeIsAnsweredInTheCredentialsDialog", Start::LoginWindow, Program::Own,
     [](EveryControl& t) {
         // A password with blanks at its end: it reaches the proxy as typed.
         kivo::test::ConnectProxy proxy;
         // The stub proxy accepts exactly this pair. A password shortened by its last blank would
         // be refused, and the sign-in below would not come about.
         ASSERT_TRUE(proxy.start(QStringLiteral("proxy-user"), QStringLiteral("proxy s3cret ")));
         // The proxy as the dialog stores it, without credentials: the login reads the stored choice.
         NetworkProxySettings manual;
         manual.configType = NetworkProxySettings::ManualProxy;
         manual.hostName = QStringLiteral("127.0.0.1");
         manual.port = proxy.port();
         // Stored before the login starts. With no credentials in it, the first request through
         // the proxy cannot but be challenged.
         ASSERT_TRUE(manual.save());
         QString message;
         const auto answered = whenShown<CredentialsDialog>([&message](CredentialsDialog* dialog) {
             message = dialog->message();
             // The name is typed with a blank in front, which the proxy's own name does not have,
             // while the password keeps its blank at the end. The sign-in succeeds only if the
             // name is trimmed and the password is not.
             QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("userNameLineEdit")), QStringLiteral(" proxy-user"));
             QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("passwordLineEdit")), QStringLiteral("proxy s3cret "));
             dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
         });
         t.typeAndLogIn(t.alice);
         ASSERT_NO_FATAL_FAILURE(t.expectSignedInAndRegistered());
         EXPECT_TRUE(*answered);
         EXPECT_EQ(message, QStringLiteral("The proxy server 127.0.0.1 requires authentication"));
         // Shows that the sign-in really went through the proxy and not past it.
         EXPECT_GE(proxy.tunnelCount(), 1);
         QList<int> statuses;
         for (const auto& request : proxy.requests())
             statuses << request.status;
         // 407 is HTTP's answer that the proxy wants credentials, so the first request went out
         // without them. An empty list gives 0 here and fails the comparison without a crash.
         EXPECT_EQ(statuses.value(0), 407);
     }},
    {"AnUntrustedCertificateAtLoginIsShownAndContinueLogsInAgain", Start::LoginWindow, Program::Own,
     [](EveryControl& t) {
         QByteArray shownCertificate;
         const auto first = whenBoxShown("sslErrorBox", [&](MessageBox* box) {
             const QString html = box->detailedText();
             QFile file(QUrl(html.section(QStringLiteral("href='"), 1).section('\'', 0, 0)).toLocalFile());
             if (file.open(QIODevice::ReadOnly))
                 shownCertificate = file.readAll();
             clickBoxButton(box, QStringLiteral("Goto Hotspot Site"));
         });
         // The hotspot let go: the next attempt meets the service's own certificate.
         const auto second = whenBoxShown("hotspotContinueBox", [&](MessageBox* box) {
             // Changed before Continue is clicked, because that click starts the next attempt.
             t.service.setCertificate(kivo::test::TestCertificates::Trusted);
             clickBoxButton(box, QStringLiteral("Continue"));
         });
         t.logInAgainstAnUntrustedCertificate();
         ASSERT_TRUE(processEventsUntil([&] { return *second; }, 30000));
         // Compared as certificates and not as text, so the layout of the file does not matter,
         // only which certificate the user was shown.
         EXPECT_EQ(QSslCertificate(shownCertificate, QSsl::Pem),
                   t.service.certificate(kivo::test::TestCertificates::SelfSigned));
         // ASSERT, since the next line reads the first entry.
         ASSERT_EQ(t.browser.urls.size(), 1);
         EXPECT_EQ(t.browser.urls[0].scheme(), QStringLiteral("http"));
         ASSERT_NO_FATAL_FAILURE(t.expectSignedInAndRegistered());
         EXPECT_EQ(t.service.requestCount(QStringLiteral("login")), 1) << "the refused handshake reached no handler";
     }},
    {"AnUntrustedCertificateAtLoginAbortedStaysAtTheLoginWindow", Start::LoginWindow, Program::Own,
     [](EveryControl& t) {
         // Armed before the login, as the question may come at any moment after it.
         const auto aborted = whenBoxShown("sslErrorBox", [](MessageBox* box) { clickBoxButton(box, QStringLiteral("Abort")); });
         t.logInAgainstAnUntrustedCertificate();
         ASSERT_TRUE(processEventsUntil([&] { return *aborted; }, 30000));
         // That nothing more happens cannot be waited for as a condition. Half a second of events
         // gives a login that went on after Abort the time to show itself.
         kivo::test::processEventsFor(500);
         EXPECT_EQ(t.application->loginState(), KivoApplication::LoggedOut);
         EXPECT_TRUE(t.login()->isVisible());
         EXPECT_TRUE(t.browser.urls.isEmpty());
     }},

    {"StatisticsAndResponsivenessSwitchesReachTheMainWindow", Start::LoginWindow, Program::Own,
     [](EveryControl& t) {
         // Starts at the login window and signs in by itself, because the options have to be in
         // place before the sign-in makes the main window.
         CommandLineOptions options = t.application->commandLineOptions();
         options.enableStats = true;
         options.enableResponsivenessIndicator = true;
         t.application->setCommandLineOptions(options);
         ASSERT_NO_FATAL_FAILURE(t.signIn());
         EXPECT_TRUE(t.mainWindow()->statsEnabled());
         EXPECT_TRUE(t.in<QLabel>(t.mainWindow(), "statsLabel")->isVisible());
         EXPECT_TRUE(t.in<QLabel>(t.mainWindow(), "responsivnessIndicatorLabel")->isVisible());
     }},

    // --- the unlock form of the idle lock ---
    {"UnlockButtonWithThePasswordBringsTheWindowsBack", Start::IdleLocked, Program::Own,
     [](EveryControl& t) {
         // Types into the form that lock() has waited for; the button is then clicked as on any
         // other window.
         typeUnlockPassword(t, t.alice.password);
         t.click(t.in(t.login(), "unlockButton"));
         t.expectUnlocked();
     }},
    {"KeypadEnterOnTheUnlockFaceUnlocks", Start::IdleLocked, Program::Own,
     [](EveryControl& t) {
         typeUnlockPassword(t, t.alice.password);
         // The same key as on the login face, which shares the field but does something else with
         // it here: it unlocks and does not log in.
         QTest::keyClick(t.in<QLineEdit>(t.login(), "passwordLineEdit"), Qt::Key_Enter, Qt::KeypadModifier);
         t.expectUnlocked();
     }},
    {"UnlockOnTheOnCallCategoryAsksForTheOnCallUpdates", Start::SignedIn, Program::Own,
     [](EveryControl& t) {
         // The category is chosen before the lock, since the row is about what unlocking does when
         // this category is the one in view.
         ASSERT_TRUE(t.fromMainMenu(QStringLiteral("OnCall Schedules")));
         ASSERT_EQ(t.roster()->currentCategory(), RosterWidget::OnCallGroupsCategory);
         ASSERT_NO_FATAL_FAILURE(t.lock());
         // Counted after the lock, so requests that opening the category may have sent are not
         // taken for the one that unlocking should send.
         const int before = t.service.requestCount(QStringLiteral("get_oncall_updates"));
         typeUnlockPassword(t, t.alice.password);
         t.click(t.in(t.login(), "unlockButton"));
         t.expectUnlocked();
         EXPECT_TRUE(processEventsUntil(
             [&] { return t.service.requestCount(QStringLiteral("get_oncall_updates")) > before; }, 10000));
     }},
    {"LogOutOnTheUnlockFormEndsTheSession", Start::IdleLocked, Program::Own,
     [](EveryControl& t) {
         // The service is asked too, not just the program: the session has to be ended there, and
         // the count shows that the request arrived.
         const int logouts = t.service.requestCount(QStringLiteral("logout"));
         t.click(t.in(t.login(), "switchUserButton"));
         t.expectLoggedOutAtTheLoginWindow();
         EXPECT_GT(t.service.requestCount(QStringLiteral("logout")), logouts);
         EXPECT_FALSE(t.application->isIdleLocked());
     }},

    // --- the main window's header ---
    {"UrgentButtonShowsTheUrgentMessages", Start::SignedIn, Program::Shared,
     [](EveryControl& t) {
         t.click(t.in(t.mainWindow(), "urgentButton"));
         UrgentPopup* popup = nullptr;
         // The condition finds the popup and keeps it in one step, so the same object can be
         // closed below. EXPECT and not ASSERT, with a check for null after it.
         EXPECT_TRUE(processEventsUntil([&] { return (popup = shown<UrgentPopup>()) != nullptr; }, 5000));
         // Closed as a click elsewhere closes it.
         if (popup)
             popup->close();
     }},
    {"NotificationsButtonShowsTheSwitches", Start::SignedIn, Program::Own,
     [](EveryControl& t) {
         // Shown only while notifications are off.
         QPushButton* button = t.in(t.mainWindow(), "notificationsEnabledButton");
         // The button appears as soon as notifications are turned off on the next line; click()
         // would fail on it otherwise.
         EXPECT_FALSE(button->isVisible());
         EXPECT_TRUE(NotificationsManager::instance()->setAppNotificationsEnabled(false));
         t.click(button);
         EXPECT_TRUE(processEventsUntil([] { return shown<NotificationsPopup>() != nullptr; }, 5000));
         // Turned on again, so the switch ends as the row found it.
         EXPECT_TRUE(NotificationsManager::instance()->setAppNotificationsEnabled(true));
     }},
    {"OfflineIndicatorRegistersAgain", Start::SignedIn, Program::Shared,
     [](EveryControl& t) {
         QPushButton* indicator = t.in(t.mainWindow(), "offlineIndicatorButton");
         EXPECT_FALSE(indicator->isVisible());
         // The registration is taken down through the client's own session object, so the SIP
         // server need not be disturbed for the other rows.
         t.application->session()->sip()->setRegistered(false, true);
         ASSERT_TRUE(processEventsUntil([&] { return indicator->isVisible(); }, 10000));
         t.click(indicator);
         // Both are awaited, the registration and the indicator's disappearance. The next sharing
         // row starts by checking that the session is registered.
         EXPECT_TRUE(processEventsUntil(
             [&] { return t.application->session()->sip()->isRegistered() && !indicator->isVisible(); }, 20000));
     }},

    // --- the main menu and its presence menu ---
    {"PresenceOnlineIsSent", Start::SignedIn, Program::Own,
     [](EveryControl& t) {
         const int before = t.service.requestCount(QStringLiteral("set_presence_status"));
         ASSERT_TRUE(t.fromPresenceMenu(QStringLiteral("Online")));
         // The entry's text and the word sent are different things: the menu says "Online", the
         // service receives "online".
         EXPECT_EQ(t.presenceSent(before), QStringLiteral("online"));
     }},
    {"PresenceDoNotDisturbIsSent", Start::SignedIn, Program::Own,
     [](EveryControl& t) {
         const int before = t.service.requestCount(QStringLiteral("set_presence_status"));
         ASSERT_TRUE(t.fromPresenceMenu(QStringLiteral("Do Not Disturb")));
         // Here the two are further apart: "Do Not Disturb" goes out as "dnd".
         EXPECT_EQ(t.presenceSent(before), QStringLiteral("dnd"));
     }},
    {"PresenceAwayOpensTheAwayMessageEditorAndDoneSendsIt", Start::SignedIn, Program::Own,
     [](EveryControl& t) {
         const int before = t.service.requestCount(QStringLiteral("set_presence_status"));
         ASSERT_TRUE(t.fromPresenceMenu(QStringLiteral("Away")));
         SetAwayMessagewidget* editor = nullptr;
         ASSERT_TRUE(processEventsUntil([&] { return (editor = shown<SetAwayMessagewidget>()) != nullptr; }, 5000));
         // Nothing is sent before "Done".
         EXPECT_EQ(t.service.requestCount(QStringLiteral("set_presence_status")), before);
         // The editor takes the message as typed text; it must have the focus for the keys to
         // arrive.
         auto* text = t.in<QTextEdit>(editor, "awayMessageTextEdit");
         text->setFocus();
         QTest::keyClicks(text, QStringLiteral("In theatre"));
         t.click(t.in(editor, "doneButton"));
         // This also waits for the request, so the look at the same entry below finds it there.
         EXPECT_EQ(t.presenceSent(before), QStringLiteral("away"));
         EXPECT_EQ(t.service.requests(QStringLiteral("set_presence_status"))
                       .value(before)
                       .data.value(QStringLiteral("message"))
                       .toString(),
                   QStringLiteral("In theatre"));
     }},
    {"AvatarEntryUploadsTheChosenPicture", Start::SignedIn, Program::Own,
     [](EveryControl& t) {
         // A real picture is written to the fixture's home, since the program loads and uploads
         // the file by its path.
         const QString path = t.home.filePath(QStringLiteral("face.png"));
         QImage picture(40, 40, QImage::Format_RGB32);
         picture.fill(Qt::darkCyan);
         ASSERT_TRUE(picture.save(path));
         // The desktop's file dialog stands apart from the program: the choice is given.
         t.in<ProfileButton>(t.mainWindow(), "profileButton")->setFileChooser([path](QWidget*) { return path; });
         const int before = t.service.requestCount(QStringLiteral("set_avatar"));
         // The entry has one of two names, and the row does not assume which; whichever the menu
         // holds is picked by its own text.
         QAction* entry = t.mainMenuEntry(QStringLiteral("Create New Avatar"));
         if (!entry)
             entry = t.mainMenuEntry(QStringLiteral("Change Avatar"));
         ASSERT_TRUE(entry);
         ASSERT_TRUE(t.fromMainMenu(entry->text()));
         EXPECT_TRUE(processEventsUntil(
             [&] { return t.service.requestCount(QStringLiteral("set_avatar")) > before; }, 10000));
     }},
    {"SyncContactsDownloadsTheContacts", Start::SignedIn, Program::Own,
     [](EveryControl& t) {
         // The sign-in downloads contacts as well, so only a request beyond those counted here
         // shows that the entry works.
         const int before = t.service.requestCount(QStringLiteral("get_paged_contacts"));
         ASSERT_TRUE(t.fromMainMenu(QStringLiteral("Sync Contacts")));
         EXPECT_TRUE(processEventsUntil(
             [&] { return t.service.requestCount(QStringLiteral("get_paged_contacts")) > before; }, 10000));
     }},
    {"OnCallSchedulesShowsTheOnCallGroups", Start::SignedIn, Program::Shared,
     [](EveryControl& t) {
         // Leaves the contacts page first, so that the entry has to bring it back and not just
         // change the category.
         t.click(t.in(t.roster(), "recentButton"));
         ASSERT_TRUE(t.fromMainMenu(QStringLiteral("OnCall Schedules")));
         EXPECT_EQ(t.roster()->currentPage(), RosterWidget::ContactsPage);
         EXPECT_EQ(t.roster()->currentCategory(), RosterWidget::OnCallGroupsCategory);
         // The row has moved both the page and the category, and the next sharing row expects them
         // as after the sign-in.
         t.rosterBackAsSignedIn();
     }},
    {"ANewNameOfTheUserReachesTheProfileTile", Start::SignedIn, Program::Own,
     [](EveryControl& t) {
         // Changed at the service alone. The program knows nothing of it until it asks for the
         // user's configuration again, which the call below makes it do.
         t.service.withState([&](kivo::test::ServiceState& state) {
             state.userById(t.alice.kivoId)->firstName = QStringLiteral("Alicia");
             return 0;
         });
         t.application->webClient()->getUserConfig(false, false);
         // Looked for inside the profile tile, as a name like this may well be used for other
         // labels of the window.
         auto* name = t.in<QLabel>(t.in<ProfileButton>(t.mainWindow(), "profileButton"), "nameLabel");
         EXPECT_TRUE(processEventsUntil([&] { return name->text().contains(QStringLiteral("Alicia")); }, 10000))
             << name->text().toStdString();
         EXPECT_TRUE(t.mainWindow()->user().displayName().contains(QStringLiteral("Alicia")));
     }},
    // Their windows are reached by the care-channel and patient search tests.
    {"TheCareChannelEntriesAreHiddenWithoutTheFeature", Start::SignedIn, Program::Shared,
     [](EveryControl& t) {
         for (const char* text : {"New Care Channel", "Search Patients"}) {
             QAction* entry = t.mainMenuEntry(QString::fromLatin1(text));
             // Fails when the entry is missing altogether, so a renamed entry does not pass for a
             // hidden one.
             ASSERT_TRUE(entry) << text;
             EXPECT_FALSE(entry->isVisible()) << text;
         }
     }},
    {"SettingsOpensOneSettingsWindowOnItsProfilePage", Start::SignedIn, Program::Shared,
     [](EveryControl& t) {
         ASSERT_TRUE(t.fromMainMenu(QStringLiteral("Settings")));
         SettingsWidget* settings = t.mainWindow()->settingsWidget();
         ASSERT_TRUE(settings);
         EXPECT_TRUE(settings->isVisible());
         // A window of its own, not a page inside the main window.
         EXPECT_TRUE(settings->isWindow());
         EXPECT_EQ(settings->windowTitle(), QStringLiteral("riruDODEVAR Settings"));
         EXPECT_EQ(settings->currentPage(), SettingsWidget::MyProfile);
         EXPECT_EQ(settings->webClient(), t.application->webClient());
         settings->close();
         EXPECT_FALSE(settings->isVisible());
         // The user's own row in the roster opens the same window again.
         emit t.roster()->contactClicked(t.alice.kivoId, false);
         // The same object as before: closing the settings window only hides it, and the main
         // window goes on holding the pointer. A window that deleted itself on close would break
         // this.
         EXPECT_EQ(t.mainWindow()->settingsWidget(), settings);
         EXPECT_TRUE(settings->isVisible());
         t.closeSettings(settings);
     }},
    {"StartAtLoginWritesAndRemovesTheUsersAutostartEntry", Start::SignedIn, Program::Own,
     [](EveryControl& t) {
         SettingsWidget* settings = t.openSettings(SettingsWidget::General);
         ASSERT_TRUE(settings);
         auto* autoStart = t.in<QAbstractButton>(settings, "autoStartSwitch");
         // The unticked state is the ground for what follows: the first click has to write the
         // entry and the second has to remove it.
         EXPECT_FALSE(autoStart->isChecked());
         t.click(autoStart);
         QFile entry(t.autostartEntry());
         // Opened right after the click with no wait, so the switch has to write the file before
         // its handler returns.
         ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
         const QString text = QString::fromUtf8(entry.readAll());
         // The program's path has to stand in quotes, as a path with blanks in it would otherwise
         // be read as several arguments.
         EXPECT_TRUE(text.contains(QLatin1Char('"') + QCoreApplication::applicationFilePath() + QLatin1Char('"')))
             << text.toStdString();
         EXPECT_TRUE(text.contains(QStringLiteral("\"--autostart\""))) << text.toStdString();
         t.click(autoStart);
         // The file itself has to be gone; an entry that is merely emptied or disabled would not
         // do.
         EXPECT_FALSE(QFileInfo::exists(t.autostartEntry()));
     }},
    {"AMachineWideAutostartEntryHidesTheStartAtLoginRow", Start::SignedIn, Program::Own,
     [](EveryControl& t) {
         // A directory of the fixture stands in for the machine's configuration, so nothing
         // outside it is read or written.
         const QString dir = t.home.filePath(QStringLiteral("xdg"));
         QDir().mkpath(dir + QStringLiteral("/autostart"));
         QFile file(dir + QStringLiteral("/autostart/riruDODEVAR.desktop"));
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         file.write("[Desktop Entry]\nType=Application\nExec=/opt/kivo/kivoDesktop --autostart\n");
         file.close();
         // Set before the settings open, because the page decides then whether to show the row.
         // The variable holds for the whole process, one more reason for this row to have a
         // program of its own.
         qputenv("XDG_CONFIG_DIRS", dir.toUtf8());
         SettingsWidget* settings = t.openSettings(SettingsWidget::General);
         ASSERT_TRUE(settings);
         EXPECT_FALSE(t.in<QAbstractButton>(settings, "autoStartSwitch")->isVisible());
         EXPECT_FALSE(t.in<QLabel>(settings, "autoStartLabel")->isVisible());
         // Another switch of the same page still shows, so the row alone was hidden and not the
         // page.
         EXPECT_TRUE(t.in<QAbstractButton>(settings, "scaleForHighDpiSwitch")->isVisible());
     }},
    {"SyncRefreshesTheContactListAndSaysSo", Start::SignedIn, Program::Shared,
     [](EveryControl& t) {
         SettingsWidget* settings = t.openSettings(SettingsWidget::General);
         ASSERT_TRUE(settings);
         auto* sync = t.in(settings, "syncContactsButton");
         const int before = t.service.requestCount(QStringLiteral("get_security_settings"));
         QStringList texts;
         t.click(sync);
         // Read before any further event is handled, so the button has to say "Working" from
         // within the click. The wait below sees it return to "Sync" when the answers are in.
         texts << sync->text();
         ASSERT_TRUE(processEventsUntil([&] { return sync->text() == QStringLiteral("Sync"); }, 20000));
         EXPECT_EQ(texts, QStringList{"Working"});
         // The refresh reaches the service: the security settings are asked for again along with
         // the contacts.
         EXPECT_GT(t.service.requestCount(QStringLiteral("get_security_settings")), before);
         ASSERT_TRUE(Toast::instance());
         EXPECT_EQ(Toast::instance()->text(), QStringLiteral("Successfully synced contacts"));
         t.closeSettings(settings);
     }},
    {"ResetPasswordMailsTheSignedInAddressAndTellsTheAnswer", Start::SignedIn, Program::Shared,
     [](EveryControl& t) {
         SettingsWidget* settings = t.openSettings(SettingsWidget::Security);
         ASSERT_TRUE(settings);
         // The answer is told once, by the settings window: a sheet of the
         // login window behind the main window is counted and closed.
         int toldByTheLoginWindow = 0;
         // Looks every 10 ms for sheets that belong to the login window and closes them after
         // counting. Left open, such a sheet would hold up the row and would fail the next one's
         // check for open windows.
         QTimer loginWindowSheets;
         loginWindowSheets.setInterval(10);
         QObject::connect(&loginWindowSheets, &QTimer::timeout, [&] {
             if (LoginDialog* login = t.login())
                 for (PopupSheet* sheet : login->findChildren<PopupSheet*>())
                     if (sheet->isVisible()) {
                         ++toldByTheLoginWindow;
                         sheet->performPrimaryAction();
                     }
         });
         loginWindowSheets.start();
         // The question before the mail is sent; the sheet with the result is a second one, which
         // the row answers itself further down.
         t.answerWhenAsked(QStringLiteral("with password reset instructions"), true);
         t.click(t.in(settings, "resetPasswordButton"));
         PopupSheet* told = nullptr;
         ASSERT_TRUE(processEventsUntil(
             [&] {
                 // Found again on every turn of the wait, so the pointer used afterwards belongs
                 // to a sheet that shows and is ready.
                 told = shownSheetSaying(QStringLiteral("Please check your email for further instructions."));
                 return told && kivo::test::isPageReady(told);
             },
             20000));
         const auto requests = t.service.requests(QStringLiteral("reset_password"));
         // Exactly one since the program started, and this program is shared. No other sharing row
         // may ask for a password reset, or this count no longer holds.
         ASSERT_EQ(requests.size(), 1);
         EXPECT_EQ(requests[0].data.value(QStringLiteral("email")).toString(), t.alice.email);
         EXPECT_EQ(t.application->loginState(), KivoApplication::LoggedIn);
         told->performPrimaryAction();
         // Waits until the sheet is gone, as a sheet still on the screen would fail the next
         // sharing row.
         EXPECT_TRUE(processEventsUntil(
             [&] { return !shownSheetSaying(QStringLiteral("Please check your email for further instructions.")); },
             10000));
         // What the answer set off, queued, has run.
         QCoreApplication::sendPostedEvents();
         EXPECT_EQ(toldByTheLoginWindow, 0);
         t.closeSettings(settings);
     }},
    {"DeleteDataLogsOutAndLeavesNothingOfTheUser", Start::SignedIn, Program::Own,
     [](EveryControl& t) {
         const QDir data(t.alice.dataDir);
         // Without this check the absence at the end would prove nothing, since the folder might
         // never have existed.
         ASSERT_TRUE(data.exists(t.alice.kivoId));
         SettingsWidget* settings = t.openSettings(SettingsWidget::Security);
         ASSERT_TRUE(settings);
         t.answerWhenAsked(QStringLiteral("Are you sure to DELETE ALL DATA?"), true);
         // Two windows come after one click, the question and then this notice. Both answers are
         // armed before the click.
         const auto told = closeMessageBoxWhenShown(QStringLiteral("All data of the user was deleted"));
         t.click(t.in(settings, "deleteDataButton"));
         t.expectLoggedOutAtTheLoginWindow();
         EXPECT_TRUE(processEventsUntil([&] { return *told; }, 10000));
         // The user's folders, listed after the logout: nothing of Alice is left.
         const QStringList left = data.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
         EXPECT_FALSE(left.contains(t.alice.kivoId)) << left.join(' ').toStdString();
         EXPECT_FALSE(QFileInfo::exists(data.filePath(t.alice.kivoId)));
     }},
    {"DeleteSettingsEmptiesThemButKeepsTheDeviceAndQuits", Start::SignedIn, Program::Own,
     [](EveryControl& t) {
         {
             // The connection lives for this block alone and is not held while the program deletes
             // its settings.
             const KxDatabase::Connection database = KxDatabase::database();
             ASSERT_TRUE(database);
             // One key that has to go and three that only resemble it. In SQL's LIKE an underscore
             // stands for any one character, and some databases ignore case there, so a careless
             // pattern for "settings_" would also take "settingsXkivostor" and "Settings_kept".
             for (const char* key : {"settings_kivostor_default_group_kivo_id", "settingsXkivostor", "Settings_kept", "other"})
                 ASSERT_TRUE(kx::KeyValueDao::insertOrUpdate(key, "1", *database)) << key;
         }
         {
             QSettings store;
             // Two stored values with opposite fates: the device's key has to survive the
             // deletion, the ordinary setting must not.
             store.setValue(QLatin1String(MachineId::FallbackKey), QStringLiteral("device-of-this-test"));
             store.setValue(QStringLiteral("Settings/actionOnClose"), QStringLiteral("2-user"));
         }
         SettingsWidget* settings = t.openSettings(SettingsWidget::Security);
         ASSERT_TRUE(settings);
         t.answerWhenAsked(QStringLiteral("Are you sure to DELETE SETTINGS?"), true);
         // Filled from inside the notice and compared after the program has ended, so they are
         // declared out here.
         QStringList keysLeft;
         QStringList rowsLeft;
         // Looked at while the notice is up: the program ends when it is answered.
         const auto looked = whenShown<PopupSheet>(
             [&](PopupSheet* sheet) {
                 keysLeft = QSettings().allKeys();
                 const KxDatabase::Connection database = KxDatabase::database();
                 for (const char* key : {"settings_kivostor_default_group_kivo_id", "settingsXkivostor", "Settings_kept", "other"})
                     if (kx::KeyValueDao::exists(key, *database))
                         rowsLeft << QLatin1String(key);
                 sheet->performPrimaryAction();
             },
             [](PopupSheet* sheet) {
                 // Told apart by how its text starts: the question before it is a sheet as well
                 // and is answered by the call above.
                 return sheet->infoText().startsWith(QStringLiteral("You need to restart")) && kivo::test::isPageReady(sheet);
             });
         // Needs the program's own loop, since the answer to the notice ends the program. The
         // click runs from inside that loop.
         EXPECT_EQ(t.runUntilQuit([&t, settings] { t.click(t.in(settings, "deleteSettingsButton")); }), 0);
         EXPECT_TRUE(*looked);
         // The complete list is compared, so any other setting that was left over fails the row.
         EXPECT_EQ(keysLeft, QStringList{QLatin1String(MachineId::FallbackKey)});
         EXPECT_EQ(rowsLeft, (QStringList{"settingsXkivostor", "Settings_kept", "other"}));
         EXPECT_EQ(QSettings().value(QLatin1String(MachineId::FallbackKey)).toString(), QStringLiteral("device-of-this-test"));
     }},
    {"ACertificateErrorInTheSessionAsksAgainForALaterOneAndContinueKeepsIt", Start::SignedIn, Program::Own,
     [](EveryControl& t) {
         QDesktopServices::setUrlHandler(QStringLiteral("http"), &t.browser, "open");
         int boxes = 0;
         // Errors of the same moment are answered by the question already open;
         // an error after the answer asks again, as often as one comes.
         for (int round = 1; round <= 2; ++round) {
             // Adds the round to every failure inside the loop, as the two rounds run the same
             // lines.
             SCOPED_TRACE(round);
             const auto first = whenBoxShown("sslErrorBox", [&](MessageBox* box) {
                 // Counted inside the question, then a second error is raised while it is still
                 // open. That error must not open another box: the count is 1 after the first
                 // round and 2 after the second, where a nested question would have made it more.
                 ++boxes;
                 emit t.application->webClient()->sslError(QStringLiteral("SSL error for url: https://web.test/"));
                 clickBoxButton(box, QStringLiteral("Goto Hotspot Site"));
             });
             const auto second =
                 whenBoxShown("hotspotContinueBox", [](MessageBox* box) { clickBoxButton(box, QStringLiteral("Continue")); });
             emit t.application->webClient()->sslError(QStringLiteral("SSL error for url: https://web.test/"));
             // Checked with no wait: the signal returns only after both boxes have been answered,
             // as they run their loops inside it.
             EXPECT_TRUE(*first && *second);
             EXPECT_EQ(boxes, round);
             EXPECT_EQ(t.application->loginState(), KivoApplication::LoggedIn);
         }
     }},
    {"ACertificateErrorInTheSessionAbortedLogsOut", Start::SignedIn, Program::Own,
     [](EveryControl& t) {
         // Armed first, because the signal below does not return until the question is answered.
         const auto aborted = whenBoxShown("sslErrorBox", [](MessageBox* box) { clickBoxButton(box, QStringLiteral("Abort")); });
         emit t.application->webClient()->sslError(QStringLiteral("SSL error for url: https://web.test/"));
         EXPECT_TRUE(*aborted);
         t.expectLoggedOutAtTheLoginWindow();
     }},
    {"ASettingThatNeedsARestartQuitsForARestart", Start::SignedIn, Program::Own,
     [](EveryControl& t) {
         ASSERT_TRUE(t.fromMainMenu(QStringLiteral("Settings")));
         SettingsWidget* settings = t.mainWindow()->settingsWidget();
         ASSERT_TRUE(settings);
         EXPECT_FALSE(t.application->isNeedsRestart());
         // The signal is raised in place of changing a particular setting. The row covers what the
         // application does with it: it logs out, marks the restart and leaves its loop.
         EXPECT_EQ(t.runUntilQuit([settings] { emit settings->needToRestartApp(); }), 0);
         EXPECT_TRUE(t.application->isNeedsRestart());
         EXPECT_EQ(t.application->loginState(), KivoApplication::LoggedOut);
     }},
    {"LogoutEndsTheSessionAtTheLoginWindow", Start::SignedIn, Program::Own,
     [](EveryControl& t) {
         const int logouts = t.service.requestCount(QStringLiteral("logout"));
         // Unlike Quit, this needs no loop to end: the program lives on at the login window, so
         // the row waits for that.
         ASSERT_TRUE(t.fromMainMenu(QStringLiteral("Logout")));
         t.expectLoggedOutAtTheLoginWindow();
         EXPECT_GT(t.service.requestCount(QStringLiteral("logout")), logouts);
     }},
    {"QuitLogsOutAndEndsTheProgram", Start::SignedIn, Program::Own,
     [](EveryControl& t) {
         const int logouts = t.service.requestCount(QStringLiteral("logout"));
         // Through runUntilQuit(), because the entry ends the event loop and there has to be one
         // running to end.
         EXPECT_EQ(t.runUntilQuit([&t] { t.fromMainMenu(QStringLiteral("Quit")); }), 0);
         EXPECT_EQ(t.application->loginState(), KivoApplication::LoggedOut);
         EXPECT_GT(t.service.requestCount(QStringLiteral("logout")), logouts);
     }},

    // --- the roster's tabs and categories ---
    {"RosterTabsShowTheirPages", Start::SignedIn, Program::Shared,
     [](EveryControl& t) {
         // Object names paired with the page each tab must show. Contacts comes last, which is
         // where the row has to end up anyway.
         const std::pair<const char*, int> tabs[] = {{"recentButton", RosterWidget::RecentPage},
                                                     {"mediaButton", RosterWidget::MediaPage},
                                                     {"contactsButton", RosterWidget::ContactsPage}};
         for (const auto& [name, page] : tabs) {
             t.click(t.in(t.roster(), name));
             EXPECT_EQ(t.roster()->currentPage(), page) << name;
         }
         t.rosterBackAsSignedIn();
     }},
    {"CategoryButtonsShowTheirCategories", Start::SignedIn, Program::Shared,
     [](EveryControl& t) {
         // The invitation, on-call and personal-group buttons show only
         // with such records; "OnCall Schedules" of the main menu reaches
         // the on-call category.
         t.click(t.in(t.roster(), "contactsButton"));
         // The table ends with the whole contact list. The check after every click compares the
         // roster's own state and not how the button looks.
         const std::pair<const char*, int> categories[] = {{"groupsCategoryButton", RosterWidget::GroupsCategory},
                                                           {"favoritesCategoryButton", RosterWidget::FavoritesCategory},
                                                           {"allContactsCategoryButton", RosterWidget::AllCategory}};
         for (const auto& [name, category] : categories) {
             t.click(t.in(t.roster(), name));
             EXPECT_EQ(t.roster()->currentCategory(), category) << name;
         }
         t.rosterBackAsSignedIn();
     }},
    {"SearchOnTheContactsPageIsUndoneBySwitchingPages", Start::SignedIn, Program::Shared,
     [](EveryControl& t) {
         t.click(t.in(t.roster(), "contactsButton"));
         // A text that fits no contact, so the list is empty of Bob until the search is undone.
         // His return below shows that the filter went along with the text.
         SearchLineEdit* search = t.roster()->searchLineEdit();
         search->setFocus();
         QTest::keyClicks(search, QStringLiteral("zzz-nobody"));
         t.click(t.in(t.roster(), "recentButton"));
         t.click(t.in(t.roster(), "contactsButton"));
         EXPECT_TRUE(search->text().isEmpty());
         // The whole list again, Bob in it.
         EXPECT_TRUE(processEventsUntil([&] { return kivo::test::contactRow(t.roster(), t.bob.kivoId).isValid(); },
                                        10000));
         t.rosterBackAsSignedIn();
     }},
    {"AGroupListsItsMembers", Start::SignedIn, Program::Shared,
     [](EveryControl& t) {
         t.click(t.in(t.roster(), "contactsButton"));
         t.click(t.in(t.roster(), "groupsCategoryButton"));
         QModelIndex cardiology;
         // The index is looked up and used at once. A plain model index is good only as long as
         // the model does not change, so it should not be kept across further waits.
         ASSERT_TRUE(processEventsUntil(
             [&] { return (cardiology = kivo::test::contactRow(t.roster(), QStringLiteral("g1"))).isValid(); },
             10000));
         // Ten pixels from the left edge, on the row's body, which opens the group; the controls
         // sit at the other end.
         ASSERT_NO_FATAL_FAILURE(t.clickListRow(cardiology, 10));
         EXPECT_EQ(t.roster()->currentCategory(), RosterWidget::SingleGroupCategory);
         EXPECT_TRUE(processEventsUntil([&] { return kivo::test::contactRow(t.roster(), t.bob.kivoId).isValid(); },
                                        10000));
         t.rosterBackAsSignedIn();
     }},
    {"LeavingAnOpenGroupAsksThenLeaves", Start::SignedIn, Program::Own,
     [](EveryControl& t) {
         t.click(t.in(t.roster(), "contactsButton"));
         t.click(t.in(t.roster(), "groupsCategoryButton"));
         QModelIndex radiology;
         ASSERT_TRUE(processEventsUntil(
             [&] { return (radiology = kivo::test::contactRow(t.roster(), QStringLiteral("g2"))).isValid(); },
             10000));
         const QString operation = QStringLiteral("update_group_membership");
         // Taken once for both attempts. The refusal must leave it unchanged, and the request of
         // the second attempt is then found at this same index.
         const int before = t.service.requestCount(operation);
         // No answer, no request.
         t.answerWhenAsked(QStringLiteral("leave the"), false);
         ASSERT_NO_FATAL_FAILURE(t.clickListRow(radiology, -10));
         // The question runs inside the click, so by now it has been asked and answered.
         ASSERT_EQ(t.asked.size(), 1);
         EXPECT_EQ(t.service.requestCount(operation), before);
         t.answerWhenAsked(QStringLiteral("leave the"), true);
         ASSERT_NO_FATAL_FAILURE(t.clickListRow(radiology, -10));
         ASSERT_TRUE(processEventsUntil([&] { return t.service.requestCount(operation) > before; }, 10000));
         // The request carries a list of changes, of which the first is read. A missing list or
         // entry gives an empty map here, and the comparisons below fail without a crash.
         const QVariantMap change =
             t.service.requests(operation).value(before).data.value(QStringLiteral("groups")).toList().value(0).toMap();
         EXPECT_EQ(change.value(QStringLiteral("kivo_id")).toString(), QStringLiteral("g2"));
         EXPECT_EQ(change.value(QStringLiteral("operation")).toString(), QStringLiteral("leave"));
     }},
    {"DeletingAPersonalGroupAsksThenDeletes", Start::SignedIn, Program::Own,
     [](EveryControl& t) {
         // Written to the local database directly, since the row is about deleting a group and not
         // about making one.
         kx::PersonalGroup group;
         group.name = "Night shift";
         {
             const KxDatabase::Connection connection = KxDatabase::database();
             // Takes the record by pointer and fills in its id, which the next line and the
             // roster's lookup need.
             ASSERT_TRUE(KxBaseDao<kx::PersonalGroup>::insert(&group, *connection));
             ASSERT_TRUE(kx::PersonalGroupDao::updateMembers(group.id, {t.bob.kivoId.toStdString()}, *connection));
         }
         t.click(t.in(t.roster(), "contactsButton"));
         t.click(t.in(t.roster(), "groupsCategoryButton"));
         // This button shows only when there is a personal group, so the record has to exist
         // before the page is opened.
         t.click(t.in(t.roster(), "personalGroupsPushButton"));
         EXPECT_EQ(t.roster()->currentCategory(), RosterWidget::PersonalGroupsCategory);
         QModelIndex row;
         // The roster knows a personal group by its database number written as text, unlike the
         // groups of the service with their own identifiers.
         ASSERT_TRUE(processEventsUntil(
             [&] { return (row = kivo::test::contactRow(t.roster(), QString::number(group.id))).isValid(); }, 10000));
         auto* view = t.roster()->findChild<ContactListView*>(QStringLiteral("listView"));
         t.answerWhenAsked(QStringLiteral("delete personal group"), true);
         // Two things are armed for one right click: this picks the menu's entry, and the call
         // above answers the question the entry raises.
         const std::shared_ptr<bool> picked = kivo::test::pickFromMenuWhenShown(QStringLiteral("Delete Personal Group"));
         // A right click, as the window system reports it.
         const QPoint at = view->visualRect(row).center();
         // Sent as a context menu event, as QTest's right click makes only a press and a release.
         // The menu runs inside sendEvent(), so the flag and the question are checked right after
         // it.
         QContextMenuEvent rightClick(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
         QApplication::sendEvent(view->viewport(), &rightClick);
         EXPECT_TRUE(*picked);
         EXPECT_EQ(t.asked.size(), 1);
         EXPECT_TRUE(processEventsUntil(
             [&] { return !kivo::test::contactRow(t.roster(), QString::number(group.id)).isValid(); }, 10000));
         // The roster's list and the database are checked apart, since a row taken from the view
         // alone would return at the next start. A lookup that finds nothing gives a record
         // without a valid id.
         const KxDatabase::Connection connection = KxDatabase::database();
         EXPECT_FALSE(KxBaseDao<kx::PersonalGroup>::selectOneBy(kx::PersonalGroupDao::Id,
                                                                std::to_string(group.id), 0, *connection)
                          .id > 0);
     }},
    {"AContactNoLongerKnownIsSaidAndClosed", Start::SignedIn, Program::Own,
     [](EveryControl& t) {
         // The service no longer lists Bob for Alice when she picks him.
         t.service.addFault(QStringLiteral("get_contact_info"), kivo::test::Fault::jsonError(104, "not a contact"));
         t.click(t.in(t.roster(), "contactsButton"));
         t.click(t.in(t.roster(), "allContactsCategoryButton"));
         QModelIndex bob;
         ASSERT_TRUE(processEventsUntil(
             [&] { return (bob = kivo::test::contactRow(t.roster(), t.bob.kivoId)).isValid(); }, 10000));
         // Waiting before the click, as the answer that raises the box comes from the service at a
         // time the row does not know.
         const std::shared_ptr<bool> said = closeMessageBoxWhenShown(QStringLiteral("is no longer a contact"));
         ASSERT_NO_FATAL_FAILURE(t.clickListRow(bob, 10));
         EXPECT_TRUE(processEventsUntil([&] { return *said; }, 20000));
         // After the box is closed the pane has to give up the conversation as well.
         EXPECT_TRUE(processEventsUntil([&] { return !t.chat()->isVisible(); }, 10000));
     }},
    {"NewConversationOpensAnEmptyConversation", Start::SignedIn, Program::Shared,
     [](EveryControl& t) {
         t.click(t.in(t.roster(), "newConversationButton"));
         EXPECT_TRUE(processEventsUntil([&] { return t.chat()->isVisible(); }, 5000));
         // 0 is the number of a conversation that has not been stored yet.
         EXPECT_EQ(t.chat()->currentConversation().id, 0);
         EXPECT_TRUE(t.chat()->form()->doneParticipantsEditButton->isVisible());
         // Cancels the participants' edit and with it the new conversation, so the next sharing
         // row finds the pane closed.
         t.closeConversation();
     }},
    {"DeleteAllAsksAndDeletesOnlyWhenAnswered", Start::Conversation, Program::Own,
     [](EveryControl& t) {
         t.click(t.in(t.roster(), "recentButton"));
         RecentListWidget* list = t.roster()->recentList();
         // The row in the list has to exist before its place can be clicked; the sign-in alone
         // brings none.
         ASSERT_TRUE(processEventsUntil([&] { return kivo::test::conversationRow(t.roster()) != nullptr; }, 10000));
         t.answerWhenAsked(QStringLiteral("delete all"), true);
         const std::shared_ptr<bool> picked = kivo::test::pickFromMenuWhenShown(QStringLiteral("Delete All"));
         // The list's signal is raised directly, at the middle of the conversation's row. The menu
         // and the question both run inside it, hence the check without a wait on the next line.
         emit list->customContextMenuRequested(list->visualItemRect(kivo::test::conversationRow(t.roster())).center());
         EXPECT_TRUE(*picked);
         EXPECT_TRUE(processEventsUntil([&] { return kivo::test::conversationRow(t.roster()) == nullptr; }, 10000));
         EXPECT_EQ(t.asked.size(), 1);
     }},
    {"DeleteConversationOfThePaneAsksThenDeletes", Start::Conversation, Program::Own,
     [](EveryControl& t) {
         t.answerWhenAsked(QStringLiteral("Delete conversation?"), true);
         const std::shared_ptr<bool> picked = kivo::test::pickFromMenuWhenShown(QStringLiteral("Delete conversation"));
         // The button opens the menu of the conversation, from which the armed pick takes the
         // entry.
         QTest::mouseClick(t.chat()->form()->editParticipantsButton, Qt::LeftButton);
         EXPECT_TRUE(processEventsUntil([&] { return *picked; }, 10000));
         // Only says that the pane has left the deleted conversation, not what it shows in its
         // place.
         EXPECT_TRUE(processEventsUntil([&] { return t.chat()->currentConversation().id != t.conversationId; },
                                        10000));
         EXPECT_EQ(t.asked.size(), 1);
         EXPECT_FALSE(t.roster()->itemForConversation(t.conversationId));
     }},

    // --- the chat pane ---
    {"SendButtonSendsTheComposersText", Start::Conversation, Program::Shared,
     [](EveryControl& t) {
         SpellTextEdit* composer = t.chat()->form()->textEdit;
         composer->setFocus();
         QTest::keyClicks(composer, QStringLiteral("On my way"));
         t.click(t.chat()->form()->sendButton);
         // Sent means here that the message stands on the conversation's page, which is where the
         // user sees it.
         EXPECT_TRUE(processEventsUntil(
             [&] { return kivo::test::pageTexts(t.chat()->form()->webView2).contains(QStringLiteral("On my way")); },
             10000));
         // The composer must be empty for the user's next message, and also for the sharing rows
         // that come later.
         EXPECT_TRUE(composer->toPlainText().isEmpty());
     }},
    {"ComposerUnderlinesMisspellingsAndItsMenuCorrectsThem", Start::Conversation, Program::Own,
     [](EveryControl& t) {
         SpellTextEdit* composer = t.chat()->form()->textEdit;
         composer->setFocus();
         // The blank at the end closes the last word. A word still being typed is not judged, as
         // the next lines show with one that has no blank after it.
         QTest::keyClicks(composer, QStringLiteral("Thsi is a tset "));
         EXPECT_EQ(kivo::test::underlinedWords(composer->document()),
                   QStringList({QStringLiteral("Thsi"), QStringLiteral("tset")}));
         QTest::keyClicks(composer, QStringLiteral("evrything"));
         EXPECT_EQ(kivo::test::underlinedWords(composer->document()).size(), 2) << "the word being typed waits";

         // A right click as the window system delivers it, over "tset".
         const auto rightClickOn = [composer](const QString& word) {
             // Finds the place of a word on the screen: the cursor is set one character into it,
             // so for "tset", which begins at 10, to position 11. The middle of the cursor's
             // rectangle then lies inside the word and not on its edge.
             QTextCursor cursor(composer->document());
             cursor.setPosition(composer->toPlainText().indexOf(word) + 1);
             const QPoint at = composer->cursorRect(cursor).center();
             QContextMenuEvent event(QContextMenuEvent::Mouse, at, composer->viewport()->mapToGlobal(at));
             QApplication::sendEvent(composer->viewport(), &event);
         };
         QStringList offered;
         const std::shared_ptr<bool> corrected = kivo::test::pickFromMenuWhenShown(QStringLiteral("test"), [&] {
             bool after = false;
             // Looks at the menu while it is open and before the entry is picked. The usual
             // editing entries end with "Select All"; what follows belongs to the spelling.
             for (QAction* action : qobject_cast<QMenu*>(QApplication::activePopupWidget())->actions()) {
                 if (after && action->isVisible() && !action->isSeparator())
                     offered << action->text();
                 // Set after the entry has been looked at, so that "Select All" itself is not
                 // among those collected.
                 after = after || action->text() == QLatin1String("Select All");
             }
         });
         rightClickOn(QStringLiteral("tset"));
         ASSERT_TRUE(processEventsUntil([&] { return *corrected; }, 10000));
         EXPECT_EQ(offered.value(0), QStringLiteral("Ignore"));
         // "Ignore" and at least one suggestion; the upper bound of 6 leaves room for five
         // suggestions.
         EXPECT_GE(offered.size(), 2);
         EXPECT_LE(offered.size(), 6) << offered.join(QLatin1Char('|')).toStdString();
         // The one word is replaced, and the text on both sides of it stays as typed.
         EXPECT_EQ(composer->toPlainText(), QStringLiteral("Thsi is a test evrything"));

         const std::shared_ptr<bool> ignored = kivo::test::pickFromMenuWhenShown(QStringLiteral("Ignore"));
         rightClickOn(QStringLiteral("Thsi"));
         ASSERT_TRUE(processEventsUntil([&] { return *ignored; }, 10000));
         // None left, although "evrything" is still in the text: no blank has ended it yet.
         EXPECT_EQ(kivo::test::underlinedWords(composer->document()), QStringList());

         composer->clear();
         QTest::keyClicks(composer, QStringLiteral("don't wait, 1,000 units or x^2 now"));
         // Apostrophes and the comma inside a number do not split or spoil a word, and "x^2" is
         // judged as one word and marked as a whole.
         EXPECT_EQ(kivo::test::underlinedWords(composer->document()), QStringList{QStringLiteral("x^2")});
     }},
    {"ComposerAttachesAPastedPictureAndDrawsPastedEmoji", Start::Conversation, Program::Own,
     [](EveryControl& t) {
         SpellTextEdit* composer = t.chat()->form()->textEdit;
         composer->setFocus();
         QImage picture(64, 48, QImage::Format_RGB32);
         picture.fill(Qt::darkCyan);
         // The clipboard belongs to the desktop and not to the row, which is why it is emptied at
         // the end.
         QApplication::clipboard()->setImage(picture);
         QTest::keyClick(composer, Qt::Key_V, Qt::ControlModifier);
         QString html = composer->toHtml();
         // Gives the paths of the attached files and takes their pictures out of the markup, which
         // is handed over by pointer.
         const QStringList attached = ChatWidget::removeAttachmentsFromHtml(&html);
         ASSERT_EQ(attached.size(), 1);
         const QFileInfo file(attached.first());
         EXPECT_EQ(file.absolutePath(), platform::processTempDirPath());
         EXPECT_TRUE(file.fileName().startsWith(QStringLiteral("clipboard-")) &&
                     file.fileName().endsWith(QStringLiteral(".jpg")))
             << file.fileName().toStdString();
         // The format is found by reading the file, so a picture of another kind with this name
         // would not pass.
         EXPECT_EQ(QImageReader(file.absoluteFilePath()).format(), QByteArray("jpeg"));

         // A catalogue of one emoji in place of the program's.
         const kivo::test::InstalledEmoji emoji({QStringLiteral("1F600")});
         const QString grin = QString::fromUtf8("\xF0\x9F\x98\x80");
         composer->clear();
         // The "<" is there to show that pasted text is taken as text: handled as markup, it could
         // swallow what follows it.
         QApplication::clipboard()->setText(QStringLiteral("a < b ") + grin);
         QTest::keyClick(composer, Qt::Key_V, Qt::ControlModifier);
         // A picture inside a text document counts as one character, U+FFFC, in its plain text.
         EXPECT_EQ(composer->toPlainText(), QStringLiteral("a < b ") + QChar(QChar::ObjectReplacementCharacter));
         QString sent;
         // Listens to the pane's own signal to learn the exact text that was sent, which the page
         // would show only after its own changes.
         QObject::connect(t.chat(), &ChatWidget::chatMessageSent,
                          [&sent](const core::connect::ChatMessage& message) { sent = message.text; });
         t.click(t.chat()->form()->sendButton);
         EXPECT_TRUE(processEventsUntil([&] { return !sent.isEmpty(); }, 10000));
         EXPECT_EQ(sent, QStringLiteral("a < b ") + grin) << "the picture goes as its character";
         QApplication::clipboard()->clear();
     }},
    {"EmoticonButtonOpensThePickerWhoseEmojiGoesToBobAsItsCharacter", Start::Conversation, Program::Own,
     [](EveryControl& t) {
         // A catalogue of a few emoji in place of the program's.
         const kivo::test::InstalledEmoji emoji(
             {QStringLiteral("1F600"), QStringLiteral("1F602"), QStringLiteral("1F923")});
         // Bob's program runs before the message is sent, so that he can receive it.
         t.bobSession = t.startSession(t.bob);
         ASSERT_TRUE(t.bobSession);
         t.click(t.chat()->form()->emoticonButton);
         EmoticonsPopup* picker = nullptr;
         ASSERT_TRUE(processEventsUntil([&] { return (picker = shown<EmoticonsPopup>()) != nullptr; }, 5000));
         EXPECT_EQ(picker->selectedCategoryName(), QStringLiteral("Smileys & Emotion"));
         EXPECT_TRUE(picker->isCheckBoxChecked());

         // The favourite first: the grinning face, into the composer as its 22-pixel picture.
         EmoticonsTableView* grid = picker->tableView();
         // The first cell of the grid. The view's rectangles are those of its viewport, so the
         // click goes there.
         QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                           grid->visualRect(grid->model()->index(0, 0)).center());
         EXPECT_TRUE(processEventsUntil([&] { return !picker->isVisible(); }, 5000));
         SpellTextEdit* composer = t.chat()->form()->textEdit;
         const QString html = composer->toHtml();
         // The file's name is the emoji's code point in hexadecimal. The composer holds a picture,
         // and only sending turns it into the character.
         EXPECT_TRUE(html.contains(emoji.path() + QStringLiteral("1F600.svg"))) << html.toStdString();
         EXPECT_TRUE(html.contains(QStringLiteral("width=\"22\""))) << html.toStdString();
         QTest::keyClicks(composer, QStringLiteral(" see you at rounds"));
         t.click(t.chat()->form()->sendButton);
         // The four bytes are U+1F600 in UTF-8, the same emoji as the picture 1F600.svg.
         const QString sent = QString::fromUtf8("\xF0\x9F\x98\x80 see you at rounds");
         // An empty answer means that the message did not come within the time; the transcript of
         // Bob's session then goes into the failure.
         EXPECT_FALSE(t.bobSession->waitFor(QStringLiteral("message-received"), EveryControl::withText(sent), 30000)
                          .isEmpty())
             << t.bobSession->transcript().toStdString();

         // The picker's switch: emoji in messages as characters, kept in the settings.
         t.click(t.chat()->form()->emoticonButton);
         // The pointer from the first opening is used again: the picker was only hidden.
         ASSERT_TRUE(processEventsUntil([&] { return picker->isVisible(); }, 5000));
         EXPECT_EQ(shown<EmoticonsPopup>(), picker) << "one picker for the pane";
         QCheckBox* box = picker->findChild<QCheckBox*>(QStringLiteral("enableCheckBox"));
         ASSERT_TRUE(box);
         // A check box reacts to clicks on its mark and label, not on the empty space beside them.
         // The click is therefore aimed five pixels from the left and not at the middle.
         QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(5, box->height() / 2));
         EXPECT_FALSE(t.chat()->emoticonsEnabled());
         EXPECT_FALSE(grid->isEnabled());
         // The default given here is the opposite of what is expected, so a setting that was never
         // stored fails the check. The later check does the same with false.
         EXPECT_FALSE(QSettings().value(QStringLiteral("ChatWidget/emoticonsEnabled"), true).toBool());
         QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(5, box->height() / 2));
         EXPECT_TRUE(t.chat()->emoticonsEnabled());
         EXPECT_TRUE(QSettings().value(QStringLiteral("ChatWidget/emoticonsEnabled"), false).toBool());
         picker->hide();
     }},
    {"UrgentBoxForcesTheAcknowledgement", Start::Conversation, Program::Shared,
     [](EveryControl& t) {
         const Ui_ChatWidget* form = t.chat()->form();
         // "Urgent" brings the acknowledgement with it. The check of "ASAP" below shows that the
         // two priorities exclude each other: ticking one clears the other.
         t.click(form->urgentCheckBox);
         EXPECT_TRUE(form->urgentCheckBox->isChecked());
         EXPECT_TRUE(form->requireAcknowledgementcheckBox->isChecked());
         t.click(form->asapCheckBox);
         EXPECT_TRUE(form->asapCheckBox->isChecked());
         EXPECT_FALSE(form->urgentCheckBox->isChecked());
         // The next message goes without either.
         t.click(form->asapCheckBox);
         // Whether the acknowledgement goes away along with the priority is left open here; it is
         // cleared if it is still set, since the boxes would otherwise stay ticked for the next
         // sharing row.
         if (form->requireAcknowledgementcheckBox->isChecked())
             t.click(form->requireAcknowledgementcheckBox);
         EXPECT_FALSE(form->asapCheckBox->isChecked() || form->urgentCheckBox->isChecked() ||
                      form->requireAcknowledgementcheckBox->isChecked());
     }},
    {"QuickMessageButtonShowsTheQuickMessages", Start::Conversation, Program::Shared,
     [](EveryControl& t) {
         // The same wait as for the other popups; it is closed again because the next sharing row
         // allows no open window.
         t.click(t.chat()->form()->quickMessageButton);
         QuickMessagePopup* popup = nullptr;
         EXPECT_TRUE(processEventsUntil([&] { return (popup = shown<QuickMessagePopup>()) != nullptr; }, 5000));
         if (popup)
             popup->close();
     }},
    {"SearchButtonShowsTheSearchBarAndXHidesIt", Start::Conversation, Program::Shared,
     [](EveryControl& t) {
         const Ui_ChatWidget* form = t.chat()->form();
         t.click(form->searchButton);
         EXPECT_TRUE(form->searchLineEdit->isVisible());
         // Closing the bar is part of what is tested and also leaves the pane as the row found it.
         t.click(form->searchCloseButton);
         EXPECT_FALSE(form->searchLineEdit->isVisible());
     }},
    {"PrintButtonShowsThePreview", Start::Conversation, Program::Own,
     [](EveryControl& t) {
         // The preview runs its own loop: it is seen and closed from inside it.
         bool previewed = false;
         // Ticks inside the preview's loop while the click that opened it has not returned. It
         // lives on the stack, so it ends with the row.
         QTimer watch;
         watch.setInterval(10);
         QObject::connect(&watch, &QTimer::timeout, [&] {
             if (ExtPrintPreviewDialog* preview = shown<ExtPrintPreviewDialog>()) {
                 previewed = true;
                 // Ends the preview's loop without printing, and the click then returns.
                 preview->reject();
             }
         });
         watch.start();
         t.click(t.chat()->form()->printButton);
         EXPECT_TRUE(processEventsUntil([&] { return previewed; }, 10000));
     }},
    {"CloseButtonShowsTheIntroPage", Start::Conversation, Program::Shared,
     [](EveryControl& t) {
         t.click(t.chat()->form()->chatCloseButton);
         // With the pane already hidden, the close that the shared suite does after each such row
         // has nothing left to do.
         EXPECT_EQ(t.chat()->currentConversation().id, 0);
         EXPECT_FALSE(t.chat()->isVisible());
     }},
    {"ConversationMenuDetailsShowTheStatusLog", Start::Conversation, Program::Own,
     [](EveryControl& t) {
         const std::shared_ptr<bool> picked =
             kivo::test::pickFromMenuWhenShown(QStringLiteral("View conversation details"));
         QTest::mouseClick(t.chat()->form()->editParticipantsButton, Qt::LeftButton);
         EXPECT_TRUE(processEventsUntil([&] { return *picked; }, 10000));
         MessageStatusLogPopup* log = nullptr;
         // The log opens after the menu's entry was picked, so it is awaited by itself.
         EXPECT_TRUE(processEventsUntil([&] { return (log = shown<MessageStatusLogPopup>()) != nullptr; }, 5000));
         if (log)
             log->close();
     }},
    {"QuickMessageDeleteAsksThenDeletes", Start::Conversation, Program::Own,
     [](EveryControl& t) {
         t.click(t.chat()->form()->quickMessageButton);
         QuickMessagePopup* popup = nullptr;
         ASSERT_TRUE(processEventsUntil([&] { return (popup = shown<QuickMessagePopup>()) != nullptr; }, 5000));
         auto* text = t.in<QLineEdit>(popup, "lineEdit");
         text->setFocus();
         QTest::keyClicks(text, QStringLiteral("Back in five"));
         t.click(t.in(popup, "addButton"));
         QTableView* table = popup->tableView();
         // Gives the row that holds the text, or -1. It is asked afresh each time, since adding
         // and deleting move the rows, and it serves both waits: 0 or more once added, below 0
         // once deleted.
         const auto rowOf = [&](const QString& message) {
             for (int row = 0; row < table->model()->rowCount(); ++row)
                 if (table->model()->index(row, 0).data().toString() == message)
                     return row;
             return -1;
         };
         ASSERT_TRUE(processEventsUntil([&] { return rowOf(QStringLiteral("Back in five")) >= 0; }, 10000));
         t.answerWhenAsked(QStringLiteral("Delete message?"), true);
         // The delete control is the table's third column; the text stands in the first.
         const QModelIndex cell = table->model()->index(rowOf(QStringLiteral("Back in five")), 2);
         QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, table->visualRect(cell).center());
         // The question was asked and answered within the click, so its count is there without a
         // wait.
         EXPECT_EQ(t.asked.size(), 1);
         EXPECT_TRUE(processEventsUntil([&] { return rowOf(QStringLiteral("Back in five")) < 0; }, 10000));
     }},
    {"SearchNextAndPreviousFindTheText", Start::Conversation, Program::Shared,
     [](EveryControl& t) {
         const Ui_ChatWidget* form = t.chat()->form();
         t.click(form->searchButton);
         QTest::keyClicks(form->searchLineEdit, QStringLiteral("needs"));
         t.click(form->searchNextButton);
         // A match is selected on the page, which is how the row reads the result. Both words come
         // from the message that opened the conversation.
         EXPECT_EQ(form->webView2->selectedText(), QStringLiteral("needs"));
         form->searchLineEdit->clear();
         QTest::keyClicks(form->searchLineEdit, QStringLiteral("Bed"));
         // The other direction, with another word, so the selection of the first search cannot
         // pass for the result of this one.
         t.click(form->searchPrevButton);
         EXPECT_EQ(form->webView2->selectedText(), QStringLiteral("Bed"));
         // A text the page does not hold selects nothing.
         form->searchLineEdit->clear();
         QTest::keyClicks(form->searchLineEdit, QStringLiteral("zzz-absent"));
         t.click(form->searchNextButton);
         EXPECT_TRUE(form->webView2->selectedText().isEmpty());
         // The text is taken out before the bar is closed, so a later sharing row starts its
         // search with an empty field.
         form->searchLineEdit->clear();
         t.click(form->searchCloseButton);
         EXPECT_FALSE(form->searchLineEdit->isVisible());
     }},
    {"FontSizeButtonsResizeThePageAndAreKept", Start::Conversation, Program::Own,
     [](EveryControl& t) {
         const Ui_ChatWidget* form = t.chat()->form();
         // Each button with the number its size is stored under: large is 2, medium 1, small 0.
         // The same number gives the class set on the page's body.
         const std::pair<QPushButton*, int> buttons[] = {
             {form->fontLargeButton, 2}, {form->fontMediumButton, 1}, {form->fontSmallButton, 0}};
         for (const auto& [button, index] : buttons) {
             t.click(button);
             EXPECT_TRUE(t.onPage(QStringLiteral("document.body.classList.contains('%1')")
                                      .arg(ChatWidget::fontSizeIndexToCssClass(index)))
                             .toBool())
                 << index;
             // Read from the settings right after the click, so the choice is stored at once and
             // not at the end of the program.
             EXPECT_EQ(QSettings().value(QStringLiteral("ChatWidget/fontSizeIndex")).toInt(), index);
         }
     }},
    {"ConversationMenuNewConversationStartsAnEmptyOne", Start::Conversation, Program::Own,
     [](EveryControl& t) {
         const std::shared_ptr<bool> picked = kivo::test::pickFromMenuWhenShown(QStringLiteral("New conversation"));
         QTest::mouseClick(t.chat()->form()->editParticipantsButton, Qt::LeftButton);
         EXPECT_TRUE(processEventsUntil([&] { return *picked; }, 10000));
         // 0 again, which tells the new conversation from the one with Bob that was open before.
         EXPECT_TRUE(processEventsUntil([&] { return t.chat()->currentConversation().id == 0; }, 10000));
         EXPECT_TRUE(t.chat()->form()->doneParticipantsEditButton->isVisible());
     }},
    {"ConversationMenuMuteMutesAtTheService", Start::Conversation, Program::Own,
     [](EveryControl& t) {
         const QString operation = QStringLiteral("modify_conversations_status");
         const int before = t.service.requestCount(operation);
         const std::shared_ptr<bool> picked = kivo::test::pickFromMenuWhenShown(QStringLiteral("Mute Conversation"));
         QTest::mouseClick(t.chat()->form()->editParticipantsButton, Qt::LeftButton);
         EXPECT_TRUE(processEventsUntil([&] { return *picked; }, 10000));
         ASSERT_TRUE(processEventsUntil([&] { return t.service.requestCount(operation) > before; }, 10000));
         // Reads the first conversation of the request that the menu's entry caused. The row does
         // not stop at the request: the menu has to offer the way back as well.
         const QVariantMap change = t.service.requests(operation)
                                        .value(before)
                                        .data.value(QStringLiteral("conversations"))
                                        .toList()
                                        .value(0)
                                        .toMap();
         EXPECT_TRUE(change.value(QStringLiteral("muted")).toBool());
         bool offered = false;
         // The actions are read from the pane without opening the menu again.
         for (QAction* action : t.chat()->conversationActions())
             offered = offered || action->text() == QLatin1String("Unmute Conversation");
         EXPECT_TRUE(offered);
     }},
    {"TheSenderSeesTheAcknowledgement", Start::Conversation, Program::Own,
     [](EveryControl& t) {
         t.bobSession = t.startSession(t.bob);
         ASSERT_TRUE(t.bobSession);
         const Ui_ChatWidget* form = t.chat()->form();
         // Ticked before the text is sent, as the request for an acknowledgement goes out with the
         // message.
         t.click(form->requireAcknowledgementcheckBox);
         form->textEdit->setFocus();
         QTest::keyClicks(form->textEdit, QStringLiteral("Please confirm the dose"));
         t.click(form->sendButton);
         // Reads the acknowledgement line of the last message on the page, or an empty text while
         // there is none, so it can be polled from the start.
         const QString ackText = QStringLiteral(
             "(function() { var t = document.querySelectorAll('#messages .ack-text');"
             " return t.length ? t[t.length - 1].textContent : ''; })()");
         // Compared as a whole text: "Not Acknowledged" contains "Acknowledged", so a search for
         // the word would take the first state for the second.
         EXPECT_TRUE(processEventsUntil(
             [&] { return t.onPage(ackText).toString() == QLatin1String("Not Acknowledged"); }, 10000));
         const QJsonObject got = t.bobSession->waitFor(QStringLiteral("message-received"),
                                                       EveryControl::withText(QStringLiteral("Please confirm the dose")));
         ASSERT_FALSE(got.isEmpty());
         // Bob's program is told which message to acknowledge by the identifier it received.
         t.bobSession->command(QStringLiteral("ack ") + got.value(QStringLiteral("uuid")).toString());
         EXPECT_TRUE(processEventsUntil(
             [&] { return t.onPage(ackText).toString() == QLatin1String("Acknowledged"); }, 20000))
             << t.onPage(ackText).toString().toStdString();
     }},
    {"AddingAParticipantMakesAGroupChatAndRetitlesItsRow", Start::Conversation, Program::Own,
     [](EveryControl& t) {
         t.click(t.in(t.roster(), "recentButton"));
         ASSERT_TRUE(processEventsUntil([&] { return t.roster()->itemForConversation(t.conversationId); }, 10000));
         const std::shared_ptr<bool> picked = kivo::test::pickFromMenuWhenShown(QStringLiteral("Edit participants"));
         QTest::mouseClick(t.chat()->form()->editParticipantsButton, Qt::LeftButton);
         ASSERT_TRUE(processEventsUntil([&] { return *picked; }, 10000));
         // Carol, as the recipient field's completion adds her.
         const KivoUser carol =
             KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("u3"), QSqlDatabase::database());
         ASSERT_FALSE(carol.kivoId.isEmpty());
         t.chat()->form()->participantsEdit->addContact(KivoContact(carol));
         // The third answer, armed before "Done" raises the question. The conversation keeps its
         // number with it, which is why the wait below can look for Carol under the same one.
         t.answerWhenAsked(QStringLiteral("modify the existing conversation"), EveryControl::Answer::Extra);
         t.click(t.chat()->form()->doneParticipantsEditButton);
         EXPECT_EQ(t.asked.size(), 1);
         EXPECT_TRUE(processEventsUntil(
             [&] {
                 // Looked up on every turn, as the list may replace its items when it is filled
                 // again.
                 QListWidgetItem* row = t.roster()->itemForConversation(t.conversationId);
                 return row && row->data(ParticipantIdsRole).toStringList().contains(QStringLiteral("u3"));
             },
             20000));
     }},
    {"TypingPartOfANameInTheParticipantsOffersThePersonAndReturnAddsHer", Start::Conversation, Program::Own,
     [](EveryControl& t) {
         const std::shared_ptr<bool> picked = kivo::test::pickFromMenuWhenShown(QStringLiteral("Edit participants"));
         QTest::mouseClick(t.chat()->form()->editParticipantsButton, Qt::LeftButton);
         ASSERT_TRUE(processEventsUntil([&] { return *picked; }, 10000));
         ContactTextEdit* field = t.chat()->form()->participantsEdit;
         ContactLineEdit* line = field->lineEdit();
         ASSERT_TRUE(processEventsUntil([&] { return line->isVisible(); }, 10000));
         // Cardiology, the group, starts with the same three letters, yet one candidate is
         // expected: Carol, who is u3.
         ASSERT_TRUE(kivo::test::typeIntoRecipientLine(line, QStringLiteral("car")));
         QAbstractItemView* offers = field->completer()->popup();
         ASSERT_TRUE(processEventsUntil([&] { return offers->isVisible(); }, 10000));
         QStringList offered;
         for (const KivoUser& user : line->candidates())
             offered << user.kivoId;
         EXPECT_EQ(offered, QStringList{QStringLiteral("u3")});
         // The key goes to the widget that would receive it while the list of offers is open,
         // which need not be the line itself.
         QTest::keyClick(kivo::test::recipientKeyTarget(line), Qt::Key_Return);
         // Checked by her identifier among the participants, not by the text in the field.
         EXPECT_TRUE(processEventsUntil([&] { return field->kivoIds().contains(QStringLiteral("u3")); }, 10000));
         EXPECT_FALSE(offers->isVisible());
         EXPECT_TRUE(processEventsUntil([&] { return line->text().isEmpty(); }, 10000));
     }},
    // --- the new-message popup and the tray ---
    {"PopupRowOpensTheConversationInTheWindowBroughtBack", Start::SignedIn, Program::Own,
     [](EveryControl& t) {
         // The window is hidden first, so the popup is the only way to the message and the row can
         // see the window come back.
         t.mainWindow()->hide();
         QSystemTrayIcon* tray = t.application->trayIcon();
         ASSERT_TRUE(tray);
         // Taken before the message comes, as a measure: the icon has to look different
         // afterwards, whatever exactly is drawn on it.
         const QImage without = tray->icon().pixmap(32, 32).toImage();
         t.bobSession = t.startSession(t.bob);
         ASSERT_TRUE(t.bobSession);
         EveryControl::send(*t.bobSession, t.alice.kivoId, QStringLiteral("Call me back"));
         QListWidgetItem* row = nullptr;
         ASSERT_TRUE(processEventsUntil(
             [&] {
                 // The row is taken anew on every turn and used right after the wait, since the
                 // popup may rebuild its list.
                 const QList<QListWidgetItem*> rows = kivo::test::shownPopupRows();
                 row = rows.isEmpty() ? nullptr : rows.first();
                 return row != nullptr;
             },
             20000));
         // The unread count is drawn over the tray icon.
         EXPECT_TRUE(processEventsUntil([&] { return tray->icon().pixmap(32, 32).toImage() != without; }, 10000));
         QListWidget* list = row->listWidget();
         QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(row).center());
         EXPECT_TRUE(processEventsUntil(
             [&] {
                 // Both have to hold: the window is back, and the page shows the very message the
                 // popup announced.
                 return t.mainWindow()->isVisible() &&
                        kivo::test::pageTexts(t.chat()->form()->webView2).contains(QStringLiteral("Call me back"));
             },
             10000));
     }},
    {"TrayActivationBringsTheWindowBack", Start::SignedIn, Program::Shared,
     [](EveryControl& t) {
         t.mainWindow()->hide();
         QSystemTrayIcon* tray = t.application->trayIcon();
         ASSERT_TRUE(tray);
         // The tray belongs to the desktop, which the row cannot click, so the icon's signal is
         // raised in its place.
         emit tray->activated(QSystemTrayIcon::Trigger);
         EXPECT_TRUE(processEventsUntil([&] { return t.mainWindow()->isVisible(); }, 5000));
     }},
    {"TrayQuitEndsTheProgram", Start::SignedIn, Program::Own,
     [](EveryControl& t) {
         QAction* quit = kivo::test::trayQuitAction(t.application->trayIcon());
         ASSERT_TRUE(quit);
         // Like the menu's Quit: the action ends the loop, so it is triggered from inside one.
         EXPECT_EQ(t.runUntilQuit([quit] { quit->trigger(); }), 0);
         EXPECT_EQ(t.application->loginState(), KivoApplication::LoggedOut);
     }},
};

// One program for each row. The fixture's own set-up has brought the login window up by the time
// this begins, and the steps below take it to where the row starts. A step that fails ends the
// test before the row runs, so the failure points at the step.
TEST_P(EveryControl, DoesWhatItsRowSays)
{
    const Row& row = GetParam();
    if (row.start != Start::LoginWindow) {
        ASSERT_NO_FATAL_FAILURE(signIn());
    }
    if (row.start == Start::IdleLocked) {
        ASSERT_NO_FATAL_FAILURE(lock());
    }
    if (row.start == Start::Conversation) {
        ASSERT_NO_FATAL_FAILURE(openConversationWithBob());
    }
    row.run(*this);
}

// The program the sharing rows run in, Alice signed in: made by the first of
// them that runs, ended with the suite. A process makes one application
// object in its life (Qt Quick's software renderer does not survive a
// second), so a row that leaves a mess fails the next one; nothing is made
// again.
class SharedProgram final : public EveryControl
{
public:
    // Does by hand what the test library does for an ordinary fixture, because this object is not
    // a test that the library runs. Failures are counted against the row that is running, which is
    // the first sharing one.
    void make()
    {
        SetUp();
        // A failed ASSERT in SetUp() leaves only SetUp(), so the failure has to be asked for
        // before the sign-in is tried.
        if (HasFatalFailure())
            return;
        signIn();
    }
    // Opens the protected TearDown() to the suite, which decides when the program ends.
    void end() { TearDown(); }

private:
    // Demanded by the test library's base class, without which no object could be made. It does
    // nothing, since the rows are run from the suite below.
    void TestBody() override {}
};

// The library makes a new object of this class for every row, so the program is held by the class
// and not by the object. The first sharing row that is run makes it; when a filter picks none, no
// program is started.
class EveryControlInOneProgram : public ::testing::TestWithParam<Row>
{
protected:
    // At the top of the event loop, after the suite's last row.
    static void TearDownTestSuite()
    {
        // Also reached when make() failed half way, as the pointer is set before it is called.
        // When no row got so far, there is nothing to end.
        if (program)
            program->end();
        // Destroyed here and not with the other static objects at the end of the process, when
        // Qt's own may already be gone.
        program.reset();
    }

    // Once set it stays until the suite ends. After a sign-in that failed, the later rows
    // therefore find a program that does not pass expectAsFound(), and no second one is made.
    static inline std::unique_ptr<SharedProgram> program;
};

// Checks the state before the row and not after it, so what one row leaves behind is reported by
// the next one. When a row fails here, look at the one that ran before it as well.
TEST_P(EveryControlInOneProgram, DoesWhatItsRowSays)
{
    const Row& row = GetParam();
    // Keeps a row that changes the program for good from being given to this suite by mistake.
    ASSERT_EQ(row.program, Program::Shared);
    if (!program) {
        program = std::make_unique<SharedProgram>();
        ASSERT_NO_FATAL_FAILURE(program->make());
    }
    ASSERT_NO_FATAL_FAILURE(program->expectAsFound());
    // Rows count the questions from 0, and here the list would still hold those of earlier rows.
    program->asked.clear();
    if (row.start == Start::Conversation) {
        ASSERT_NO_FATAL_FAILURE(program->openConversationWithBob());
    }
    // A failed ASSERT inside the row comes back to this point, so the conversation is closed all
    // the same and the next row has its chance.
    row.run(*program);
    // What the start opened, the end closes.
    if (row.start == Start::Conversation)
        program->closeConversation();
}

// Keeps the order of the table. The two calls below divide the rows between them: each row has one
// of the two values, so it runs in one suite and not in the other.
std::vector<Row> rowsOf(Program program)
{
    std::vector<Row> of;
    for (const Row& row : rows)
        if (row.program == program)
            of.push_back(row);
    return of;
}

// Without this the library would number the rows, and a new row in the middle of the table would
// rename those after it.
std::string rowName(const ::testing::TestParamInfo<Row>& info)
{
    return info.param.name;
}

// The parts join to names such as
// EveryControlOfTheProgram/EveryControl.DoesWhatItsRowSays/LoginButtonSignsIn, which is what a
// filter has to match.
INSTANTIATE_TEST_SUITE_P(EveryControlOfTheProgram, EveryControl, ::testing::ValuesIn(rowsOf(Program::Own)), rowName);
// The same prefix with another suite's name, so moving a row from Own to Shared changes the middle
// part of its full name.
INSTANTIATE_TEST_SUITE_P(EveryControlOfTheProgram, EveryControlInOneProgram,
                         ::testing::ValuesIn(rowsOf(Program::Shared)), rowName);

} // namespace

#include "EveryControlTest.moc"
