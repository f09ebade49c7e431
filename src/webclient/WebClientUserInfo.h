#pragma once

#include "webclient/UserCredentials.h"
#include "models/KivoUser.h"
#include "models/SipServerInfo.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

// The server's security policy as the desktop applies it (WebClient::SecuritySettings).
struct WebClientSecuritySettings
{
    bool isInactivityLockEnabled = false;
    int inactivityTime = 0; // minutes
    int maxLoginAttempts = 0;
    int lockOutTime = 0;     // minutes
    int keepMessagesFor = 0; // days; 0 keeps them without limit
    bool rememberPassword = false;
    bool allowRememberUsername = false;
    bool minimizeAfterLogin = false;
    bool personalContacts = true;

    // The server's object ("inactivity_lock", "login_failure_attempts", ...).
    // What it leaves out takes the server's defaults: 5 attempts, 5 minutes
    // of lock-out, personal contacts on. Without the inactivity lock there is
    // no inactivity time. A member of another type (a flag that is no
    // boolean, a count that is no whole number from 0 to 2^31-1) is noted in
    // `misread`: the caller refuses the whole object.
    static WebClientSecuritySettings fromServerMap(const QVariantMap& settings, QStringList* misread);

    // The saved form ("isInactivityLockEnabled", "inactivityTime", ...); read
    // back, a missing key is false or 0, personal contacts on.
    QVariantMap toMap() const;
    static WebClientSecuritySettings fromMap(const QVariantMap& map);
};

// The feature switches of the user's organisation; the same keys on the wire
// and in the saved form. A missing key is off.
struct WebClientAppFeatures
{
    bool emrIntegration = false;
    bool faxIntegration = false;
    bool careChannels = false;
    bool onCallGroups = false;

    QVariantMap toMap() const;
    static WebClientAppFeatures fromMap(const QVariantMap& map);
};

// When calls to the user are escalated to another number.
struct WebClientEscalatedCallSettings
{
    QString escalationNumber;
    bool escalateWeekdays = false;
    bool escalateWeeknights = false;
    bool escalateWeekends = false;

    QVariantMap toMap() const;
    // The server's object, as stored whole; a member of another type reads
    // as empty or off and is noted in `misread`.
    static WebClientEscalatedCallSettings fromMap(const QVariantMap& map, QStringList* misread = nullptr);
};

// The SIP account of the signed-in user.
struct WebClientSipAccount
{
    SipServerInfo serverInfo;
    KivoUser user;    // a copy of the own user
    QString password; // the SIP digest password
};

// The signed-in user's session data (WebClient::UserInfo): filled by the login
// reply and the user configuration, saved for the next offline login.
struct WebClientUserInfo
{
    UserCredentials credentials;
    KivoUser ownUser;
    WebClientSipAccount sipAccount;
    WebClientSecuritySettings securitySettings;
    int scheduledPresenceStatus = 1;
    QString publicKeyMd5;
    QString apiKey;
    QString fileServerUrl;
    WebClientAppFeatures appFeatures;
    // From the last login reply; not saved.
    QString updateUrl;
    QString installerUrl;
    QString updateMessage;
    QString releaseNotesUrl;
    int currentVersion = 0;

    // The saved form: "credentials", "user", "sipAccount_serverInfo",
    // "securitySettings", "publicKeyMd5", "scheduledPresenceStatus",
    // "apiKey", "file_server_info" and "appFeatures".
    QVariantMap toMap() const;
    // A missing key reads as the empty value of its type (no scheduled
    // presence: 0). The SIP account's user and password follow the user and
    // the credentials read.
    static WebClientUserInfo fromMap(const QVariantMap& map);
};
