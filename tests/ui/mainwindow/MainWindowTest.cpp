/*
 * Runs the real main window, mostly without a client or engine, and checks how it closes, warns,
 * badges, lays out its roster column and passes signals between its panes. Closing is tested by
 * sending a window-system close event while a timer-driven helper answers the question that may
 * come up, then comparing the quit signal, the window's visibility and the stored setting. The
 * fixture keeps the settings and notifications alive around the window, and a tray flag that the
 * window reads through a callback. Tests that need a first show or an engine replace the fixture's
 * window.
 */
#include "ui/mainwindow/MainWindow.h"
#include "ui/MessageStatusLogPopup.h"
#include "ui/mainwindow/chat/MessageStatusLogView.h"

#include "TempHome.h"
#include "core/connect/RiruDodevar.h"
#include "ui/mainwindow/chat/ChatWidget.h"
#include "ui/mainwindow/roster/RosterWidget.h"
#include "util/Settings.h"
#include "widget/NotificationsManager.h"
#include "widget/PopupSheet.h"
#include "widget/Toast.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <qpa/qwindowsysteminterface.h>

#include <memory>

namespace kivo::test {
namespace {

// Answers the close question once it is up: ticks "Remember my choice" when
// asked and clicks the named button; gives up after a bound.
class CloseQuestionAnswer
{
public:
    // Has to exist before the close is sent, because that call does not return until the question
    // is answered. The timer keeps firing inside the dialog's own event loop and looks for the box
    // there.
    CloseQuestionAnswer(const QString& button, bool remember)
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this, button, remember] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box && box->objectName() == QLatin1String("closeQuestion")) {
                m_asked = true;
                m_text = box->text();
                // The box is ticked before the click, since the click ends the question and the
                // choice is read with it.
                box->checkBox()->setChecked(remember);
                for (QAbstractButton* b : box->buttons()) {
                    if (b->text() == button)
                        b->click();
                }
                // At most one question is answered per object; a later one needs a new object.
                m_timer.stop();
            } else if (++m_ticks > 1000) {
                // Polling every 10 ms, the helper stops on tick 1001, after roughly ten seconds,
                // and asked() then stays false.
                m_timer.stop();
            }
        });
        m_timer.start();
    }
    bool asked() const { return m_asked; }
    QString text() const { return m_text; }

private:
    // Owned by value, so the timer and the lambda that captures this end together with the helper.
    QTimer m_timer;
    bool m_asked = false;
    QString m_text;
    int m_ticks = 0;
};

class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Many tests hide or close the only window, which would otherwise make Qt quit the
        // application in the middle of the run. TearDown() restores the default.
        QApplication::setQuitOnLastWindowClosed(false);
        makeWindow();
    }
    void TearDown() override
    {
        window.reset();
        QApplication::setQuitOnLastWindowClosed(true);
    }

    // Also used inside tests to start over with a new window. The new one is constructed before
    // the assignment destroys the old one, so spies on the old window must not be used afterwards.
    void makeWindow()
    {
        window = std::make_unique<MainWindow>(nullptr, nullptr);
        // Reads the flag at the moment of the call, so a test may change trayAvailable after the
        // window is made.
        window->setTrayAvailableCheck([this] { return trayAvailable; });
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // A close that comes from the window system, as the user's does.
    void userClose()
    {
        // Synchronous delivery means the close, including any question, is fully handled when this
        // returns, so callers can check the outcome on the next line.
        QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(window->windowHandle());
    }

    // Members are destroyed in reverse order, so the window, declared last, never outlives the
    // settings and notifications above it.
    TempHome home;
    Settings settings;
    NotificationsManager notifications;
    bool trayAvailable = true;
    std::unique_ptr<MainWindow> window;
};

// One row of the close table: the setting before, the answer given, and the signal, visibility and
// setting expected after. In the stored values 0 asks, 1 keeps running and 2 quits.
struct CloseCase
{
    const char* what;
    int storedAction; // -1: none stored
    const char* answer; // nullptr: no question expected
    bool remember;
    bool quits;
    bool staysVisible;
    int storedAfter; // -1: none stored
};

TEST_F(MainWindowTest, TheUsersCloseFollowsTheStoredActionOrTheAnswer)
{
    // In the row "ask, keep and remember", 0 is stored, the box is ticked and the keep button
    // clicked; the window hides, no quit is signalled and 1 is stored. Cancel with the box ticked
    // still stores nothing.
    const CloseCase cases[] = {
        {"keep running: hidden, nothing asked", 1, nullptr, false, false, false, 1},
        {"quit: ends, nothing asked", 2, nullptr, false, true, false, 2},
        {"ask, Cancel: stays, nothing changes", -1, "Cancel", true, false, true, -1},
        {"ask, keep without remembering", 0, "Keep it running in the background", false, false, false, 0},
        {"ask, keep and remember", 0, "Keep it running in the background", true, false, false, 1},
        {"ask, quit and remember", 0, "Quit the app", true, true, false, 2},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The setting outlives the window, so the value left by the previous row is removed;
        // otherwise a row with -1 would not start without one.
        QSettings().remove(QStringLiteral("Settings/actionOnClose"));
        if (c.storedAction >= 0)
            EXPECT_TRUE(settings.setActionOnClose(Settings::ActionOnCloseValue(c.storedAction),
                                                  QStringLiteral("user")));
        makeWindow();
        QSignalSpy quit(window.get(), &MainWindow::quitClicked);
        CloseQuestionAnswer answer(c.answer ? QString::fromLatin1(c.answer) : QString(), c.remember);
        userClose();
        EXPECT_EQ(answer.asked(), c.answer != nullptr);
        EXPECT_EQ(quit.count(), c.quits ? 1 : 0);
        EXPECT_EQ(window->isVisible(), c.staysVisible);
        // The returned value alone cannot tell a stored action from a missing one, so found
        // decides whether -1 is compared.
        bool found = false;
        const Settings::ActionOnCloseValue stored = Settings::actionOnClose(&found);
        EXPECT_EQ(found ? int(stored) : -1, c.storedAfter);
    }
}

TEST_F(MainWindowTest, AfterRememberingKeepTheNextCloseHidesWithoutAsking)
{
    {
        // The inner scope ends this helper and its timer before the second one starts.
        CloseQuestionAnswer answer(QStringLiteral("Keep it running in the background"), true);
        userClose();
        EXPECT_TRUE(answer.asked());
        EXPECT_TRUE(answer.text().startsWith(QStringLiteral("The application will continue to run in the background.")));
    }
    window->show();
    // Answers Cancel on purpose: if the question did come up, the window would stay visible and
    // the last check would fail as well.
    CloseQuestionAnswer second(QStringLiteral("Cancel"), false);
    userClose();
    EXPECT_FALSE(second.asked());
    EXPECT_FALSE(window->isVisible());
}

// The question says where the program stays, in this desktop's words.
TEST_F(MainWindowTest, TheCloseQuestionSaysWhereTheProgramWaits)
{
    const std::pair<bool, const char*> cases[] = {{true, "by clicking its icon in the system tray."},
                                                  {false, "by clicking its minimized window in the window list."}};
    for (const auto& [tray, where] : cases) {
        SCOPED_TRACE(where);
        trayAvailable = tray;
        // Without a stored action the close has to ask. Cancel then leaves nothing stored for the
        // second round.
        QSettings().remove(QStringLiteral("Settings/actionOnClose"));
        makeWindow();
        CloseQuestionAnswer answer(QStringLiteral("Cancel"), false);
        userClose();
        ASSERT_TRUE(answer.asked());
        EXPECT_TRUE(answer.text().endsWith(QLatin1String(where))) << answer.text().toStdString();
        EXPECT_FALSE(answer.text().contains(QLatin1String("taskbar"), Qt::CaseInsensitive));
    }
}

TEST_F(MainWindowTest, WithoutATrayKeepingItRunningMinimisesInstead)
{
    trayAvailable = false;
    EXPECT_TRUE(settings.setActionOnClose(Settings::KeepRunningInBackground, QStringLiteral("user")));
    QSignalSpy quit(window.get(), &MainWindow::quitClicked);
    userClose();
    // Qt reports a minimised window as visible, so this check rules out hiding and the next one
    // tells minimised from untouched.
    EXPECT_TRUE(window->isVisible()) << "a hidden window could not be brought back";
    EXPECT_TRUE(window->isMinimized());
    EXPECT_EQ(quit.count(), 0);
}

TEST_F(MainWindowTest, QuitOnCloseNeverAsksAndTheProgramsCloseOnlyHides)
{
    EXPECT_TRUE(settings.setActionOnClose(Settings::AskUser, QStringLiteral("user")));
    // This flag outranks the stored AskUser: the close signals quit without a question.
    window->m_hideOnClose = false;
    QSignalSpy quit(window.get(), &MainWindow::quitClicked);
    CloseQuestionAnswer answer(QStringLiteral("Cancel"), false);
    userClose();
    EXPECT_FALSE(answer.asked());
    EXPECT_EQ(quit.count(), 1);

    makeWindow();
    window->resize(900, 700);
    QSignalSpy quitAgain(window.get(), &MainWindow::quitClicked);
    // Calls the close() that MainWindow declares itself, which hides the window and saves its
    // geometry without signalling quit.
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(quitAgain.count(), 0);
    EXPECT_EQ(QSettings().value(QStringLiteral("Widgets/MainWindow/geometry")).toRect().size(), QSize(900, 700));

    // A close by the program (not the user's) ends the session.
    window->show();
    // QWidget::close() is not virtual, so the cast bypasses MainWindow's own close() and sends an
    // ordinary close event. That event does not come from the window system, and the window
    // answers it with quit and no question.
    static_cast<QWidget*>(window.get())->close();
    EXPECT_EQ(quitAgain.count(), 1);
}

TEST_F(MainWindowTest, TheUrgentBadgeIsDrawnOnlyWhenTheCountChanges)
{
    auto* button = window->findChild<QPushButton*>(QStringLiteral("urgentButton"));
    ASSERT_NE(button, nullptr);
    // An icon's cache key changes when its content is replaced, so equal keys before and after a
    // call show that nothing was drawn.
    const qint64 plain = button->icon().cacheKey();
    window->setUrgentBadge(3);
    const qint64 three = button->icon().cacheKey();
    EXPECT_NE(three, plain);
    EXPECT_EQ(button->icon().availableSizes().value(0), QSize(20, 20));
    window->setUrgentBadge(3);
    EXPECT_EQ(button->icon().cacheKey(), three) << "an equal count draws nothing";
    window->setUrgentBadge(125);
    EXPECT_EQ(button->icon().availableSizes().value(0), QSize(20, 20)) << "three digits in the same square";
    window->setUrgentBadge(0);
    const qint64 restored = button->icon().cacheKey();
    EXPECT_EQ(window->urgentBadge(), 0);
    // A negative count is treated like zero, and as the badge is already off, the icon is not set
    // again.
    window->setUrgentBadge(-1);
    EXPECT_EQ(button->icon().cacheKey(), restored) << "the plain icon is set once";
}

TEST_F(MainWindowTest, LostConnectivityRaisesOneWarningWhileShownAndItsReturnClosesIt)
{
    // Counts only the sheets on screen, whereas the findChildren() check below counts hidden ones
    // too and so would notice a second warning that was made but not yet shown.
    auto warnings = [this] {
        int visible = 0;
        for (PopupSheet* sheet : window->findChildren<PopupSheet*>())
            visible += sheet->isVisible() ? 1 : 0;
        return visible;
    };
    window->onInternetConnectivityChanged(false);
    QTRY_COMPARE_WITH_TIMEOUT(warnings(), 1, 5000);
    window->onInternetConnectivityChanged(false);
    EXPECT_EQ(window->findChildren<PopupSheet*>().size(), 1) << "one warning per outage";
    window->onInternetConnectivityChanged(true);
    QTRY_COMPARE_WITH_TIMEOUT(warnings(), 0, 5000);
    // Connectivity returning closes the warning but leaves this indicator up; it goes only with
    // the separate call below.
    auto* offline = window->findChild<QPushButton*>(QStringLiteral("offlineIndicatorButton"));
    EXPECT_TRUE(offline->isVisible()) << "until SIP registers again";
    window->setOfflineIndicatorInvisible(true);
    EXPECT_FALSE(offline->isVisible());

    window->hide();
    window->onInternetConnectivityChanged(false);
    // Gives a queued warning the chance to appear before its absence is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(warnings(), 0) << "nothing while the window is in the tray";
}

TEST_F(MainWindowTest, TheRosterColumnGetsItsWidthOnTheFirstShowOnly)
{
    // The fixture has already shown its window, so a new one is needed to observe a first show at
    // a known size.
    window.reset();
    window = std::make_unique<MainWindow>(nullptr, nullptr);
    window->resize(1000, 700);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto* splitter = window->findChild<QSplitter*>(QStringLiteral("mainWindowSplitter"));
    // 255 pixels, or as narrow as the roster can be when that is wider.
    const int narrowest = splitter->widget(0)->minimumSizeHint().width();
    // With a narrowest width of 300 the column gets 300; with 200 it gets rosterColumnWidth.
    EXPECT_EQ(splitter->sizes().value(0), qMax(int(MainWindow::rosterColumnWidth), narrowest));
    const int chosen = narrowest + 60;
    // The two sizes and the handle add up to the full width, so the splitter has no surplus to
    // spread and keeps the chosen value exactly.
    splitter->setSizes({chosen, splitter->width() - splitter->handleWidth() - chosen});
    window->hide();
    window->show();
    EXPECT_EQ(splitter->sizes().value(0), chosen);
    EXPECT_EQ(MainWindow::findMainWindow(), window.get());
}

TEST_F(MainWindowTest, MinimisingLeavesTheForegroundAndRestoringComesBack)
{
    QSignalSpy changed(window.get(), &MainWindow::isForegroundWindowChanged);
    window->showMinimized();
    window->showNormal();
    // The number of changes up to here is left open; only the single step from this base is then
    // checked exactly.
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 1, 5000);
    const int afterRestore = changed.count();
    window->showMinimized();
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), afterRestore + 1, 5000);
}

TEST_F(MainWindowTest, TheProfileMenusLogoutArrivesAfterTheCurrentEvent)
{
    QWidget* profile = window->findChild<QWidget*>(QStringLiteral("profileButton"));
    ASSERT_NE(profile, nullptr);
    QSignalSpy logout(window.get(), &MainWindow::logoutClicked);
    QSignalSpy quit(window.get(), &MainWindow::quitClicked);
    QSignalSpy lock(window.get(), &MainWindow::lockClicked);
    // Emits the signal by name, because the button is known here only as a QWidget.
    QMetaObject::invokeMethod(profile, "logOutClicked");
    EXPECT_EQ(logout.count(), 0) << "queued";
    EXPECT_TRUE(logout.wait(5000));
    QMetaObject::invokeMethod(profile, "quitClicked");
    QMetaObject::invokeMethod(profile, "lockClicked");
    // Unlike logout, quit and lock are passed on directly and have arrived before the event loop
    // runs again.
    EXPECT_EQ(quit.count(), 1);
    EXPECT_EQ(lock.count(), 1);
}

TEST_F(MainWindowTest, AnUnknownInvitationOpensNothing)
{
    QMetaObject::invokeMethod(window.get(), "onContactClicked", Q_ARG(QString, QStringLiteral("inv#unknown")),
        Q_ARG(bool, false));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(MainWindowTest, TheRostersSearchHighlightReachesTheChatPane)
{
    auto* roster = window->findChild<RosterWidget*>();
    auto* chat = window->findChild<ChatWidget*>();
    ASSERT_NE(roster, nullptr);
    ASSERT_NE(chat, nullptr);
    emit roster->chatHighlightChanged(QStringLiteral("needle"), {QStringLiteral("uuid-1")});
    EXPECT_EQ(chat->highlightPattern(), QStringLiteral("needle"));
    // An empty pattern must replace the old one rather than be ignored.
    emit roster->chatHighlightChanged(QString(), {});
    EXPECT_TRUE(chat->highlightPattern().isEmpty()) << "a cancelled search leaves no marks";
}

// The chat pane's details open in the main window's status-log popup, one
// window made on first use.
TEST_F(MainWindowTest, TheChatPanesDetailsOpenInTheStatusLogPopup)
{
    auto* chat = window->findChild<ChatWidget*>();
    ASSERT_TRUE(chat);
    // The view does not exist until the details are first asked for.
    EXPECT_FALSE(chat->messageStatusLogView());
    chat->viewConversationDetailsAction()->trigger();
    ASSERT_TRUE(chat->messageStatusLogView());
    auto* popup = dynamic_cast<MessageStatusLogPopup*>(chat->messageStatusLogView()->widget());
    ASSERT_TRUE(popup);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->windowTitle(), QStringLiteral("Conversation Details"));
    // Asserted before the item is read, since item() returns null outside the table.
    ASSERT_EQ(popup->table()->rowCount(), 9);
    EXPECT_EQ(popup->table()->item(0, 0)->text(), QStringLiteral("Database ID"));
    chat->viewConversationDetailsAction()->trigger();
    // The same pointer after a second trigger shows that the popup is reused.
    EXPECT_EQ(chat->messageStatusLogView()->widget(), popup);
}

// A message the user deleted here that the user's other devices never heard
// of (the engine gave its deleted status up) is told in the main window's
// banner: the message itself is no longer shown anywhere here.
TEST_F(MainWindowTest, ADeletionThatDidNotReachTheOtherDevicesIsTold)
{
    // The fixture's window was made without an engine, so it gives way to one connected to the
    // local engine.
    window.reset();
    core::connect::RiruDodevar engine(nullptr, nullptr, nullptr);
    window = std::make_unique<MainWindow>(nullptr, &engine);
    window->show();
    ASSERT_TRUE(Toast::instance());
    emit engine.chatMessageDeletionNotDelivered(QStringLiteral("m-1"), 1);
    EXPECT_EQ(Toast::instance()->text(),
              QStringLiteral("A message you deleted could not be deleted on your other devices"));
    // The engine is local and ends with this test, before TearDown(), so the window that points to
    // it has to go first.
    window.reset();
}

} // namespace
} // namespace kivo::test
