#pragma once

#include <QString>

// The deployment's web service configuration, set by the installer in the
// machine-wide settings (organisation "KivoSOFT", application "riruDODEVAR",
// group "WebService"), never built into the program: the base URLs the
// server choice picks from, and the incident account that reports problems
// before anyone has logged in. Read afresh on every call.
class WebServiceSettings
{
public:
    static constexpr char Group[] = "WebService";
    static constexpr char ProductionServerUrlKey[] = "ProductionServerUrl";
    static constexpr char StagingServerUrlKey[] = "StagingServerUrl";
    // Appended to the letter of a per-letter test server ("b" + suffix).
    static constexpr char TestServerHostSuffixKey[] = "TestServerHostSuffix";
    static constexpr char IncidentAccountEmailKey[] = "IncidentAccountEmail";
    static constexpr char IncidentAccountPasswordKey[] = "IncidentAccountPassword";
    // A plain-HTTP page of a widely reachable public site: the firewall
    // probe and the system proxy lookup ask for it.
    static constexpr char ConnectivityProbeUrlKey[] = "ConnectivityProbeUrl";
    static constexpr char DefaultConnectivityProbeUrl[] = "http://example.com/";
    // "host[:port]" of the messaging (SIP) server the deployment's logins
    // are given, named to the user before any login reply has named it.
    static constexpr char MessagingServerKey[] = "MessagingServer";
    static constexpr int DefaultMessagingPort = 443;

    WebServiceSettings() = delete;

    // https base URLs without a trailing slash; empty when not configured.
    static QString productionServerUrl();
    static QString stagingServerUrl();
    static QString testServerHostSuffix();
    static QString incidentAccountEmail();
    static QString incidentAccountPassword();
    static QString connectivityProbeUrl();
    // False when no messaging server is configured or its port is not one.
    static bool messagingServer(QString* host, int* port);

private:
    static QString value(const char* key);
};
