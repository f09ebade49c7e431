#pragma once

#include <QNetworkProxy>

#include <functional>
#include <optional>

class NetworkProxySettings;
class QAuthenticator;
class QWidget;

// The proxy the program's web clients go through: the one chosen last (the
// command line's, the settings dialog's), the dialog of the login window
// that chooses it, and the credentials a proxy asks for. The dialogs are
// runners, by default the program's own, so a test answers them. GUI thread only.
class NetworkProxyChoice
{
public:
    // Runs the proxy settings dialog over the window, filled from and saving
    // to `settings`; true when the user accepted it.
    using SettingsDialogRunner = std::function<bool(QWidget* parent, NetworkProxySettings* settings)>;
    // Asks for a proxy's user name and password over the window with the
    // message; true when the user gave them.
    using CredentialsDialogRunner =
        std::function<bool(QWidget* parent, const QString& message, QString* userName, QString* password)>;

    NetworkProxyChoice();

    QNetworkProxy proxy() const { return m_proxy; }
    void setProxy(const QNetworkProxy& proxy) { m_proxy = proxy; }

    // None: there is no dialog to run.
    void setSettingsDialogRunner(SettingsDialogRunner runner) { m_settingsDialogRunner = std::move(runner); }
    bool hasSettingsDialog() const { return bool(m_settingsDialogRunner); }
    // None: a proxy's challenge goes unanswered.
    void setCredentialsDialogRunner(CredentialsDialogRunner runner)
    {
        m_credentialsDialogRunner = std::move(runner);
    }

    // The settings dialog over the window, filled from the stored settings:
    // the proxy the user accepted (and stored), else none. Without a dialog
    // none, and the log says so.
    std::optional<QNetworkProxy> runSettingsDialog(QWidget* parent) const;
    // The proxy's challenge: the credentials dialog over the window; when it
    // is cancelled or there is none, the authenticator stays untouched.
    void answerAuthentication(const QNetworkProxy& proxy, QAuthenticator* authenticator,
                              QWidget* parent) const;

private:
    QNetworkProxy m_proxy = QNetworkProxy(QNetworkProxy::NoProxy);
    SettingsDialogRunner m_settingsDialogRunner;
    CredentialsDialogRunner m_credentialsDialogRunner;
};
