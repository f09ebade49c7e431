/*
 * Lets the user choose a proxy and answer a proxy's request for credentials, through two
 * replaceable functions that the constructor points at the program's own dialogs. Both questions
 * follow one path: check that a runner is set, let it fill local values, and pass these on only
 * when it reports acceptance. An emptied runner leaves a warning in the log and no answer.
 */
#include "application/NetworkProxyChoice.h"

#include "qslog/QsLog.h"
#include "ui/CredentialsDialog.h"
#include "ui/NetworkProxySettingsDialog.h"
#include "util/NetworkProxySettings.h"
#include "widget/ModalLoop.h"

#include <QAuthenticator>
#include <QPointer>

namespace {

// The program's own dialogs behind the runners; each for one use, gone
// afterwards unless a closing window took it along.
bool runNetworkProxySettingsDialog(QWidget* parent, NetworkProxySettings* settings)
{
    const QPointer<NetworkProxySettingsDialog> dialog(new NetworkProxySettingsDialog(parent));
    // The loop runs before the pointer is tested, as the dialog can be destroyed while it runs. An
    // accepted dialog that is gone by then counts as cancelled, since its values can no longer be
    // read.
    const bool accepted = ModalLoop::exec(dialog) == QDialog::Accepted && dialog;
    if (accepted)
        *settings = dialog->settings();
    delete dialog.data();
    return accepted;
}

bool runCredentialsDialog(QWidget* parent, const QString& message, QString* userName, QString* password)
{
    const QPointer<CredentialsDialog> dialog(new CredentialsDialog(parent));
    dialog->setMessage(message);
    const bool accepted = ModalLoop::exec(dialog) == QDialog::Accepted && dialog;
    if (accepted) {
        *userName = dialog->userName();
        *password = dialog->password();
    }
    // The values were copied out above. If the dialog is already gone, data() is null and the
    // delete does nothing.
    delete dialog.data();
    return accepted;
}

} // namespace

NetworkProxyChoice::NetworkProxyChoice()
    : m_settingsDialogRunner(&runNetworkProxySettingsDialog), m_credentialsDialogRunner(&runCredentialsDialog)
{}

std::optional<QNetworkProxy> NetworkProxyChoice::runSettingsDialog(QWidget* parent) const
{
    if (!m_settingsDialogRunner) {
        // The button says so in the log rather than doing nothing unseen.
        QLOG_WARN() << "The network proxy settings dialog is not available yet";
        return std::nullopt;
    }
    NetworkProxySettings settings;
    settings.load();
    if (!m_settingsDialogRunner(parent, &settings))
        return std::nullopt;
    // m_proxy stays as it was: proxy() returns the former choice until the caller hands this
    // result to setProxy().
    return settings.toNetworkProxy();
}

void NetworkProxyChoice::answerAuthentication(const QNetworkProxy& proxy, QAuthenticator* authenticator,
                                              QWidget* parent) const
{
    if (!m_credentialsDialogRunner) {
        QLOG_WARN()
            << "The proxy" << proxy.hostName()
            << "requires authentication; no credentials dialog is available, the request goes on without";
        return;
    }
    QString userName;
    QString password;
    const QString text =
        QStringLiteral("The proxy server ") + proxy.hostName() + QStringLiteral(" requires authentication");
    if (!m_credentialsDialogRunner(parent, text, &userName, &password))
        return;
    authenticator->setUser(userName);
    authenticator->setPassword(password);
}
