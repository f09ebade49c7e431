// Screens of the windows and dialogs (src/ui/): the busy login window, the
// login window, the profile tile in each presence with its menu, and the
// away-message editor.

#include "FixtureDirectory.h"
#include "application/KivoApplication.h"
#include "Screenshots.h"

#include "application/UpdateOffer.h"
#include "session/LoginFailure.h"
#include "ui/BusyLoginDialog.h"
#include "ui/LoginDialog.h"
#include "ui/mainwindow/roster/KivoProfileMenu.h"
#include "ui/mainwindow/roster/ProfileButton.h"
#include "ui/mainwindow/roster/RosterAwayMessage.h"
#include "ui/mainwindow/roster/SetAwayMessagewidget.h"
#include "ui/settings/SupportEmailDialog.h"
#include "util/AppVersion.h"
#include "webclient/WebClient.h"
#include "widget/ContactTextEdit.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QMovie>
#include <QPainter>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

using kivo::screenshots::FixtureDirectory;
using kivo::screenshots::Stage;

// A second start handing its request to the running instance. Destroyed, not
// closed, at the end: closing would end the program's event loop.
KIVO_SCREENSHOT("busy-login-dialog")
{
    BusyLoginDialog dialog;
    dialog.open();
    const auto* spinner = dialog.findChild<QLabel*>(QStringLiteral("spinnerLabel"));
    stage.waitFor([&] {
        return dialog.isVisible() && spinner->movie() && spinner->movie()->currentFrameNumber() >= 0;
    });
    return stage.grab(&dialog);
}

// The login window: each face with fixture data, and each of its sheets.

namespace {

using kivo::screenshots::shownPopupSheet;

// A login window as the application prepares it: version, the autostart
// box offered, verbose titles on.
struct LoginWindow
{
    LoginWindow()
    {
        LoginViewModel::Domains domains;
        domains.serviceDomain = QStringLiteral("kivo.example");
        dialog.setDomains(domains);
        dialog.setApplicationVersion(QStringLiteral("Version: ") + AppVersion::text());
        dialog.setVerboseWindowTitles(true);
        dialog.setClock([] { return QDateTime(QDate(2026, 3, 2), QTime(9, 30, 0)); });
        dialog.move(40, 40);
    }

    QImage grab(Stage& stage)
    {
        stage.waitFor([this] { return dialog.isVisible(); });
        return stage.grab(&dialog);
    }

    // A sheet that runs modally: grabbed once its page is up over the window.
    QImage grabSheet(Stage& stage, const std::function<void()>& modal)
    {
        return stage.grabWhileModal(&dialog, modal, [this] { return shownPopupSheet(&dialog) != nullptr; });
    }

    // The message box of execChoice, grabbed once it is up.
    QImage grabChoice(Stage& stage, const QString& text, bool richText, const QStringList& buttons, bool lastIsEscape)
    {
        return stage.grabWhileModal(
            &dialog, [&] { dialog.execChoice(text, richText, buttons, lastIsEscape); },
            [this] {
                const auto* box = dialog.findChild<QMessageBox*>();
                return box && box->isVisible();
            });
    }

    void showFilledLoginForm()
    {
        dialog.setUserList({QStringLiteral("ann.moreau@hospital.example"), QStringLiteral("bob.tran@hospital.example")});
        dialog.setUserName(QStringLiteral("ann.moreau@hospital.example"));
        dialog.setPassword(QStringLiteral("correct horse"));
        dialog.setRememberMeVisible(true);
        dialog.setRememberMeChecked(true);
        dialog.setAutoStartChecked(true);
        dialog.showLoginDialog();
    }

    // The update page with the download at `percent`.
    void showUpdatePage(int percent)
    {
        dialog.showLoginDialog();
        dialog.showUpdateDialog();
        dialog.setUpdateDownloadId(4);
        dialog.onDownloadUrlProgress(percent, 100, 4);
    }

    void showUnlockForm()
    {
        dialog.setUserName(QStringLiteral("ann.moreau@hospital.example"));
        dialog.setFullName(QStringLiteral("Dr. Ann Moreau"));
        dialog.setAvatar(fixtureAvatar());
        dialog.showIdleLockDialog(true);
        dialog.setUnreadBadge(3);
    }

    static QPixmap fixtureAvatar()
    {
        QPixmap picture(96, 96);
        picture.fill(QColor(QStringLiteral("#7FB3D5")));
        QPainter painter(&picture);
        QFont font = painter.font();
        font.setPixelSize(40);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("AM"));
        return picture;
    }

    LoginDialog dialog;
};

} // namespace

KIVO_SCREENSHOT("login-dialog-sign-in")
{
    LoginWindow login;
    login.dialog.showLoginDialog();
    return login.grab(stage);
}

// Earlier users in the list, a remembered name and password, tester mode
// offered for a test account.
KIVO_SCREENSHOT("login-dialog-sign-in-filled")
{
    LoginWindow login;
    login.showFilledLoginForm();
    login.dialog.setTesterModeChecked(true);
    return login.grab(stage);
}

// The user's autostart entry exists: its box ticked.
KIVO_SCREENSHOT("login-dialog-sign-in-autostart")
{
    LoginWindow login;
    login.dialog.showLoginDialog();
    login.dialog.setAutoStartEnabled(true);
    login.dialog.setAutoStartChecked(true);
    return login.grab(stage);
}

KIVO_SCREENSHOT("login-dialog-sign-in-extra-alert")
{
    LoginWindow login;
    login.dialog.showLoginDialog();
    login.dialog.setExtraAlert(QStringLiteral("High DPI screen detected, application must be restarted"));
    return login.grab(stage);
}

// A start with "--delete-db" that deleted nothing says why under the form.
KIVO_SCREENSHOT("login-dialog-sign-in-database-not-deleted")
{
    LoginWindow login;
    login.dialog.showLoginDialog();
    login.dialog.setExtraAlert(QStringLiteral(
        "The database was not deleted: it is open in another instance of the application\n"
        "Path: /home/jody/.local/share/KivoSOFT/kivoDesktop/u-jody/kivo.db"));
    return login.grab(stage);
}

KIVO_SCREENSHOT("login-dialog-unlock")
{
    LoginWindow login;
    login.showUnlockForm();
    return login.grab(stage);
}

KIVO_SCREENSHOT("login-dialog-busy")
{
    LoginWindow login;
    login.dialog.showLoginDialog();
    login.dialog.setSpinnerVisible(true);
    login.dialog.setProgressText(QStringLiteral("Verifying credentials"));
    const auto* spinner = login.dialog.findChild<QLabel*>(QStringLiteral("spinnerLabel"));
    stage.waitFor([&] { return spinner->movie() && spinner->movie()->currentFrameNumber() >= 0; });
    return login.grab(stage);
}

// The login's steps with the user's database, in the order a first login shows them.
static QImage openingDatabase(kivo::screenshots::Stage& stage, const QString& text)
{
    LoginWindow login;
    login.dialog.showLoginDialog();
    login.dialog.setSpinnerVisible(true);
    login.dialog.setProgressText(text);
    const auto* spinner = login.dialog.findChild<QLabel*>(QStringLiteral("spinnerLabel"));
    stage.waitFor([&] { return spinner->movie() && spinner->movie()->currentFrameNumber() >= 0; });
    return login.grab(stage);
}

KIVO_SCREENSHOT("login-database-1-upgrading")
{
    return openingDatabase(stage, QStringLiteral("Upgrading database..."));
}

KIVO_SCREENSHOT("login-database-2-migrating")
{
    return openingDatabase(stage, QStringLiteral("Migrating database, please wait"));
}

KIVO_SCREENSHOT("login-database-3-updating")
{
    return openingDatabase(stage, QStringLiteral("Updating database to new structure, please wait"));
}

KIVO_SCREENSHOT("login-database-4-optimizing")
{
    return openingDatabase(stage, QStringLiteral("Optimizing database"));
}

KIVO_SCREENSHOT("login-database-5-user-configuration")
{
    return openingDatabase(stage, QStringLiteral("Getting user's configuration"));
}

// A file that cannot be opened at login: the question, then what Cancel leaves.
static const QString damagedDatabaseText =
    QStringLiteral("Cannot open the database: file is not a database\nPath: "
                   "/home/ann/.local/share/KivoSOFT/kivoDesktop/u1/kivo.db");

KIVO_SCREENSHOT("login-database-6-reset-question")
{
    LoginWindow login;
    login.dialog.showLoginDialog();
    login.dialog.setSpinnerVisible(true);
    login.dialog.setProgressText(QStringLiteral("Upgrading database..."));
    return login.grabSheet(stage, [&login] {
        login.dialog.execQuestion(damagedDatabaseText + QStringLiteral("\n\nDo you want to reset the database?"),
                                  QStringLiteral("Reset"), QStringLiteral("Cancel"));
    });
}

KIVO_SCREENSHOT("login-database-7-reset-declined")
{
    LoginWindow login;
    login.showFilledLoginForm();
    return login.grabSheet(stage, [&login] {
        login.dialog.execErrorMessage(damagedDatabaseText +
                                      QStringLiteral("\n\nRestart computer and try again.\n"
                                                     "If this error persists please reinstall the application."));
    });
}

KIVO_SCREENSHOT("login-dialog-update")
{
    LoginWindow login;
    login.showUpdatePage(45);
    return login.grab(stage);
}

// The update offered at login, as the application fills the box.
namespace {

QImage grabUpdateOffer(Stage& stage, const UpdateOffer::Prompt& prompt, bool allowSkip)
{
    LoginWindow login;
    login.dialog.showLoginDialog();
    login.dialog.setSpinnerVisible(true);
    login.dialog.setProgressText(QStringLiteral("Verifying credentials..."));
    QStringList buttons;
    for (const UpdateOffer::Choice choice : prompt.buttons)
        buttons << UpdateOffer::buttonText(choice);
    return login.grabChoice(stage, prompt.text, prompt.richText, buttons, allowSkip);
}

const QString updateMessage = QStringLiteral("riruDODEVAR 2.89 is available. It brings faster start-up and fixes.");
const QString releaseNotes = QStringLiteral("https://kivo.example/releases/2.89?from=2.88&os=linux");

} // namespace

KIVO_SCREENSHOT("login-update-1-offer")
{
    return grabUpdateOffer(stage, UpdateOffer::prompt(updateMessage, releaseNotes, true, 0, 88, 89, true), true);
}

KIVO_SCREENSHOT("login-update-2-previous-failed")
{
    return grabUpdateOffer(stage, UpdateOffer::prompt(updateMessage, releaseNotes, true, 1, 89, 89, true), true);
}

// Two failed attempts, or a package URL that was refused: only the installer page.
KIVO_SCREENSHOT("login-update-3-reinstall")
{
    return grabUpdateOffer(stage, UpdateOffer::prompt(updateMessage, QString(), true, 2, 89, 89, true), true);
}

// A version the server no longer accepts: no Skip.
KIVO_SCREENSHOT("login-update-4-required")
{
    return grabUpdateOffer(
        stage, UpdateOffer::prompt(QStringLiteral("This version is no longer supported. Please update."), QString(), true,
                                   0, 88, 89, false),
        false);
}

KIVO_SCREENSHOT("login-update-5-preparing")
{
    LoginWindow login;
    login.showUpdatePage(100);
    login.dialog.setUpdateLabel(QStringLiteral("Preparing for update..."));
    return login.grab(stage);
}

KIVO_SCREENSHOT("login-update-6-download-failed")
{
    LoginWindow login;
    login.showUpdatePage(37);
    return login.grabSheet(stage, [&login] { login.dialog.execErrorMessage(QStringLiteral("Cannot download the update")); });
}

KIVO_SCREENSHOT("login-update-7-version-incompatible")
{
    LoginWindow login;
    login.showFilledLoginForm();
    return login.grabChoice(stage, QStringLiteral("Version incompatibility, please upgrade."), false,
                            {QStringLiteral("Upgrade"), QStringLiteral("Cancel")}, true);
}

// The report-a-problem button without an internet connection.
KIVO_SCREENSHOT("login-report-no-internet")
{
    LoginWindow login;
    login.showFilledLoginForm();
    return login.grabSheet(stage, [&login] {
        login.dialog.showErrorMessage(QStringLiteral("Please check your internet connection and try again."));
    });
}

// "Report Error" of the login window: the problem report over the window, in
// its own colours, not the window's white labels.
KIVO_SCREENSHOT("login-report-problem-form")
{
    LoginWindow login;
    login.showFilledLoginForm();
    KivoApplication::SupportForm form;
    form.reportErrorMode = true;
    return stage.grabWhileModal(
        &login.dialog, [&] { KivoApplication::runSupportEmailDialog(&login.dialog, form); },
        [] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (qobject_cast<SupportEmailDialog*>(top) && top->isVisible())
                    return true;
            return false;
        });
}

// What the user typed fails the checks.
KIVO_SCREENSHOT("login-sheet-input-error")
{
    LoginWindow login;
    login.dialog.showLoginDialog();
    return login.grabSheet(stage, [&login] { login.dialog.onLoginClicked(); });
}

// The server's text holds markup: shown as written.
KIVO_SCREENSHOT("login-sheet-server-error")
{
    LoginWindow login;
    login.showFilledLoginForm();
    return login.grabSheet(stage, [&login] {
        login.dialog.execErrorMessage(
            QStringLiteral("Your account <b>is suspended</b> & <script>alert(1)</script>: call the help desk."));
    });
}

// An account whose server the installation does not configure: the kind of
// server and the account named, as the program words it, no blank host.
KIVO_SCREENSHOT("login-sheet-no-server-configured")
{
    LoginWindow login;
    login.dialog.showLoginDialog();
    login.dialog.setUserName(QStringLiteral("qa.nurse@ward3.test"));
    login.dialog.setPassword(QStringLiteral("secret"));
    const QString missing = WebClient::serverChoiceForUserId(QStringLiteral("qa.nurse@ward3.test")).missing;
    const LoginFailure failure =
        LoginFailure::from(missing, 301, 301, {}, QString(), QStringLiteral("sip.hospital.example"), 443);
    return login.grabSheet(stage, [&login, failure] { login.dialog.execErrorMessage(failure.text); });
}

KIVO_SCREENSHOT("login-sheet-incorrect-unlock-password")
{
    LoginWindow login;
    login.showUnlockForm();
    return login.grabSheet(stage, [&login] {
        login.dialog.execErrorMessage(QStringLiteral(
            "Incorrect password.\nYou have been signed out and what was open has closed: sign in again to go on."));
    });
}

// The login window after a logout whose change of the user's the service refused.
KIVO_SCREENSHOT("login-sheet-change-refused-at-logout")
{
    LoginWindow login;
    login.dialog.showLoginDialog();
    return login.grabSheet(stage, [&login] {
        login.dialog.showErrorMessage(
            QStringLiteral("Your status and away message did not reach the service before you were signed out "
                           "(Not now). Make it again once you are signed in."));
    });
}

KIVO_SCREENSHOT("login-sheet-reset-database-question")
{
    LoginWindow login;
    login.dialog.showLoginDialog();
    login.dialog.setSpinnerVisible(true);
    login.dialog.setProgressText(QStringLiteral("Opening database"));
    return login.grabSheet(stage, [&login] {
        login.dialog.execQuestion(
            QStringLiteral("The database could not be opened.\n\nDo you want to reset the database?"),
            QStringLiteral("Reset"), QStringLiteral("Cancel"));
    });
}

KIVO_SCREENSHOT("login-sheet-tester-mode-question")
{
    LoginWindow login;
    login.dialog.showLoginDialog();
    login.dialog.setUserName(QStringLiteral("qa.nurse@ward3.test"));
    login.dialog.setPassword(QStringLiteral("secret"));
    login.dialog.setTesterModeChecked(false);
    return login.grabSheet(stage, [&login] { login.dialog.onLoginClicked(); });
}

KIVO_SCREENSHOT("login-sheet-failed-login")
{
    LoginWindow login;
    login.showFilledLoginForm();
    return login.grabSheet(stage, [&login] {
        login.dialog.showInvalidCredentialsMessageBox(
            QStringLiteral("The e-mail address or the password is not correct."), true, QString(), QString());
    });
}

KIVO_SCREENSHOT("login-sheet-failed-login-custom-action")
{
    LoginWindow login;
    login.showFilledLoginForm();
    return login.grabSheet(stage, [&login] {
        login.dialog.showInvalidCredentialsMessageBox(QStringLiteral("Please sign in with your hospital account."),
            false, QStringLiteral("Sign in with SSO"), QStringLiteral("https://sso.hospital.example/start"));
    });
}

KIVO_SCREENSHOT("login-sheet-reset-password")
{
    LoginWindow login;
    login.showFilledLoginForm();
    return login.grabSheet(stage, [&login] {
        LoginDialog::showResetPasswordDialog(&login.dialog, QStringLiteral("ann.moreau@hospital.example"));
    });
}

KIVO_SCREENSHOT("login-sheet-device-locked")
{
    LoginWindow login;
    login.showFilledLoginForm();
    return login.grabSheet(stage, [&login] {
        login.dialog.showDeviceLockedMessageBox(
            QStringLiteral("This computer has been locked.\nPlease use your dashboard on the web to unlock it."));
    });
}

KIVO_SCREENSHOT("login-sheet-lock-out-countdown")
{
    LoginWindow login;
    login.showFilledLoginForm();
    const QDateTime until = QDateTime(QDate(2026, 3, 2), QTime(9, 30, 0)).addSecs(3724);
    return login.grabSheet(stage, [&login, until] {
        login.dialog.showDeviceLockedMessageBoxWithTimer(
            QStringLiteral("You have entered invalid credentials 3 times."), until);
    });
}

// A logout under way: the login window waits for the server's answer.
KIVO_SCREENSHOT("login-dialog-logging-out")
{
    LoginWindow login;
    login.showFilledLoginForm();
    login.dialog.setSpinnerVisible(true);
    login.dialog.setProgressText(QStringLiteral("Logging out"));
    const auto* spinner = login.dialog.findChild<QLabel*>(QStringLiteral("spinnerLabel"));
    stage.waitFor([&] { return spinner->movie() && spinner->movie()->currentFrameNumber() >= 0; });
    return login.grab(stage);
}

// The reason a session ended, shown once on the login window after the logout.
KIVO_SCREENSHOT("login-sheet-logged-out-with-reason")
{
    LoginWindow login;
    login.showFilledLoginForm();
    return login.grabSheet(stage, [&login] {
        login.dialog.showErrorMessage(QStringLiteral("You were logged out because database corruption was detected.\n"
                                                     "A new database will be created during next login."));
    });
}

// The service's change notification ended the session.
KIVO_SCREENSHOT("login-sheet-logged-out-by-the-service")
{
    LoginWindow login;
    login.showFilledLoginForm();
    return login.grabSheet(stage, [&login] {
        login.dialog.showErrorMessage(
            QStringLiteral("You were logged out because your email or password was changed"));
    });
}

// --- the main window's profile tile, its presence menu and the away-message editor ---


namespace {

KivoUser fixtureUser(KivoUser::PresenceStatus presence, const QString& message = QString())
{
    KivoUser user;
    user.kivoId = QStringLiteral("u100");
    user.firstName = QStringLiteral("Alice");
    user.lastName = QStringLiteral("Archer");
    user.presenceStatus = presence;
    user.presenceMessage = message;
    return user;
}

// The tile at the top of a left column, as the main window places it.
QWidget* tileColumn(Stage& stage, ProfileButton** button)
{
    QWidget* window = stage.blankWindow(QSize(290, 120));
    window->setStyleSheet(QStringLiteral("QWidget#column { background: #f4f6f8; }"));
    window->setObjectName(QStringLiteral("column"));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    *button = new ProfileButton(window);
    layout->addWidget(*button);
    layout->addStretch();
    return window;
}

QImage profileTile(Stage& stage, const KivoUser& user)
{
    ProfileButton* button = nullptr;
    QWidget* window = tileColumn(stage, &button);
    button->setUser(user);
    return stage.grab(window);
}

} // namespace

KIVO_SCREENSHOT("profile-tile-online")
{
    return profileTile(stage, fixtureUser(KivoUser::Online));
}

KIVO_SCREENSHOT("profile-tile-away")
{
    return profileTile(stage, fixtureUser(KivoUser::Away));
}

KIVO_SCREENSHOT("profile-tile-away-with-message")
{
    return profileTile(stage, fixtureUser(KivoUser::Away, QStringLiteral("In surgery until 3 pm, then in clinic")));
}

KIVO_SCREENSHOT("profile-tile-do-not-disturb")
{
    return profileTile(stage, fixtureUser(KivoUser::DoNotDisturb));
}

KIVO_SCREENSHOT("profile-tile-pager")
{
    return profileTile(stage, fixtureUser(KivoUser::Pager));
}

KIVO_SCREENSHOT("profile-tile-invisible")
{
    return profileTile(stage, fixtureUser(KivoUser::Invisible));
}

KIVO_SCREENSHOT("profile-tile-offline")
{
    return profileTile(stage, fixtureUser(KivoUser::Offline));
}

// A user with a picture on the server, before the avatar cache has it.
KIVO_SCREENSHOT("profile-tile-with-avatar-url")
{
    KivoUser user = fixtureUser(KivoUser::Online);
    user.avatarUrl = QStringLiteral("https://files.example.test/avatars/u100.jpg");
    return profileTile(stage, user);
}

// The preview of a newly chosen picture, shown before the server answers
// (the web client's network is switched off here).
KIVO_SCREENSHOT("profile-tile-chosen-avatar")
{
    ProfileButton* button = nullptr;
    QWidget* window = tileColumn(stage, &button);
    WebClient client;
    client.setDisableNetwork(true);
    client.setKivoId(QStringLiteral("u100"));
    button->setWebClient(&client);
    button->setUser(fixtureUser(KivoUser::Online));
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(QColor(0x2b, 0x6c, 0x9e));
    {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(0xf2, 0xc1, 0x8a));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(200, 130), 70, 80);
        painter.setBrush(QColor(0xff, 0xff, 0xff));
        painter.drawEllipse(QPointF(200, 330), 140, 110);
    }
    const QString path = QDir::home().filePath(QStringLiteral("portrait.jpg"));
    picture.save(path, "JPEG");
    button->setFileChooser([path](QWidget*) { return path; });
    button->chooseNewAvatar();
    QImage shot = stage.grab(window);
    button->setWebClient(nullptr);
    return shot;
}

// The roster's main menu with the presence submenu open; the menus' style
// sheet hides Qt's own item texts, the menu draws them, one item in two parts.
KIVO_SCREENSHOT("profile-menu-change-presence")
{
    QWidget* window = stage.window(QSize(560, 360));
    auto* tile = new ProfileButton(window);
    tile->setUser(fixtureUser(KivoUser::Online));
    tile->setGeometry(0, 44, 270, 68);
    tile->show();
    auto* menu = new KivoProfileMenu(window);
    menu->setMinimumWidth(210);
    menu->setStyleSheet(QStringLiteral(
        "QMenu { background: white; border: 1px solid #BABABA; font-size: 13px; } "
        "QMenu::item { color: transparent; padding: 8px 16px 8px 20px; } "
        "QMenu::icon { padding-left: 10px; } "
        "QMenu::item:selected { background: #E2E4E9; }"));
    tile->addMenuEntries(menu);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Signed in as<br><b>Alice Archer"));
    menu->addAction(QStringLiteral("Settings"));
    menu->addAction(QStringLiteral("Logout<br><i>(ends the session)"));
    const QPoint at = window->mapToGlobal(QPoint(8, 112));
    menu->popup(at);
    stage.waitFor([menu] { return menu->isVisible(); });
    QAction* presenceAction = menu->actions().first();
    menu->setActiveAction(presenceAction);
    QMenu* presence = presenceAction->menu();
    presence->popup(menu->mapToGlobal(menu->actionGeometry(presenceAction).topRight()));
    stage.waitFor([presence] { return presence->isVisible(); });
    presence->setActiveAction(presence->actions().at(1));
    QImage shot = stage.grab(window);
    presence->hide();
    menu->hide();
    return shot;
}

namespace {

// The editor over the fixture window at the place the roster puts it.
QImage awayEditor(Stage& stage, bool forwarding)
{
    QWidget* window = stage.window(QSize(560, 380));
    FixtureDirectory directory; // the forwarding contact is looked up among the stored users
    RosterAwayMessage away;
    away.onAwayClicked();
    SetAwayMessagewidget* popup = away.popup();
    popup->findChild<QTextEdit*>(QStringLiteral("awayMessageTextEdit"))
        ->setPlainText(QStringLiteral("In surgery until 3 pm. For urgent matters please page the on-call team."));
    if (forwarding)
        popup->setForwardingKivoId(QStringLiteral("u-joan"));
    popup->move(window->mapToGlobal(QPoint(16, 60)));
    popup->adjustSize();
    stage.waitFor([popup] { return popup->isVisible(); });
    stage.settle();
    QImage shot = stage.grab(window);
    QPainter painter(&shot);
    painter.drawImage(popup->mapToGlobal(QPoint(0, 0)) - window->mapToGlobal(QPoint(0, 0)), popup->grab().toImage());
    return shot;
}

} // namespace

KIVO_SCREENSHOT("away-message-editor")
{
    return awayEditor(stage, false);
}

KIVO_SCREENSHOT("away-message-editor-forwarding")
{
    return awayEditor(stage, true);
}
