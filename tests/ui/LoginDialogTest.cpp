/*
 * Drives a live LoginDialog through its login, unlock and update faces, checking what the widgets
 * show and which signals go out. A fixture holds the dialog, gives it its domains, finds widgets
 * by object name and shows a face before the test acts on it. QSignalSpy records the signals, and
 * a SheetScript set up beforehand answers the popup sheets that a click raises. Tests of closing
 * run an event loop and read its exit code to tell a quit from a timeout. The last test does
 * without the fixture and runs this program again on a virtual X server to check stacking and
 * keyboard focus.
 */
#include "ForgetQuit.h"
#include "SheetScript.h"
#include "WidgetTesting.h"

#include "ui/LoginDialog.h"
#include "widget/PopupSheet.h"
#include "widget/RecentPushButton.h"

#include "EventLoopWait.h"
#include "VirtualDisplay.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace kivo::test {
namespace {

// Compared as text with the icon that a sheet reports, for the refusals on both the login and the
// unlock form.
const char LockIcon[] = "qrc:///gfx/widgets/lock.png";

// GoogleTest builds a new fixture object for each test, so each test starts with a freshly
// constructed dialog and no typed text, face or flag carries over from another.
class LoginDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tests rely on both values: a mobile number is completed with the service domain, and
        // a name at the staff domain brings up tester mode.
        LoginViewModel::Domains domains;
        domains.serviceDomain = QStringLiteral("kivo.example");
        domains.staffDomain = QStringLiteral("staff.example");
        dialog.setDomains(domains);
    }

    // Looks a widget up by type and object name, so both must match the dialog's form. It uses
    // EXPECT_NE because the ASSERT macros work only in functions that return void; a failed lookup
    // is recorded and null is returned.
    template<typename T>
    T* child(const char* name)
    {
        T* widget = dialog.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QComboBox* userNameField() { return child<QComboBox>("usernameComboBox"); }
    QLineEdit* passwordField() { return child<QLineEdit>("passwordLineEdit"); }
    QCheckBox* testerMode() { return child<QCheckBox>("testerModeCheckBox"); }
    // Pages are told apart by object name, not by index, so reordering the stacked widget's pages
    // does not disturb the tests.
    QString currentPage() { return child<QStackedWidget>("stackedWidget")->currentWidget()->objectName(); }
    QString currentButtons() { return child<QStackedWidget>("buttonsStackedWidget")->currentWidget()->objectName(); }

    // Waits until the window is exposed, since isVisible() and the simulated mouse and key input
    // depend on a shown window. A failed ASSERT here returns from this helper only, not from the
    // test that called it.
    void showLoginFace()
    {
        dialog.showLoginDialog();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }

    void showUnlockFace()
    {
        dialog.showIdleLockDialog(true);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // The unlock face has no field for the name, so it is set here; the unlockClicked signal
        // later carries this same address.
        dialog.setUserName(QStringLiteral("ann@hospital.example"));
    }

    LoginDialog dialog;
};

// Follows one sign-in from the typed form to the spinner page and back. The completed address has
// to appear in the signal, in the user-name field and in the label alike.
TEST_F(LoginDialogTest, AMobileNumberSignsInAsTheServicesAddress)
{
    showLoginFace();
    QSignalSpy login(&dialog, &LoginDialog::loginClicked);
    userNameField()->setEditText(QStringLiteral("+12345678"));
    // Only the ends are trimmed: the two leading spaces, the trailing space and the tab go, while
    // the space inside "pass word" is part of the password and stays.
    passwordField()->setText(QStringLiteral("  pass word \t"));
    QTest::mouseClick(child<QPushButton>("loginButton"), Qt::LeftButton);

    ASSERT_EQ(login.count(), 1);
    EXPECT_EQ(login.at(0).at(0).toString(), QStringLiteral("+12345678@kivo.example"));
    EXPECT_EQ(login.at(0).at(1).toString(), QStringLiteral("pass word"));
    EXPECT_EQ(userNameField()->currentText(), QStringLiteral("+12345678@kivo.example"));
    EXPECT_EQ(child<QLabel>("userNameLabel")->text(), QStringLiteral("+12345678@kivo.example"));
    // A successful click leaves the form on the spinner page with its animation running; the
    // dialog stays there until setSpinnerVisible(false) brings the login page back.
    EXPECT_EQ(currentPage(), QStringLiteral("spinnerPage"));
    EXPECT_EQ(child<QLabel>("spinnerLabel")->movie()->state(), QMovie::Running);
    EXPECT_FALSE(child<QPushButton>("settingsButton")->isVisible());
    EXPECT_FALSE(child<QPushButton>("reportErrorButton")->isVisibleTo(&dialog));

    dialog.setSpinnerVisible(false);
    EXPECT_EQ(currentPage(), QStringLiteral("loginPage"));
    // The animation has to stop as well, not just disappear with its page.
    EXPECT_EQ(child<QLabel>("spinnerLabel")->movie()->state(), QMovie::NotRunning);
    EXPECT_TRUE(child<QPushButton>("settingsButton")->isVisible());
}

// Whitespace typed or pasted anywhere into the user name vanishes at once.
TEST_F(LoginDialogTest, WhitespaceInTheUserNameVanishesAsItIsTyped)
{
    showLoginFace();
    QTest::keyClicks(userNameField(), QStringLiteral(" a b@x.com "));
    EXPECT_EQ(userNameField()->currentText(), QStringLiteral("ab@x.com"));

    QLineEdit* edit = userNameField()->lineEdit();
    edit->setCursorPosition(2);
    edit->insert(QString::fromUtf8("c\u00A0d\t"));
    EXPECT_EQ(userNameField()->currentText(), QStringLiteral("abcd@x.com"));
    EXPECT_EQ(edit->cursorPosition(), 4);

    // Text set by code passes through the same cleaning as typed text, including the line feed at
    // the end.
    userNameField()->setEditText(QStringLiteral(" e f@y.org\n"));
    EXPECT_EQ(dialog.userName(), QStringLiteral("ef@y.org"));
}

// Two names give three entries, as "<other>" is appended after them. An empty list gets no such
// entry, so the count falls to 0.
TEST_F(LoginDialogTest, TheUserListEndsWithOtherWhenItHoldsNames)
{
    showLoginFace();
    dialog.setUserList({QStringLiteral("ann@hospital.example"), QStringLiteral("bob@hospital.example")});
    QComboBox* names = userNameField();
    ASSERT_EQ(names->count(), 3);
    EXPECT_EQ(names->itemText(2), QStringLiteral("<other>"));

    // A password is put in before each change of entry, so that the empty field afterwards proves
    // that the change cleared it. A password typed for one user must not stay for the next.
    passwordField()->setText(QStringLiteral("secret"));
    names->setCurrentIndex(1);
    EXPECT_EQ(dialog.userName(), QStringLiteral("bob@hospital.example"));
    EXPECT_TRUE(passwordField()->text().isEmpty());

    passwordField()->setText(QStringLiteral("secret"));
    // Choosing "<other>" gives an empty name to type into, not the entry's own text.
    names->setCurrentIndex(2);
    EXPECT_TRUE(dialog.userName().isEmpty());
    EXPECT_TRUE(passwordField()->text().isEmpty());

    dialog.setUserList({});
    EXPECT_EQ(names->count(), 0);
}

// One row of the table below: what is typed into the two fields and the message that the sheet
// must then show.
struct Refusal
{
    const char* userName;
    const char* password;
    const char* message;
};

// A form that fails the checks shows why on a sheet and sends nothing; the
// form keeps what was typed.
TEST_F(LoginDialogTest, SignInAndReportErrorRefuseWhatFailsTheChecks)
{
    showLoginFace();
    QSignalSpy login(&dialog, &LoginDialog::loginClicked);
    QSignalSpy report(&dialog, &LoginDialog::reportErrorClicked);
    const std::vector<Refusal> refusals = {
        {"", "", "Username cannot be empty"},
        {"a@b.com", "  ", "Password cannot be empty"},
        {"a@b.c", "secret", "The username has to be an e-mail or a mobile number"},
        {"123456", "secret", "The username has to be an e-mail or a mobile number"},
    };
    // Both buttons go through the same table, because Report Error applies the same checks as
    // signing in.
    for (const char* button : {"loginButton", "reportErrorButton"}) {
        for (const Refusal& r : refusals) {
            SCOPED_TRACE(std::string(button) + ": " + r.userName + " / " + r.password);
            userNameField()->setEditText(QString::fromUtf8(r.userName));
            passwordField()->setText(QString::fromUtf8(r.password));
            // Has to exist before the click: the sheet is expected to have been seen and answered
            // by the time mouseClick returns.
            SheetScript script(&dialog, {SheetScript::click("primaryOptionButton")});
            QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton);
            ASSERT_EQ(script.seen().size(), 1u);
            EXPECT_EQ(script.seen()[0].info, QString::fromUtf8(r.message));
            EXPECT_EQ(script.seen()[0].icon, QLatin1String(LockIcon));
            EXPECT_EQ(script.seen()[0].title, QString());
            EXPECT_EQ(userNameField()->currentText(), QString::fromUtf8(r.userName));
            // Trimming applies to what is checked and sent, not to the field: the two spaces of
            // the second row are still there afterwards.
            EXPECT_EQ(passwordField()->text(), QString::fromUtf8(r.password));
            EXPECT_EQ(currentPage(), QStringLiteral("loginPage"));
        }
    }
    // The spies were made before the loops, so these counts cover all eight refused clicks, two
    // buttons times four rows.
    EXPECT_EQ(login.count(), 0);
    EXPECT_EQ(report.count(), 0);

    // One digit more than the refused "123456", which is enough for a mobile number.
    userNameField()->setEditText(QStringLiteral("1234567"));
    passwordField()->setText(QStringLiteral(" secret "));
    QTest::mouseClick(child<QPushButton>("reportErrorButton"), Qt::LeftButton);
    ASSERT_EQ(report.count(), 1);
    // Report Error sends the number as typed and stays on the form.
    EXPECT_EQ(report.at(0).at(0).toString(), QStringLiteral("1234567"));
    EXPECT_EQ(report.at(0).at(1).toString(), QStringLiteral("secret"));
    EXPECT_EQ(currentPage(), QStringLiteral("loginPage"));
}

// A staff name ticks tester mode as it is typed; signing in with the box
// cleared asks first.
TEST_F(LoginDialogTest, StaffNamesOfferTesterMode)
{
    showLoginFace();
    // The box is hidden until the name belongs to the staff domain, so its appearance after typing
    // is the effect of the name.
    EXPECT_FALSE(testerMode()->isVisible());
    QTest::keyClicks(userNameField(), QStringLiteral("ann@staff.example"));
    EXPECT_TRUE(testerMode()->isVisible());
    EXPECT_TRUE(testerMode()->isChecked());

    // Clearing the box after the name is typed sets up the question. The password is filled in so
    // that the form passes its checks and the question is the only sheet.
    testerMode()->setChecked(false);
    passwordField()->setText(QStringLiteral("secret"));
    QSignalSpy login(&dialog, &LoginDialog::loginClicked);
    SheetScript script(&dialog, {SheetScript::click("primaryOptionButton")});
    QTest::mouseClick(child<QPushButton>("loginButton"), Qt::LeftButton);
    ASSERT_EQ(script.seen().size(), 1u);
    EXPECT_EQ(script.seen()[0].info, QStringLiteral("Dear KivoSOFT employee please help to find bugs.\n"
                                                    "Would you like to enable 'Tester Mode'?"));
    // Accepting the question ticks the box, and the same click then goes on to sign in without a
    // second press.
    EXPECT_TRUE(dialog.isTesterModeChecked());
    EXPECT_EQ(login.count(), 1);
}

// One pair of spies watches both faces, so the counts show which signal a Return produced: login
// goes to 1 on the login form and stays there when Return is pressed on the unlock form.
TEST_F(LoginDialogTest, ReturnSignsInOnTheLoginFormAndUnlocksOnTheUnlockForm)
{
    showLoginFace();
    QSignalSpy login(&dialog, &LoginDialog::loginClicked);
    QSignalSpy unlock(&dialog, &LoginDialog::unlockClicked);

    userNameField()->setEditText(QStringLiteral("ann@hospital.example"));
    // The password is still empty here, yet no sheet is scripted: Return in the name field must
    // not try to sign in at all.
    QTest::keyClick(userNameField(), Qt::Key_Return);
    EXPECT_EQ(login.count(), 0);
    // By default an editable QComboBox adds the typed text to its list on Return, which would make
    // a half-typed name a choice.
    EXPECT_EQ(userNameField()->count(), 0) << "Return put the name into the list";

    passwordField()->setText(QStringLiteral("secret"));
    QTest::keyClick(passwordField(), Qt::Key_Return);
    EXPECT_EQ(login.count(), 1);
    EXPECT_EQ(unlock.count(), 0);

    showUnlockFace();
    // The password "secret" from the login form must not be carried over when the face changes.
    EXPECT_TRUE(passwordField()->text().isEmpty());
    passwordField()->setText(QStringLiteral(" unlock me "));
    QTest::keyClick(passwordField(), Qt::Key_Return);
    EXPECT_EQ(login.count(), 1);
    ASSERT_EQ(unlock.count(), 1);
    EXPECT_EQ(unlock.at(0).at(0).toString(), QStringLiteral("ann@hospital.example"));
    EXPECT_EQ(unlock.at(0).at(1).toString(), QStringLiteral("unlock me"));
}

// Keyboard focus is reported only for widgets in the active window, so the window is activated and
// the name field's focus awaited before Return is pressed. Otherwise the final check could fail
// for reasons unrelated to the dialog.
TEST_F(LoginDialogTest, ReturnInTheUserNameMovesToThePassword)
{
    showLoginFace();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    userNameField()->setFocus();
    ASSERT_TRUE(processEventsUntil([&] { return userNameField()->hasFocus(); }));
    QTest::keyClick(userNameField(), Qt::Key_Return);
    EXPECT_TRUE(passwordField()->hasFocus());
}

TEST_F(LoginDialogTest, AnEmptyUnlockPasswordIsRefused)
{
    showUnlockFace();
    QSignalSpy unlock(&dialog, &LoginDialog::unlockClicked);
    // Spaces alone are trimmed to nothing and so count as an empty password.
    passwordField()->setText(QStringLiteral("   "));
    SheetScript script(&dialog, {SheetScript::click("primaryOptionButton")});
    QTest::mouseClick(child<QPushButton>("unlockButton"), Qt::LeftButton);
    ASSERT_EQ(script.seen().size(), 1u);
    EXPECT_EQ(script.seen()[0].info, QStringLiteral("Password cannot be empty"));
    EXPECT_EQ(script.seen()[0].icon, QLatin1String(LockIcon));
    EXPECT_EQ(unlock.count(), 0);

    QSignalSpy switchUser(&dialog, &LoginDialog::switchUserClicked);
    // Switching user needs no password: the field still holds only spaces, and the signal goes out
    // without a sheet.
    QTest::mouseClick(child<QPushButton>("switchUserButton"), Qt::LeftButton);
    EXPECT_EQ(switchUser.count(), 1);
}

// The unlock form after an idle lock never holds the session's password,
// whoever offers it: an idle lock that opens with Enter protects nothing.
TEST_F(LoginDialogTest, TheUnlockFormIsNeverPrefilled)
{
    showUnlockFace();
    // The password is handed over by both setters, and then the unlock button is focused; none of
    // the three may put text into the field. The value given to setUnlockPassword is still kept
    // and can be read back through unlockPassword().
    dialog.setUnlockPassword(QStringLiteral("secret"));
    dialog.setPassword(QStringLiteral("secret"));
    dialog.focusUnlockButton();
    EXPECT_TRUE(passwordField()->text().isEmpty());
    EXPECT_EQ(dialog.unlockPassword(), QStringLiteral("secret"));

    // The refusal belongs to the unlock face, not to setPassword itself: on the login form the
    // same call fills the field, as a remembered password needs.
    dialog.showLoginDialog();
    dialog.setPassword(QStringLiteral("remembered"));
    EXPECT_EQ(passwordField()->text(), QStringLiteral("remembered"));
}

// A widget's object name and whether the current face should show it.
struct FaceWidgets
{
    const char* name;
    bool visible;
};

// Uses isVisibleTo, which tells whether a widget would show if the dialog were shown, so the
// result does not depend on the dialog being on screen. Looking up plain QWidget lets one table
// mix labels, buttons and boxes. A missing widget ends this helper, not the calling test.
void expectVisibility(LoginDialog& dialog, const std::vector<FaceWidgets>& widgets)
{
    for (const FaceWidgets& w : widgets) {
        auto* widget = dialog.findChild<QWidget*>(QString::fromLatin1(w.name));
        ASSERT_NE(widget, nullptr) << w.name;
        EXPECT_EQ(widget->isVisibleTo(&dialog), w.visible) << w.name;
    }
}

// Takes a single dialog through login, unlock, hidden and update in turn, so that leftovers of one
// face would show up as failures in the next.
TEST_F(LoginDialogTest, EachFaceShowsItsOwnWidgets)
{
    dialog.setRememberMeVisible(true);
    // Set before the face is shown on purpose: showing the login form hides the alert, whereas the
    // remember-me setting made just before it survives. The same alert set once the form is up
    // does appear, and an empty text hides it again.
    dialog.setExtraAlert(QStringLiteral("High DPI screen detected, application must be restarted"));
    showLoginFace();
    expectVisibility(dialog, {{"emailLabel", true}, {"usernameComboBox", true}, {"loginButton", true},
                                 {"avatarWidget", false}, {"unlockButton", false}, {"switchUserButton", false},
                                 {"extraAlertLabel", false}, {"rememberMeCheckBox", true},
                                 {"autoStartCheckBox", true}, {"testerModeCheckBox", false}});
    EXPECT_EQ(currentButtons(), QStringLiteral("loginButtonsPage"));
    EXPECT_TRUE(dialog.isVisible());

    dialog.setExtraAlert(QStringLiteral("High DPI screen detected, application must be restarted"));
    EXPECT_TRUE(child<QLabel>("extraAlertLabel")->isVisible());
    dialog.setExtraAlert(QString());
    EXPECT_FALSE(child<QLabel>("extraAlertLabel")->isVisible());

    dialog.setAutoStartEnabled(false);
    EXPECT_FALSE(child<QCheckBox>("autoStartCheckBox")->isVisible());
    // Showing the form again must not bring back the box that was switched off.
    dialog.showLoginDialog();
    EXPECT_FALSE(child<QCheckBox>("autoStartCheckBox")->isVisible());
    // Switched on again so that the hidden box on the unlock form below is the work of that face
    // and not of this setting.
    dialog.setAutoStartEnabled(true);

    showUnlockFace();
    expectVisibility(dialog, {{"emailLabel", false}, {"usernameComboBox", false}, {"loginButton", false},
                                 {"avatarWidget", true}, {"unlockButton", true}, {"switchUserButton", true},
                                 {"extraAlertLabel", false}, {"rememberMeCheckBox", false},
                                 {"autoStartCheckBox", false}, {"testerModeCheckBox", false}});
    EXPECT_EQ(currentButtons(), QStringLiteral("unlockButtonsPage"));
    EXPECT_EQ(child<QLabel>("userNameLabel")->text(), QStringLiteral("ann@hospital.example"));

    // Passing false takes the dialog off the screen.
    dialog.showIdleLockDialog(false);
    EXPECT_FALSE(dialog.isVisible());

    // Spinner and progress text are set first so that the update face has something to replace: it
    // must leave the spinner page, clear the progress label and start the bar at 0.
    dialog.setSpinnerVisible(true);
    dialog.setProgressText(QStringLiteral("Opening database"));
    dialog.showUpdateDialog();
    EXPECT_EQ(currentPage(), QStringLiteral("updatePage"));
    EXPECT_TRUE(child<QLabel>("progressLabel")->text().isEmpty());
    EXPECT_EQ(child<QLabel>("updateLabel")->text(), QStringLiteral("Downloading update..."));
    EXPECT_EQ(child<QProgressBar>("progressBar")->value(), 0);
    expectVisibility(dialog, {{"settingsButton", false}, {"reportErrorButton", false},
                                 {"testerModeCheckBox", false}, {"extraAlertLabel", false}});
}

// With download 7 registered, 50 of 200 bytes gives 25 percent. Progress of download 8 is ignored,
// and so is a total of 0, which allows no percentage; the bar keeps 25 in both cases. 199 of 200
// is 99.5 and shows as 99, so the bar does not read 100 before the end. The last call uses sizes
// that do not fit in 32 bits, and its 75 after 99 shows that the bar may also go back.
TEST_F(LoginDialogTest, UpdateProgressFollowsOnlyTheUpdatesDownload)
{
    showLoginFace();
    dialog.showUpdateDialog();
    dialog.setUpdateDownloadId(7);
    QProgressBar* bar = child<QProgressBar>("progressBar");
    dialog.onDownloadUrlProgress(50, 200, 7);
    EXPECT_EQ(bar->value(), 25);
    dialog.onDownloadUrlProgress(150, 200, 8);
    EXPECT_EQ(bar->value(), 25);
    dialog.onDownloadUrlProgress(150, 0, 7);
    EXPECT_EQ(bar->value(), 25);
    dialog.onDownloadUrlProgress(199, 200, 7);
    EXPECT_EQ(bar->value(), 99);
    dialog.onDownloadUrlProgress(3'000'000'000LL, 4'000'000'000LL, 7);
    EXPECT_EQ(bar->value(), 75);
}

TEST_F(LoginDialogTest, ProgressTextEndsInThreeDots)
{
    showLoginFace();
    // Only a text that already ends in three full stops is left alone. Two full stops get three
    // more, making five, and the single ellipsis character does not count as three dots. An empty
    // text stays empty, so that clearing the label does not leave bare dots.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"Verifying credentials", "Verifying credentials..."},
        {"Opening database...", "Opening database..."},
        {"Migrating..", "Migrating....."},
        {"Done…", "Done…..."},
        {"", ""},
    };
    for (const auto& [given, shown] : cases) {
        dialog.setProgressText(QString::fromUtf8(given));
        EXPECT_EQ(child<QLabel>("progressLabel")->text(), QString::fromUtf8(shown)) << given;
    }
}

// A count of 0 hides the bar, 1 uses the singular wording and 12 the plural. The badge is checked
// at each step because it must follow the count too, even back to 0 while hidden.
TEST_F(LoginDialogTest, TheNewMessagesBarFollowsTheUnreadCount)
{
    showUnlockFace();
    auto* bar = child<QWidget>("newMessagesWidget");
    auto* label = child<QLabel>("youHaveNewMessagesLabel");
    auto* badge = child<RecentPushButton>("unreadMessagesBadgeButton");
    EXPECT_TRUE(badge->isLongitudinal());
    EXPECT_FALSE(bar->isVisible());

    dialog.setUnreadBadge(1);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(label->text(), QStringLiteral("You have new message"));
    EXPECT_EQ(badge->badge(), 1);

    dialog.setUnreadBadge(12);
    EXPECT_EQ(label->text(), QStringLiteral("You have new messages"));
    EXPECT_EQ(badge->badge(), 12);

    dialog.setUnreadBadge(0);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(badge->badge(), 0);
}

// Closing the login form ends the program; the running event loop ends.
TEST_F(LoginDialogTest, ClosingTheLoginFormQuits)
{
    showLoginFace();
    // Quitting the application ends the running loop with code 0. The timeout uses code 1, so a
    // close that does not quit fails the comparison after five seconds and does not hang the test.
    QEventLoop loop;
    QTimer::singleShot(0, &dialog, &QWidget::close);
    QTimer::singleShot(5000, &loop, [&loop] { loop.exit(1); });
    EXPECT_EQ(loop.exec(), 0);
    EXPECT_FALSE(dialog.isVisible());
    forgetTheQuit();
}

// Runs a loop in which `close` happens; true when the loop was ended by a quit.
bool quitsWhile(const std::function<void()>& close)
{
    // Both timers start only once exec() runs, so `close` happens inside the loop, where a quit
    // can end it. The timeout leaves with 2 to differ from the 0 of a quit. When no quit is
    // expected, the call takes the full 300 ms.
    QEventLoop loop;
    QTimer::singleShot(0, &loop, close);
    QTimer::singleShot(300, &loop, [&loop] { loop.exit(2); });
    return loop.exec() == 0;
}

TEST_F(LoginDialogTest, TheUsersCloseOfTheUnlockFormMinimisesIt)
{
    showUnlockFace();
    dialog.m_hideOnClose = true;
    QSignalSpy closed(&dialog, &LoginDialog::closed);
    // Closing through the window handle takes the route of a close by the user, as opposed to the
    // dialog.close() further down. On the unlock form it may neither quit nor hide the window nor
    // emit closed; the window is only minimised.
    EXPECT_FALSE(quitsWhile([this] { dialog.windowHandle()->close(); }));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.windowState() & Qt::WindowMinimized);
    EXPECT_EQ(closed.count(), 0);

    // The application cleared the flag: its own close closes without quitting.
    dialog.m_hideOnClose = false;
    EXPECT_FALSE(quitsWhile([this] { dialog.close(); }));
    EXPECT_FALSE(dialog.isVisible());
}

// The same flag and the same kind of close as on the unlock form, but here the window is hidden
// and closed is emitted once. Without the flag, closing the login form ends the program.
TEST_F(LoginDialogTest, TheUsersCloseOfAnotherFaceWithHideOnCloseHidesIt)
{
    showLoginFace();
    dialog.m_hideOnClose = true;
    QSignalSpy closed(&dialog, &LoginDialog::closed);
    EXPECT_FALSE(quitsWhile([this] { dialog.windowHandle()->close(); }));
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(closed.count(), 1);
}

// Escape would hide a dialog without a close: the program would run on with
// no window.
TEST_F(LoginDialogTest, EscapeLeavesTheWindowUp)
{
    showLoginFace();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    // Sent to a field as well as to the dialog, because a key that a child widget does not handle
    // is passed up to its parent.
    QTest::keyClick(passwordField(), Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(LoginDialogTest, SettingsButtonAsksTheApplication)
{
    showLoginFace();
    QSignalSpy settings(&dialog, &LoginDialog::settingsClicked);
    QTest::mouseClick(child<QPushButton>("settingsButton"), Qt::LeftButton);
    EXPECT_EQ(settings.count(), 1);
}

// Another program fills in and ticks the form through messages to the
// fields' own windows.
TEST_F(LoginDialogTest, WindowMessagesFillInAndTickTheForm)
{
    showLoginFace();
    QLineEdit* userNameEdit = userNameField()->lineEdit();
    auto* autoStart = child<QCheckBox>("autoStartCheckBox");
    auto* rememberMe = child<QCheckBox>("rememberMeCheckBox");
    // Asking a child widget for winId() gives it a native window of its own. The messages are
    // matched to fields by these ids, so the two fields must not share one.
    const WId userNameWindow = userNameEdit->winId();
    const WId passwordWindow = passwordField()->winId();
    const WId autoStartWindow = autoStart->winId();
    const WId rememberMeWindow = rememberMe->winId();
    ASSERT_NE(userNameWindow, passwordWindow);

    // Starts at a value that no answer here uses, so the first check shows that the filter wrote
    // its result.
    long result = -1;
    using Message = LoginDialog::WindowMessage;
    // Text set by message is cleaned like typed text: "ann @x.com" loses its space. A handled
    // SetText answers 1, while a handled SetCheck answers 0.
    EXPECT_TRUE(dialog.winEventFilter({Message::SetText, userNameWindow, 0, QStringLiteral("ann @x.com")}, &result));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(dialog.userName(), QStringLiteral("ann@x.com"));
    EXPECT_TRUE(dialog.winEventFilter({Message::SetText, passwordWindow, 0, QStringLiteral("secret")}, &result));
    EXPECT_EQ(passwordField()->text(), QStringLiteral("secret"));
    // A check box takes no text, so the message is reported as not handled.
    EXPECT_FALSE(dialog.winEventFilter({Message::SetText, autoStartWindow, 0, QStringLiteral("x")}, &result));

    // The box is cleared first so that the tick can only come from the message. GetCheck then
    // returns the state through result.
    autoStart->setChecked(false);
    EXPECT_TRUE(dialog.winEventFilter({Message::SetCheck, autoStartWindow, 1, {}}, &result));
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(autoStart->isChecked());
    EXPECT_TRUE(dialog.winEventFilter({Message::GetCheck, autoStartWindow, 0, {}}, &result));
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(dialog.winEventFilter({Message::SetCheck, autoStartWindow, 0, {}}, &result));
    EXPECT_FALSE(autoStart->isChecked());
    // The indeterminate state is left to the default processing.
    EXPECT_FALSE(dialog.winEventFilter({Message::SetCheck, autoStartWindow, 2, {}}, &result));
    // A hidden box is not answered.
    ASSERT_FALSE(rememberMe->isVisible());
    EXPECT_FALSE(dialog.winEventFilter({Message::GetCheck, rememberMeWindow, 0, {}}, &result));
    EXPECT_FALSE(dialog.winEventFilter({0x0010, autoStartWindow, 0, {}}, &result));

    // On the unlock form the user-name field is hidden and takes no text.
    showUnlockFace();
    EXPECT_FALSE(dialog.winEventFilter({Message::SetText, userNameWindow, 0, QStringLiteral("bob@x.com")}, &result));
    // The password field is part of both faces, so it still takes text on the unlock form.
    EXPECT_TRUE(dialog.winEventFilter({Message::SetText, passwordWindow, 0, QStringLiteral("typed")}, &result));
}

// A picture of 80 by 80 pixels comes out at 54 by 54 in the label.
TEST_F(LoginDialogTest, AvatarIsACircleWithARing)
{
    QPixmap picture(80, 80);
    picture.fill(Qt::red);
    dialog.setAvatar(picture);
    dialog.setFullName(QStringLiteral("Ann Example"));
    const QPixmap shown = child<QLabel>("avatarLabel")->pixmap(Qt::ReturnByValue);
    EXPECT_EQ(shown.size(), QSize(54, 54));
    EXPECT_EQ(child<QLabel>("fullNameLabel")->text(), QStringLiteral("Ann Example"));
}

// On an X server without a window manager (which stacks and focuses
// nothing itself), the login form shown again after a sign-out comes up in
// front of the window that was in front, and takes the keyboard. The test
// runs itself again as a child on an Xvfb of its own, since the platform is
// chosen at start.
TEST(LoginDialogOnXvfb, ShownAgainItComesUpInFrontWithTheKeyboard)
{
    // The variable tells the two roles of this test apart: the child process finds it set and runs
    // the real check, while the parent prepares the display and starts the child.
    if (qEnvironmentVariableIsSet("KIVO_LOGIN_ON_XVFB")) {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        LoginDialog dialog;
        dialog.showLoginDialog();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 10000));
        // The form is shown and hidden once before the actual check, because the case at hand is a
        // window that is shown again, not a first showing.
        dialog.hide();
        // The other window, over the whole screen, in front and with the keyboard.
        QWidget other;
        other.setAutoFillBackground(true);
        QPalette red = other.palette();
        // Plain red marks the other window, so a single pixel read from the screen tells which of
        // the two is on top.
        red.setColor(QPalette::Window, Qt::red);
        other.setPalette(red);
        other.setGeometry(QGuiApplication::primaryScreen()->geometry());
        other.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, 10000));
        other.activateWindow();
        // The other window must hold the keyboard before the form returns; otherwise the focus
        // check below could pass without the form having taken anything.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == other.windowHandle(); }, 10000));

        dialog.showLoginDialog();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 10000));
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == dialog.windowHandle(); }, 5000))
            << "the keyboard stays with the other window";
        // What the screen shows in the middle of the form: the form, not the other window.
        const QPoint middle = dialog.frameGeometry().center();
        // Window 0 stands for the whole screen, so the grabbed pixel is what is visible there,
        // whichever window it belongs to.
        const auto shownThere = [&] {
            return QGuiApplication::primaryScreen()
                ->grabWindow(0, middle.x(), middle.y(), 1, 1)
                .toImage()
                .pixelColor(0, 0);
        };
        // Repeated for up to five seconds, since raising and painting a window reach the screen
        // with some delay.
        EXPECT_TRUE(QTest::qWaitFor([&] { return shownThere() != QColor(Qt::red); }, 5000))
            << "the form is under the other window";
        // Ends the child's role here; going on would start yet another display and child.
        return;
    }
    // Declared before the child process, so it is destroyed after it and the display lasts as long
    // as the child needs it.
    VirtualDisplay xvfb;
    const QString display = xvfb.start(20000, "1024x768x24");
    ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only the presence of this variable is tested, not its value.
    environment.insert(QStringLiteral("KIVO_LOGIN_ON_XVFB"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Keeps the xcb platform from setting up OpenGL, which the test does not need on the virtual
    // display.
    environment.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    environment.insert(QStringLiteral("DISPLAY"), display);
    // A shard's share would leave the one test named here out.
    environment.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    environment.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    child.setProcessEnvironment(environment);
    // Both output streams are joined, so the message of the exit code check below contains
    // everything the child printed.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Starts this same executable with a filter for this one test. The filter repeats the suite
    // and test names as text, so it has to change along with them, or the child would find nothing
    // to run.
    child.start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=LoginDialogOnXvfb.ShownAgainItComesUpInFrontWithTheKeyboard")});
    // The child's own waits add up to at most 50 seconds, four of 10 and two of 5, so it can
    // report its own failure before this limit is reached.
    ASSERT_TRUE(child.waitForFinished(60000));
    // Checked before the exit code, which means something only after a normal exit and not after a
    // crash.
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
}

} // namespace
} // namespace kivo::test
