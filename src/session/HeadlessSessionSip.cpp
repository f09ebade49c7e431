// The session's SIP layer: started with the account of the login reply (as
// the command line's server and transport change it), restarted when the
// user configuration moves the server, and the download of what the server
// kept for the user once the layer runs.

#include "session/HeadlessSession.h"

#include "session/SipServerOption.h"
#include "session/WebSipResolver.h"

#include "core/connect/RiruDodevar.h"
#include "core/connect/WebContactResolver.h"
#include "core/connect/store/DBHelperConversation.h"
#include "db/Database.h"
#include "duvoz/duvoz/controller/KxGetMessagesTask.h"
#include "qslog/QsLog.h"
#include "sip/KivoSip.h"
#include "webclient/WebClient.h"
#include "webclient/WebServiceSettings.h"

SipAccountSettings HeadlessSession::messagingServer() const
{
    if (!m_lastSipServer.host.isEmpty())
        return m_lastSipServer;
    SipAccountSettings server;
    if (!m_options.sipServer.isEmpty()) {
        if (!SipServerOption::apply(m_options.sipServer, m_options.disableSipTls, &server))
            return SipAccountSettings();
        return server;
    }
    // Before any login reply named one: the server the deployment's logins
    // are given, so a first failed login names both hosts it needs.
    int port = 0;
    if (!WebServiceSettings::messagingServer(&server.host, &port))
        return SipAccountSettings();
    server.port = static_cast<quint16>(port);
    return server;
}

bool HeadlessSession::sipAccount(SipAccountSettings* account) const
{
    const WebClient::UserInfo& info = m_webClient->userInfo();
    account->serverId = info.sipAccount.serverInfo.id;
    account->host = info.sipAccount.serverInfo.fqdn;
    account->port = info.sipAccount.serverInfo.port;
    account->transport = info.sipAccount.serverInfo.transport;
    account->multiDevice = info.sipAccount.serverInfo.multiDevice;
    account->user = info.ownUser;
    account->password = info.sipAccount.password;
    if (SipServerOption::apply(m_options.sipServer, m_options.disableSipTls, account)) {
        m_lastSipServer.host = account->host;
        m_lastSipServer.port = account->port;
        m_lastSipServer.transport = account->transport;
        return true;
    }
    QLOG_ERROR() << "Cannot read the SIP server" << m_options.sipServer;
    return false;
}

void HeadlessSession::onSipConfigChanged(bool fqdnChanged, bool)
{
    if (m_state != State::LoggedIn || !m_services.sip || m_options.disableSip)
        return;
    if (!fqdnChanged) {
        changeSipAccount();
        return;
    }
    // Another server may know other contacts: the list first, then SIP.
    QLOG_SUPPO() << "SIP server fqdn change detected, calling get_paged_contacts (from KivoApplication)";
    m_sipConfigChanged = true;
    m_webClient->continueGetPagedContacts(true, false);
}

void HeadlessSession::onGotAllContacts()
{
    if (m_sipConfigChanged)
        changeSipAccount();
}

void HeadlessSession::changeSipAccount()
{
    m_sipConfigChanged = false;
    if (m_state != State::LoggedIn || !m_services.sip)
        return;
    // The command line's server and transport hold for every account of the
    // run, not only the first.
    SipAccountSettings account;
    if (!sipAccount(&account)) {
        emit registrationChanged(false, 0);
        return;
    }
    QLOG_SUPPO() << "SIP server config change detected, restarting stack:"
                 << QStringLiteral("%1:%2").arg(account.host).arg(account.port) << account.transport;
    if (m_services.engine)
        m_services.engine->setUser(account.user);
    m_services.sip->setAccountSettings(account);
    if (!m_services.sip->restart())
        emit registrationChanged(false, 0);
}

void HeadlessSession::onUndecipherableMessageReceived()
{
    if (!m_webClient || !m_crypto)
        return;
    // The sender may have used a key pair this device has not stored yet;
    // the pair that comes is stored as at login.
    QLOG_SUPPO() << "Getting key pair from the server in response to UNDECIPHERABLE message";
    m_webClient->getKeyPair(false);
}

bool HeadlessSession::startSip()
{
    SipAccountSettings account;
    if (!sipAccount(&account)) {
        emit registrationChanged(false, 0);
        return false;
    }
    SipLayerOptions layerOptions = m_options.sip;
    if (layerOptions.tlsRootCertificates.isEmpty())
        layerOptions.tlsRootCertificates = m_options.caFile;
    m_services.sip->setOptions(layerOptions);
    if (m_options.logPlainTextSipMessage)
        m_services.sip->setLogPlainTextSipMessage(true);
    m_services.sip->setLogFile(m_options.sipLogFile);
    m_services.sip->setCrypto(m_crypto.get());
    m_services.sip->setDatabase(m_database->database());
    m_services.sip->setKeySource(m_services.resolver.get());
    m_services.sip->setContactDirectory(m_services.contactResolver.get());
    m_services.sip->setAccountSettings(account);
    if (!m_services.sip->start())
        emit registrationChanged(false, 0);
    return true;
}

void HeadlessSession::startKeptTrafficDownload()
{
    // What the server could not hand over while SIP did not reach the user;
    // a message that also comes with the SIP message dump is dropped there
    // as a duplicate.
    const bool isDbEmpty = core::connect::DBHelperConversation::getMessagesCount(m_database->database()) == 0;
    m_services.keptTrafficDownload = std::make_unique<kx::GetMessagesTask>();
    m_services.keptTrafficDownload->start(isDbEmpty, [this](bool error) {
        if (error)
            QLOG_WARN() << "The download of what the server kept for the user failed";
        else
            QLOG_SUPPO() << "The download of what the server kept for the user finished";
        emit keptTrafficDownloadFinished(error);
    });
}
