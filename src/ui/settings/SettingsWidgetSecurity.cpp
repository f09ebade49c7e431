// The "Security" page of the settings window: the server's policy, read
// only, and the device actions: a password reset mail, deleting the user's
// data on this computer, deleting the settings.

#include "ui/settings/SettingsWidget.h"

#include "qslog/QsLog.h"
#include "ui/LoginDialog.h"
#include "ui/settings/DeviceSettingsHost.h"
#include "ui_SettingsGeneralPage.h"
#include "ui_SettingsSecurityPage.h"
#include "ui_SettingsWidget.h"
#include "util/Settings.h"
#include "webclient/WebClient.h"
#include "widget/PopupSheet.h"

#include <QPointer>

namespace {

QString onOff(bool on)
{
    return on ? QStringLiteral("On") : QStringLiteral("Off");
}

QString minutes(int value)
{
    return QStringLiteral("%1 min").arg(value);
}

// A notice over the window that needs no answer and keeps no loop running:
// it comes from a reply's signal.
void showNotice(QWidget* parent, const QString& text, bool warning)
{
    PopupSheet* sheet = warning ? PopupSheet::warningPopup(parent, QString(), text, QStringLiteral("password reset result"))
                                : PopupSheet::infoPopup(parent, QString(), text, QStringLiteral("password reset result"));
    QObject::connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    sheet->show();
}

} // namespace

void SettingsWidget::setupSecurityPage()
{
    securityUi = std::make_unique<Ui::SettingsSecurityPage>();
    auto* page = new QWidget(ui->securityPage);
    securityUi->setupUi(page);
    ui->securityPage->layout()->addWidget(page);
    loadSecuritySettings();

    connect(securityUi->resetPasswordButton, &QPushButton::clicked, this, &SettingsWidget::onResetPasswordClicked);
    connect(securityUi->deleteDataButton, &QPushButton::clicked, this, &SettingsWidget::onDeleteDataClicked);
    connect(securityUi->deleteSettingsButton, &QPushButton::clicked, this, &SettingsWidget::onDeleteSettingsClicked);
    enableDeviceActions();
}

void SettingsWidget::enableDeviceActions()
{
    // Without someone to carry them out the actions are offered disabled.
    securityUi->resetPasswordButton->setEnabled(m_webClient != nullptr);
    securityUi->deleteDataButton->setEnabled(m_deviceSettingsHost != nullptr);
    securityUi->deleteSettingsButton->setEnabled(m_deviceSettingsHost != nullptr);
}

void SettingsWidget::loadSecuritySettings()
{
    if (!securityUi)
        return;
    enableDeviceActions();
    if (!m_webClient)
        return;
    const WebClient::SecuritySettings policy = m_webClient->userInfo().securitySettings;
    securityUi->rememberUserNameTextIndicator->setText(onOff(policy.allowRememberUsername));
    securityUi->rememberPasswordTextIndicator->setText(onOff(policy.rememberPassword));
    // The server's time; 0 when its inactivity lock is off.
    securityUi->securityInactivyTimeLabel->setText(minutes(policy.inactivityTime));
    securityUi->securityFailedLoginLockoutTimeLabel->setText(minutes(policy.lockOutTime));
    // A choice of the user or of the installer stands over the server's policy.
    const Settings* settings = Settings::instance();
    const QString choice = settings ? settings->minimizeAfterLogin() : QString();
    if (!choice.contains(QLatin1String("user")) && !choice.contains(QLatin1String("installer")))
        generalUi->securityMinimizeAfterLoginSwitch->setChecked(policy.minimizeAfterLogin);
}

void SettingsWidget::onResetPasswordClicked()
{
    if (!m_webClient)
        return;
    const QString email = m_webClient->credentials().userName;
    const QPointer<SettingsWidget> self(this);
    if (!LoginDialog::showResetPasswordDialog(this, email) || !self || !m_webClient)
        return;
    QLOG_SUPPO() << "Password reset asked for in the settings";
    m_passwordResetRequested = true;
    m_webClient->resetPassword(email);
}

void SettingsWidget::onPasswordResetFinished(bool success, const QString& message)
{
    if (!m_passwordResetRequested)
        return;
    m_passwordResetRequested = false;
    if (success)
        showNotice(this, QStringLiteral("Please check your email for further instructions."), false);
    else
        showNotice(this,
                   message.isEmpty() ? QStringLiteral("The password could not be reset.")
                                     : QStringLiteral("The password could not be reset: ") + message,
                   true);
}

void SettingsWidget::onDeleteDataClicked()
{
    const QPointer<SettingsWidget> self(this);
    if (!PopupSheet::execQuestion(this, QStringLiteral("Are you sure to DELETE ALL DATA?"),
                                  QStringLiteral("delete all data question")) ||
        !self || !m_deviceSettingsHost)
        return;
    QLOG_SUPPO() << "Deleting all data of the user on user request";
    // The logout ends this window at the top of the event loop, after this returned.
    m_deviceSettingsHost->scheduleDeleteDatabaseAfterLogout();
    m_deviceSettingsHost->logout(QString());
}

void SettingsWidget::onDeleteSettingsClicked()
{
    const QPointer<SettingsWidget> self(this);
    if (!PopupSheet::execQuestion(this, QStringLiteral("Are you sure to DELETE SETTINGS?"),
                                  QStringLiteral("delete settings question")) ||
        !self || !m_deviceSettingsHost)
        return;
    QString error;
    const bool deleted = m_deviceSettingsHost->deleteSettings(&error);
    if (!self)
        return;
    if (deleted)
        PopupSheet::execInformation(this, QString(),
                                    QStringLiteral("You need to restart the application for the new settings to make effect"),
                                    QStringLiteral("settings deleted"));
    else
        PopupSheet::execWarning(this, QString(), QStringLiteral("Not every setting could be deleted:\n") + error,
                                QStringLiteral("settings not deleted"));
    // Nothing is asked again: the program ends once this has returned.
    if (self && m_deviceSettingsHost)
        m_deviceSettingsHost->quitLater();
}
