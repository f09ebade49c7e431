/*
 * Drives the login window through its sheets and checks what they show, what their buttons start
 * and what remains afterwards. A test sets up a script with one step for each sheet it expects,
 * then makes the harness or the dialog open them. The script has to exist before that call,
 * because the call does not come back until the sheets are closed; afterwards the script tells
 * what was seen. Dialog and harness read the same fake clock, so a lock-out of minutes passes
 * without waiting for it.
 */
#include "LoginApplicationHarness.h"
#include "SheetScript.h"
#include "WidgetTesting.h"

#include "ui/LoginDialog.h"
#include "widget/PopupSheet.h"
#include "widget/RichText.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

namespace kivo::test {

// GoogleTest looks for this function in the namespace of the type, so it stands outside the
// unnamed one; a failed comparison then prints the sheet's texts and not its raw bytes.
void PrintTo(const SeenSheet& sheet, std::ostream* os)
{
    *os << "{title '" << sheet.title.toStdString() << "', info '" << sheet.info.toStdString() << "', icon '"
        << sheet.icon.toStdString() << "', primary '" << sheet.primary.toStdString() << "', secondary '"
        << sheet.secondary.toStdString() << "', extra '" << sheet.extra.toStdString() << "'}";
}

// EXPECT_EQ on sheets relies on this comparison. An unwanted button counts as a difference too,
// since an absent button is expected as an empty text.
bool operator==(const SeenSheet& a, const SeenSheet& b)
{
    return a.title == b.title && a.info == b.info && a.icon == b.icon && a.primary == b.primary
        && a.secondary == b.secondary && a.extra == b.extra;
}

namespace {

const char LockIcon[] = "qrc:///gfx/widgets/lock.png";
const char AlertIcon[] = "qrc:///gfx/widgets/alert.png";
const char QuestionIcon[] = "qrc:///gfx/widgets/question.png";
const char InfoIcon[] = "qrc:///gfx/widgets/info.png";

// A sheet's text is plain: shown as written.
QString shown(const char* text)
{
    // Gives the text back unchanged; the name marks in the tables which texts must not be escaped,
    // unlike those passed through label().
    return QString::fromUtf8(text);
}

// A button's label guesses its format: what the sheets give it shows exactly the text.
QString label(const char* text)
{
    // Markup in a server's label is expected in the form fromPlainText gives it, so that <b> stays
    // visible as characters.
    return RichText::fromPlainText(QString::fromUtf8(text));
}

class LoginDialogSheetsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The dialog and the harness both read now, so setting it moves the countdown and the
        // lock-out together.
        dialog.setClock([this] { return now; });
        // Records the addresses, so no test starts a browser.
        dialog.setUrlOpener([this](const QUrl& url) { openedUrls.append(url); });
        harness.clock = [this] { return now; };
        dialog.showLoginDialog();
        // The clicks and keys of the scripts need a window that is on the screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        dialog.setUserName(QStringLiteral("ann@hospital.example"));
        // Filled in so that the reset question and unlockClicked have an address and a password to
        // carry.
        password()->setText(QStringLiteral("secret"));
    }

    QLineEdit* password() { return dialog.findChild<QLineEdit*>(QStringLiteral("passwordLineEdit")); }
    QString currentPage()
    {
        return dialog.findChild<QStackedWidget*>(QStringLiteral("stackedWidget"))->currentWidget()->objectName();
    }
    QString progressText() { return dialog.findChild<QLabel*>(QStringLiteral("progressLabel"))->text(); }
    // Null while no countdown runs; the tests use that to prove that the timer went with its
    // sheet.
    QTimer* countdownTimer() { return dialog.findChild<QTimer*>(QStringLiteral("deviceLockedTimer")); }
    // Counts the sheet objects still under the dialog, hidden ones included, so a sheet that was
    // closed but not deleted shows up.
    int sheetsAlive() { return dialog.findChildren<PopupSheet*>().size(); }

    // Declared before the dialog, so the clock handed to the dialog stays valid until the dialog
    // is gone.
    QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(9, 30, 0));
    LoginDialog dialog;
    // Has to follow the dialog, because it connects to the dialog's signals as it is constructed.
    LoginApplicationHarness harness{&dialog};
    QList<QUrl> openedUrls;
};

struct SheetCase
{
    const char* name;
    // Makes the application report the failure; the sheet has to be gone when this returns.
    std::function<void(LoginApplicationHarness&)> cause;
    SeenSheet expected;
};

// Each way a login can fail, as the application reports it, to the sheet the
// window shows: its title, text, icon and buttons. Texts from the server are
// shown as written, never as markup.
TEST_F(LoginDialogSheetsTest, EachFailureShowsItsSheet)
{
    const QVariantMap customAction{{QStringLiteral("remote_auth_error"), true},
        {QStringLiteral("action_label"), QStringLiteral("Sign in with <b>SSO</b>")},
        {QStringLiteral("action_url"), QStringLiteral("https://sso.hospital.example/start")}};
    // Without action_url the harness drops the action and offers the password reset.
    const QVariantMap labelOnly{{QStringLiteral("remote_auth_error"), true},
        {QStringLiteral("action_label"), QStringLiteral("Sign in with SSO")}};
    const std::vector<SheetCase> cases = {
        {"invalid credentials",
            [](LoginApplicationHarness& h) {
                h.onLoginFailed(QStringLiteral("The e-mail address or the password is not correct."), 0,
                    LoginApplicationHarness::InvalidCredentials, {});
            },
            {QStringLiteral("Login failed"), shown("The e-mail address or the password is not correct."),
                QLatin1String(LockIcon), QStringLiteral("Retry"), QStringLiteral("Forgot password"), QString()}},
        {"invalid credentials with the server's own action",
            [customAction](LoginApplicationHarness& h) {
                h.onLoginFailed(QStringLiteral("Use your hospital account."), 0,
                    LoginApplicationHarness::InvalidCredentials, customAction);
            },
            {QStringLiteral("Login failed"), shown("Use your hospital account."), QLatin1String(LockIcon),
                QStringLiteral("Retry"), label("Sign in with <b>SSO</b>"), QString()}},
        {"an action without its address offers the reset",
            [labelOnly](LoginApplicationHarness& h) {
                h.onLoginFailed(QStringLiteral("Use your hospital account."), 0,
                    LoginApplicationHarness::InvalidCredentials, labelOnly);
            },
            {QStringLiteral("Login failed"), shown("Use your hospital account."), QLatin1String(LockIcon),
                QStringLiteral("Retry"), QStringLiteral("Forgot password"), QString()}},
        {"the server's error, markup in it",
            [](LoginApplicationHarness& h) {
                // 402 is not the code for invalid credentials, so this takes the plain error
                // sheet, which has no title and a single button.
                h.onLoginFailed(QStringLiteral("Account <b>suspended</b> & <script>alert(1)</script>"), 0, 402, {});
            },
            {QString(), shown("Account <b>suspended</b> & <script>alert(1)</script>"), QLatin1String(AlertIcon),
                QStringLiteral("OK"), QString(), QString()}},
        {"no connection",
            [](LoginApplicationHarness& h) {
                // The harness decides by the server code alone: with 0 there, the network error's
                // number makes no difference.
                h.onLoginFailed(QStringLiteral("Please check your internet connection and try again."), 3, 0, {});
            },
            {QString(), shown("Please check your internet connection and try again."), QLatin1String(AlertIcon),
                QStringLiteral("OK"), QString(), QString()}},
        {"device locked by the administrator", [](LoginApplicationHarness& h) { h.onDeviceLocked(); },
            {QString(), shown("This computer has been locked.\nPlease use your dashboard on the web to unlock it."),
                QLatin1String(AlertIcon), QStringLiteral("Unlock"), QStringLiteral("Close"), QString()}},
        {"incorrect password on the unlock form",
            [](LoginApplicationHarness& h) {
                // The password is compared only while a session runs. The session is switched off
                // again afterwards, because the cases that follow share the harness.
                h.sessionRunning = true;
                h.sessionUserName = QStringLiteral("ann@hospital.example");
                h.sessionPassword = QStringLiteral("right");
                h.onUnlockRequested(QStringLiteral("ann@hospital.example"), QStringLiteral("wrong"));
                h.sessionRunning = false;
            },
            {QString(), shown("Incorrect password"), QLatin1String(AlertIcon), QStringLiteral("OK"), QString(),
                QString()}},
        {"database that cannot be opened",
            [](LoginApplicationHarness& h) { h.onDatabaseOpenFailed(QStringLiteral("The database is damaged.")); },
            {QString(), shown("The database is damaged.\n\nDo you want to reset the database?"),
                QLatin1String(QuestionIcon), label("Reset"), label("Cancel"), QString()}},
        {"password reset requested",
            [](LoginApplicationHarness& h) { h.onPasswordResetRequested(QStringLiteral("ann@hospital.example")); },
            {QString(), shown("Please check your email for further instructions."), QLatin1String(AlertIcon),
                QStringLiteral("OK"), QString(), QString()}},
    };
    QSignalSpy resets(&dialog, &LoginDialog::passwordResetRequested);
    // The three cases of invalid credentials use up the three allowed attempts and set a lock-out.
    // It does not disturb the later cases, as none of them goes through onLoginRequested.
    for (const SheetCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each sheet is left by its close icon, which must start nothing: no address opened, no
        // reset requested, no other page.
        SheetScript script(&dialog, {SheetScript::click("popupCloseIcon")});
        c.cause(harness);
        // Ends the test before the first sheet is read from an empty list.
        ASSERT_EQ(script.seen().size(), 1u);
        EXPECT_EQ(script.seen()[0], c.expected);
        EXPECT_EQ(script.unexpected(), 0);
        EXPECT_EQ(sheetsAlive(), 0);
        EXPECT_TRUE(openedUrls.isEmpty());
        EXPECT_EQ(resets.count(), 0);
        EXPECT_EQ(currentPage(), QStringLiteral("loginPage"));
    }
}

// Forgot password asks about the address in the form; only "Reset password"
// sends the request.
TEST_F(LoginDialogSheetsTest, ForgotPasswordAsksFirstAndOnlyResetSends)
{
    const auto fail = [this] {
        harness.onLoginFailed(QStringLiteral("Invalid credentials."), 0, LoginApplicationHarness::InvalidCredentials, {});
    };
    const std::vector<std::pair<const char*, SheetScript::Step>> refusals = {
        {"Cancel", SheetScript::click("secondaryOptionButton")},
        {"Escape", SheetScript::key(Qt::Key_Escape)},
        {"close icon", SheetScript::click("popupCloseIcon")},
    };
    for (const auto& [how, refuse] : refusals) {
        SCOPED_TRACE(how);
        // The first step takes Forgot password on the failed-login sheet; the second refuses the
        // question that follows, so two sheets are seen.
        SheetScript script(&dialog, {SheetScript::click("secondaryOptionButton"), refuse});
        fail();
        ASSERT_EQ(script.seen().size(), 2u);
        EXPECT_EQ(script.seen()[1],
            (SeenSheet{QString(),
                shown("An email will be sent to ann@hospital.example with password reset instructions. Check "
                      "your inbox and spam folder.\n\nOnce the password is changed, login."),
                QLatin1String(InfoIcon), QStringLiteral("Reset password"), QStringLiteral("Cancel"), QString()}));
        EXPECT_TRUE(harness.passwordResets.isEmpty());
    }

    // Three sheets: the failed login, the question answered with Reset password, and the harness's
    // note about the e-mail, closed with OK.
    SheetScript script(&dialog, {SheetScript::click("secondaryOptionButton"),
                                    SheetScript::click("primaryOptionButton"), SheetScript::click("primaryOptionButton")});
    fail();
    EXPECT_EQ(script.seen().size(), 3u);
    // One address although four logins failed: the three refusals above added none.
    EXPECT_EQ(harness.passwordResets, QStringList{QStringLiteral("ann@hospital.example")});
    EXPECT_EQ(script.unexpected(), 0);
}

// Retry, the close icon and Escape only close the failed-login sheet: Escape
// shares the second button's code, yet starts nothing.
TEST_F(LoginDialogSheetsTest, LeavingTheFailedLoginSheetStartsNothing)
{
    for (const SheetScript::Step& leave : {SheetScript::click("primaryOptionButton"),
             SheetScript::click("popupCloseIcon"), SheetScript::key(Qt::Key_Escape)}) {
        SheetScript script(&dialog, {leave});
        harness.onLoginFailed(QStringLiteral("Invalid credentials."), 0, LoginApplicationHarness::InvalidCredentials, {});
        EXPECT_EQ(script.seen().size(), 1u);
        EXPECT_EQ(script.unexpected(), 0);
    }
    EXPECT_TRUE(harness.passwordResets.isEmpty());
}

TEST_F(LoginDialogSheetsTest, TheServersActionOpensItsAddressOnlyFromItsButton)
{
    const auto fail = [this](const QString& url) {
        harness.onLoginFailed(QStringLiteral("Use your hospital account."), 0,
            LoginApplicationHarness::InvalidCredentials,
            {{QStringLiteral("remote_auth_error"), true}, {QStringLiteral("action_label"), QStringLiteral("Open SSO")},
                {QStringLiteral("action_url"), url}});
    };
    for (const SheetScript::Step& leave : {SheetScript::click("primaryOptionButton"),
             SheetScript::click("popupCloseIcon"), SheetScript::key(Qt::Key_Escape)}) {
        SheetScript script(&dialog, {leave});
        fail(QStringLiteral("https://sso.hospital.example/start"));
        EXPECT_EQ(script.seen().size(), 1u);
    }
    // Retry, the close icon and Escape have each left the sheet by now without opening the
    // address.
    EXPECT_TRUE(openedUrls.isEmpty());

    {
        SheetScript script(&dialog, {SheetScript::click("secondaryOptionButton")});
        fail(QStringLiteral("https://sso.hospital.example/start?from=kivo"));
        // The address reaches the opener with its query intact.
        EXPECT_EQ(openedUrls, QList<QUrl>{QUrl(QStringLiteral("https://sso.hospital.example/start?from=kivo"))});
    }

    // Only a web page is handed to the system: anything else is not offered.
    openedUrls.clear();
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "smb://share/x"}) {
        SCOPED_TRACE(url);
        SheetScript script(&dialog, {SheetScript::click("popupCloseIcon")});
        fail(QString::fromLatin1(url));
        ASSERT_EQ(script.seen().size(), 1u);
        // There is no second button at all: the dialog refuses the address, and the harness asked
        // for no password reset because a label and an address were both given.
        EXPECT_EQ(script.seen()[0].secondary, QString());
    }
    EXPECT_TRUE(openedUrls.isEmpty());
}

TEST_F(LoginDialogSheetsTest, QuestionIsYesOnlyForItsFirstButton)
{
    // Leaving the question by Escape or the close icon counts as Cancel; the database may be reset
    // on the first button alone.
    const std::vector<std::pair<SheetScript::Step, bool>> answers = {
        {SheetScript::click("primaryOptionButton"), true},
        {SheetScript::click("secondaryOptionButton"), false},
        {SheetScript::key(Qt::Key_Escape), false},
        {SheetScript::click("popupCloseIcon"), false},
    };
    for (const auto& [answer, yes] : answers) {
        SheetScript script(&dialog, {answer});
        EXPECT_EQ(harness.onDatabaseOpenFailed(QStringLiteral("The database is damaged.")), yes);
        EXPECT_EQ(script.seen().size(), 1u);
    }
}

TEST_F(LoginDialogSheetsTest, UnlockOnTheDeviceLockedSheetChecksTheDeviceStatus)
{
    QSignalSpy unlock(&dialog, &LoginDialog::unlockClicked);
    // Leaving the notice neither asks for an unlock nor changes the page, but the dialog still
    // remembers that the device is locked.
    for (const SheetScript::Step& leave : {SheetScript::click("secondaryOptionButton"),
             SheetScript::click("popupCloseIcon"), SheetScript::key(Qt::Key_Escape)}) {
        SheetScript script(&dialog, {leave});
        harness.onDeviceLocked();
        EXPECT_EQ(script.seen().size(), 1u);
    }
    EXPECT_EQ(unlock.count(), 0);
    EXPECT_EQ(currentPage(), QStringLiteral("loginPage"));
    EXPECT_TRUE(dialog.isDeviceLocked());

    // Unlock sends the name and the password from the form. As no session runs, the harness takes
    // it as a question about the device's status and not as a password to check.
    SheetScript script(&dialog, {SheetScript::click("primaryOptionButton")});
    harness.onDeviceLocked();
    ASSERT_EQ(unlock.count(), 1);
    EXPECT_EQ(unlock.at(0).at(0).toString(), QStringLiteral("ann@hospital.example"));
    EXPECT_EQ(unlock.at(0).at(1).toString(), QStringLiteral("secret"));
    EXPECT_EQ(harness.deviceStatusRequests, 1);
    EXPECT_EQ(currentPage(), QStringLiteral("spinnerPage"));
    EXPECT_EQ(progressText(), QStringLiteral("Checking device status..."));

    // A new face forgets the lock.
    dialog.showLoginDialog();
    EXPECT_FALSE(dialog.isDeviceLocked());
}

TEST(LoginDialogLockOutTextTest, RemainingSecondsAsWords)
{
    // The seconds are written even at 0, then in the singular, while hours and minutes of 0 are
    // left out: 3725 is 3600 + 120 + 5, and 7200 gives "2 hours 0 second" without minutes.
    const std::vector<std::pair<int, const char*>> cases = {
        {3725, "1 hour 2 minutes 5 seconds"},
        {61, "1 minute 1 second"},
        {60, "1 minute 0 second"},
        {7200, "2 hours 0 second"},
        {1, "1 second"},
        {2, "2 seconds"},
        {300, "5 minutes 0 second"},
        {3661, "1 hour 1 minute 1 second"},
        {86399, "23 hours 59 minutes 59 seconds"},
    };
    for (const auto& [seconds, text] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(LoginDialog::lockOutTimeText(seconds), QString::fromLatin1(text));
    }
}

// The attempts run out, the next Sign me in meets the countdown, which counts
// down with the clock and closes itself when the lock-out has ended, leaving
// no timer and emitting nothing.
TEST_F(LoginDialogSheetsTest, TheLockOutCountdownClosesItselfWhenItEnds)
{
    // The sheet shows one second more than remains, so 299 seconds read as 5 minutes 0 second.
    harness.lockOutSeconds = 299;
    // Two of the three attempts are used up, so the one failure below starts the lock-out.
    harness.failedAttempts = harness.allowedAttempts - 1;
    {
        SheetScript script(&dialog, {SheetScript::click("primaryOptionButton")});
        harness.onLoginFailed(QStringLiteral("Invalid credentials."), 0, LoginApplicationHarness::InvalidCredentials, {});
    }
    // The failure sets the end but shows the ordinary sheet; the countdown waits for the next
    // login.
    ASSERT_EQ(harness.lockedUntil, now.addSecs(299));

    QSignalSpy unlock(&dialog, &LoginDialog::unlockClicked);
    QSignalSpy login(&dialog, &LoginDialog::loginClicked);
    std::vector<QString> texts;
    bool timerRunning = false;
    // Runs while the sheet is open and leaves it open on purpose: the countdown alone has to close
    // it.
    SheetScript script(&dialog, {[&](PopupSheet* sheet) {
        texts.push_back(sheet->infoText());
        QTimer* timer = countdownTimer();
        timerRunning = timer && timer->isActive() && timer->interval() == 1000 && !timer->isSingleShot();
        // The slot is called by hand in place of waiting: 298 seconds remain and the text counts
        // 299, which is 4 minutes 59 seconds.
        now = now.addSecs(1);
        dialog.onDeviceLockedMessageBoxTimerTimedout();
        texts.push_back(sheet->infoText());
        // At the very end nothing remains, yet the sheet stays open and says 1 second; it closes
        // once the clock has passed the end.
        now = harness.lockedUntil;
        dialog.onDeviceLockedMessageBoxTimerTimedout();
        texts.push_back(sheet->infoText());
        // Past the end: the timer's next tick closes the sheet.
        now = harness.lockedUntil.addSecs(1);
    }});
    // Returns when the real one-second timer has ticked past the end and closed the sheet.
    dialog.onLoginClicked();

    // The dialog did ask for the login, but the harness met it with the countdown and recorded no
    // request.
    EXPECT_EQ(login.count(), 1);
    EXPECT_TRUE(harness.loginRequests.isEmpty());
    ASSERT_EQ(script.seen().size(), 1u);
    EXPECT_EQ(script.seen()[0].icon, QLatin1String(AlertIcon));
    EXPECT_EQ(script.seen()[0].primary, QStringLiteral("Unlock"));
    EXPECT_EQ(script.seen()[0].secondary, QStringLiteral("Close"));
    EXPECT_TRUE(timerRunning);
    const std::vector<QString> expected = {
        shown("You have entered invalid credentials 3 times.\nPlease wait 5 minutes 0 second to try again."),
        shown("You have entered invalid credentials 3 times.\nPlease wait 4 minutes 59 seconds to try again."),
        shown("You have entered invalid credentials 3 times.\nPlease wait 1 second to try again."),
    };
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(script.leftOpen(), 0) << "the countdown did not close its sheet";
    // A sheet that ends by itself must not pass for a press of Unlock.
    EXPECT_EQ(unlock.count(), 0);
    EXPECT_EQ(countdownTimer(), nullptr);
    EXPECT_EQ(sheetsAlive(), 0);
    EXPECT_EQ(currentPage(), QStringLiteral("loginPage"));
}

TEST_F(LoginDialogSheetsTest, UnlockOnTheCountdownChecksTheDeviceStatus)
{
    QSignalSpy unlock(&dialog, &LoginDialog::unlockClicked);
    {
        // Close ends the countdown without asking for anything and takes the timer with it.
        SheetScript script(&dialog, {SheetScript::click("secondaryOptionButton")});
        dialog.showDeviceLockedMessageBoxWithTimer(QStringLiteral("Locked."), now.addSecs(60));
    }
    EXPECT_EQ(unlock.count(), 0);
    EXPECT_EQ(countdownTimer(), nullptr);

    SheetScript script(&dialog, {SheetScript::click("primaryOptionButton")});
    dialog.showDeviceLockedMessageBoxWithTimer(QStringLiteral("Locked."), now.addSecs(60));
    // Asserted, since the arguments are read from the first signal below.
    ASSERT_EQ(unlock.count(), 1);
    EXPECT_EQ(unlock.at(0).at(0).toString(), QStringLiteral("ann@hospital.example"));
    EXPECT_EQ(currentPage(), QStringLiteral("spinnerPage"));
    EXPECT_EQ(progressText(), QStringLiteral("Checking device status..."));
    EXPECT_EQ(countdownTimer(), nullptr);
    EXPECT_EQ(sheetsAlive(), 0);
}

// A note given while the countdown runs (the service refused the lock-out's
// report) stays under the text as it counts down, and goes with the next lock-out.
TEST_F(LoginDialogSheetsTest, ANoteStaysUnderTheCountdownUntilTheNextLockOut)
{
    std::vector<QString> texts;
    {
        SheetScript script(&dialog, {[&](PopupSheet* sheet) {
            // The note appears at once, without waiting for the next tick.
            dialog.setDeviceLockedNote(QStringLiteral("The service did not confirm this lock-out."));
            texts.push_back(sheet->infoText());
            // At the start 60 seconds remain and read as 1 minute 1 second; after this step 59
            // remain and read as 1 minute 0 second.
            now = now.addSecs(1);
            dialog.onDeviceLockedMessageBoxTimerTimedout();
            texts.push_back(sheet->infoText());
            sheet->reject();
        }});
        dialog.showDeviceLockedMessageBoxWithTimer(QStringLiteral("Locked."), now.addSecs(60));
    }
    {
        // The clock has moved on by one second, but this lock-out is counted from the new time, so
        // it starts at 1 minute 1 second again, without the note.
        SheetScript script(&dialog, {[&](PopupSheet* sheet) {
            texts.push_back(sheet->infoText());
            sheet->reject();
        }});
        dialog.showDeviceLockedMessageBoxWithTimer(QStringLiteral("Locked."), now.addSecs(60));
    }
    const std::vector<QString> expected = {
        shown("Locked.\nPlease wait 1 minute 1 second to try again.\nThe service did not confirm this lock-out."),
        shown("Locked.\nPlease wait 1 minute 0 second to try again.\nThe service did not confirm this lock-out."),
        shown("Locked.\nPlease wait 1 minute 1 second to try again."),
    };
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(sheetsAlive(), 0);
}

// A second countdown replaces the first: one sheet, one timer. A device-locked
// notice meanwhile shows no sheet of its own.
TEST_F(LoginDialogSheetsTest, OneCountdownAtATime)
{
    // Turns null by itself when the sheet is deleted, so the second step can tell whether the
    // first one is gone.
    QPointer<PopupSheet> first;
    // This and the two flags below start at values that fail the checks at the end, in case the
    // second step never runs.
    int timersDuringSecond = -1;
    bool firstGoneDuringSecond = false;
    bool extraNoticeShown = true;
    SheetScript script(&dialog,
        {[&](PopupSheet* sheet) {
             first = sheet;
             // Put off to a later turn of the event loop, so the second countdown starts inside
             // the first one's wait and not within this step. The step leaves the first sheet open
             // for the second countdown to replace.
             QTimer::singleShot(0, &dialog, [&] {
                 dialog.showDeviceLockedMessageBoxWithTimer(QStringLiteral("Second."), now.addSecs(120));
             });
         },
            [&](PopupSheet* sheet) {
                timersDuringSecond = dialog.findChildren<QTimer*>(QStringLiteral("deviceLockedTimer")).size();
                firstGoneDuringSecond = first.isNull();
                // The sheets are counted before and after the call, as the countdown's own sheet
                // is open all the while.
                const int before = dialog.findChildren<PopupSheet*>().size();
                dialog.showDeviceLockedMessageBox(QStringLiteral("Locked by the administrator."));
                extraNoticeShown = dialog.findChildren<PopupSheet*>().size() != before;
                EXPECT_EQ(sheet->infoText(), shown("Second.\nPlease wait 2 minutes 1 second to try again."));
                clickPageItem(sheet, QStringLiteral("popupCloseIcon"));
            }});
    // Comes back after both countdowns have ended.
    dialog.showDeviceLockedMessageBoxWithTimer(QStringLiteral("First."), now.addSecs(60));

    EXPECT_EQ(script.seen().size(), 2u);
    EXPECT_EQ(script.unexpected(), 0);
    EXPECT_EQ(timersDuringSecond, 1);
    EXPECT_TRUE(firstGoneDuringSecond);
    EXPECT_FALSE(extraNoticeShown);
    EXPECT_EQ(countdownTimer(), nullptr);
    EXPECT_EQ(sheetsAlive(), 0);
}

// A lock-out that ended before its sheet could open shows nothing.
TEST_F(LoginDialogSheetsTest, AnEndedLockOutShowsNoSheet)
{
    // No step is given, so a sheet that opened would count as unexpected.
    SheetScript script(&dialog, {});
    dialog.showDeviceLockedMessageBoxWithTimer(QStringLiteral("Locked."), now.addSecs(-5));
    EXPECT_EQ(script.unexpected(), 0);
    EXPECT_EQ(countdownTimer(), nullptr);
    EXPECT_EQ(sheetsAlive(), 0);
}

TEST_F(LoginDialogSheetsTest, VerboseTitlesFollowTheSheets)
{
    QStringList titlesDuring;
    // Reads the title while the sheet is open, since it may change again when the sheet closes.
    const auto recordTitle = [&](PopupSheet* sheet) {
        titlesDuring.append(dialog.windowTitle());
        clickPageItem(sheet, QStringLiteral("popupCloseIcon"));
    };

    {
        SheetScript script(&dialog, {recordTitle, recordTitle});
        dialog.execErrorMessage(QStringLiteral("Failed."));
        dialog.execQuestion(QStringLiteral("Reset?"), QStringLiteral("Reset"), QStringLiteral("Cancel"));
    }
    // Without verbose titles the title is the same during both sheets and after them.
    EXPECT_EQ(titlesDuring, (QStringList{QStringLiteral("riruDODEVAR"), QStringLiteral("riruDODEVAR")}));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("riruDODEVAR"));

    dialog.setVerboseWindowTitles(true);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Login to riruDODEVAR"));
    titlesDuring.clear();
    {
        SheetScript script(&dialog, {recordTitle});
        dialog.execErrorMessage(QStringLiteral("Failed."));
    }
    EXPECT_EQ(titlesDuring, QStringList{QStringLiteral("Login to riruDODEVAR - Failed")});
    // The failure shows in the title: Failed while the sheet is open, Retry once it is closed.
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Login to riruDODEVAR - Retry"));

    // The unlock form brings its own title, which replaces Retry.
    dialog.showIdleLockDialog(true);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Unlock riruDODEVAR"));
    // The plain error sheet leaves the title alone.
    {
        SheetScript script(&dialog, {recordTitle});
        dialog.showErrorMessage(QStringLiteral("Password cannot be empty"));
    }
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Unlock riruDODEVAR"));
}

TEST_F(LoginDialogSheetsTest, ErrorSheetsEndTheBusyPage)
{
    // An error has to bring the login form back, or the window would stay on its busy page after
    // the sheet is closed.
    dialog.setSpinnerVisible(true);
    SheetScript script(&dialog, {SheetScript::click("primaryOptionButton")});
    dialog.execErrorMessage(QStringLiteral("The server did not answer."));
    EXPECT_EQ(currentPage(), QStringLiteral("loginPage"));
}

} // namespace
} // namespace kivo::test
