/*
 * Puts one LoginDialog behind the screen interface. Calls go down: apart from window() and
 * setHideOnClose(), a method hands its arguments unchanged to one dialog method and returns its
 * answer. Requests come back up: the constructor chains the dialog's signals to those of events().
 * The dialog holds the state, so nothing needs to be kept in step here. Calls that run a sheet
 * return only after it ends, and a request may be emitted before they return.
 */
#include "ui/LoginDialogScreen.h"

#include "ui/LoginDialog.h"

LoginDialogScreen::LoginDialogScreen() : m_dialog(std::make_unique<LoginDialog>())
{
    // The receiver is a member of the base class, so it already exists here and outlives the
    // dialog. Signals are connected to signals: a listener on events() hears the dialog's request
    // with the same arguments and no slot in between.
    LoginScreenEvents* to = events();
    QObject::connect(m_dialog.get(), &LoginDialog::loginClicked, to, &LoginScreenEvents::loginClicked);
    QObject::connect(m_dialog.get(), &LoginDialog::reportErrorClicked, to, &LoginScreenEvents::reportErrorClicked);
    QObject::connect(m_dialog.get(), &LoginDialog::unlockClicked, to, &LoginScreenEvents::unlockClicked);
    QObject::connect(m_dialog.get(), &LoginDialog::switchUserClicked, to, &LoginScreenEvents::switchUserClicked);
    QObject::connect(m_dialog.get(), &LoginDialog::settingsClicked, to, &LoginScreenEvents::settingsClicked);
    QObject::connect(m_dialog.get(), &LoginDialog::passwordResetRequested, to,
                     &LoginScreenEvents::passwordResetRequested);
}

// Defaulted here, where LoginDialog is a complete type; the unique_ptr cannot delete it from the
// header's forward declaration.
LoginDialogScreen::~LoginDialogScreen() = default;

QWidget* LoginDialogScreen::window()
{
    // The screen keeps ownership; a caller that deleted this widget would cause a second delete in
    // the destructor.
    return m_dialog.get();
}

void LoginDialogScreen::setUserName(const QString& userName)
{
    m_dialog->setUserName(userName);
}

void LoginDialogScreen::setPassword(const QString& password)
{
    m_dialog->setPassword(password);
}

void LoginDialogScreen::onLoginClicked()
{
    m_dialog->onLoginClicked();
}

void LoginDialogScreen::showLoginDialog()
{
    m_dialog->showLoginDialog();
}

void LoginDialogScreen::setExtraAlert(const QString& text)
{
    m_dialog->setExtraAlert(text);
}

void LoginDialogScreen::setVersionText(const QString& text)
{
    m_dialog->setApplicationVersion(text);
}

void LoginDialogScreen::setProgressText(const QString& text)
{
    m_dialog->setProgressText(text);
}

void LoginDialogScreen::showErrorMessage(const QString& text)
{
    m_dialog->showErrorMessage(text);
}

bool LoginDialogScreen::execQuestion(const QString& text, const QString& primaryText, const QString& secondaryText)
{
    // Runs a nested event loop, and the dialog still resets its spinner and title afterwards, so
    // the screen must not be deleted while the question is open. Dismissing the sheet counts as
    // false.
    return m_dialog->execQuestion(text, primaryText, secondaryText);
}

void LoginDialogScreen::setSettingsButtonEnabled(bool enabled)
{
    m_dialog->setSettingsButtonEnabled(enabled);
}

void LoginDialogScreen::setReportErrorButtonEnabled(bool enabled)
{
    m_dialog->setReportErrorButtonEnabled(enabled);
}

void LoginDialogScreen::setVerboseWindowTitles(bool verbose)
{
    m_dialog->setVerboseWindowTitles(verbose);
}

bool LoginDialogScreen::isRememberMeChecked() const
{
    return m_dialog->isRememberMeChecked();
}

bool LoginDialogScreen::isRememberMeVisible() const
{
    // Reads a flag the dialog stores, not the state of a widget, so the answer does not depend on
    // the window being on screen.
    return m_dialog->isRememberMeVisible();
}

bool LoginDialogScreen::isTesterModeChecked() const
{
    return m_dialog->isTesterModeChecked();
}

void LoginDialogScreen::setSpinnerVisible(bool visible)
{
    m_dialog->setSpinnerVisible(visible);
}

void LoginDialogScreen::execErrorMessage(const QString& text)
{
    m_dialog->execErrorMessage(text);
}

void LoginDialogScreen::showInvalidCredentialsMessageBox(const QString& message, bool plain,
                                                         const QString& actionLabel, const QString& actionUrl)
{
    // `plain` arrives as the dialog's offerPasswordReset: when true, label and URL are ignored,
    // and a confirmed reset emits passwordResetRequested before this returns. When false, the
    // action button appears only with a label and an http or https URL that has a host.
    m_dialog->showInvalidCredentialsMessageBox(message, plain, actionLabel, actionUrl);
}

void LoginDialogScreen::setUserList(const QStringList& userNames)
{
    m_dialog->setUserList(userNames);
}

void LoginDialogScreen::setRememberMeChecked(bool checked)
{
    m_dialog->setRememberMeChecked(checked);
}

void LoginDialogScreen::setRememberMeVisible(bool visible)
{
    m_dialog->setRememberMeVisible(visible);
}

void LoginDialogScreen::setAutoStartChecked(bool checked)
{
    m_dialog->setAutoStartChecked(checked);
}

void LoginDialogScreen::setAutoStartEnabled(bool enabled)
{
    m_dialog->setAutoStartEnabled(enabled);
}

bool LoginDialogScreen::isAutoStartChecked() const
{
    return m_dialog->isAutoStartChecked();
}

void LoginDialogScreen::setTesterModeChecked(bool checked)
{
    m_dialog->setTesterModeChecked(checked);
}

int LoginDialogScreen::execChoice(const QString& text, bool richText, const QStringList& buttons, bool lastIsEscape)
{
    return m_dialog->execChoice(text, richText, buttons, lastIsEscape);
}

void LoginDialogScreen::showUpdateDialog()
{
    m_dialog->showUpdateDialog();
}

void LoginDialogScreen::setUpdateDownloadId(int id)
{
    m_dialog->setUpdateDownloadId(id);
}

int LoginDialogScreen::updateDownloadId() const
{
    return m_dialog->updateDownloadId();
}

void LoginDialogScreen::setUpdateLabel(const QString& text)
{
    m_dialog->setUpdateLabel(text);
}

void LoginDialogScreen::onDownloadUrlProgress(qint64 bytesTransferred, qint64 bytesTotal, int id)
{
    m_dialog->onDownloadUrlProgress(bytesTransferred, bytesTotal, id);
}

void LoginDialogScreen::showDeviceLockedMessageBoxWithTimer(const QString& text, const QDateTime& until)
{
    // The dialog counts whole seconds left plus one: with `until` 65 seconds ahead the sheet
    // starts at "1 minute 6 seconds", and with `until` one second past the count is 0 and no sheet
    // opens.
    m_dialog->showDeviceLockedMessageBoxWithTimer(text, until);
}

void LoginDialogScreen::setDeviceLockedNote(const QString& note)
{
    // Call this while the countdown is open, from its event loop: starting a countdown clears the
    // note, so one set beforehand is lost. An open sheet shows the new text at once.
    m_dialog->setDeviceLockedNote(note);
}

void LoginDialogScreen::showIdleLockDialog(bool show)
{
    m_dialog->showIdleLockDialog(show);
}

void LoginDialogScreen::setUnlockPassword(const QString& password)
{
    m_dialog->setUnlockPassword(password);
}

void LoginDialogScreen::setFullName(const QString& fullName)
{
    m_dialog->setFullName(fullName);
}

void LoginDialogScreen::setAvatar(const QPixmap& avatar)
{
    m_dialog->setAvatar(avatar);
}

void LoginDialogScreen::setUnreadBadge(int count)
{
    m_dialog->setUnreadBadge(count);
}

void LoginDialogScreen::setHideOnClose(bool hide)
{
    // A plain public field of the dialog, so setting it has no immediate effect.
    m_dialog->m_hideOnClose = hide;
}

void LoginDialogScreen::showDeviceLockedMessageBox(const QString& text)
{
    // Opens no second sheet while a countdown is visible. Otherwise the Unlock button emits
    // unlockClicked, with the form's current name and password, before this returns.
    m_dialog->showDeviceLockedMessageBox(text);
}
