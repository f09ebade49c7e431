#pragma once

#include <QString>

// What the command line asks of the whole run: the web client, the login, the
// database, the SIP layer, the login screen and the main window read it. The
// application object keeps its own copy; only an automatic-login message from
// a second instance changes that copy afterwards (the prefilled user name and
// password, and autoLogin).
struct CommandLineOptions
{
    bool disableSipTls = false;
    QString webServer;
    QString sipServer;
    bool autostart = false;
    bool quitOnClose = false;
    bool disableKivoStor = false;
    bool skipUserSessionMutex = false;
    // Also taken from the registry setting when the command line leaves it false.
    bool multipleInstances = false;
    bool multipleInstancesPerDesktop = false;
    bool useUserAvatarAsIcon = false;
    QString dbPath;
    // Hex text, or "plain" for a database without encryption. A secret.
    QString dbKey;
    // -1: no automation server.
    int apiPort = -1;
    bool forceNetworkLogin = false;
    bool logPlainTextSipMessage = false;
    bool disableSip = false;
    QString sipLogFile;
    bool disableNetwork = false;
    bool ignoreSslErrors = false;
    QString prefillUsername;
    // A secret.
    QString prefillPassword;
    // -1: not given; 1 "on"; 0 "off".
    int prefillRememberMe = -1;
    int prefillAutostartAtLogin = -1;
    bool verboseWindowTitles = true;
    bool autoLogin = false;
    bool enableStats = false;
    bool enableResponsivenessIndicator = false;
};
