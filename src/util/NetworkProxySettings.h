#pragma once

#include <QNetworkProxy>
#include <QString>

class QUrl;

// The user's proxy configuration as a value: which kind of proxy, and for a
// manual proxy its address and credentials. Kept in the per-user settings
// group "NetworkProxySettings", the password through SettingsHelper (it
// opens only for this user on this machine).
class NetworkProxySettings
{
public:
    enum ConfigType { SystemProxy = 0, NoProxy = 1, ManualProxy = 2 };

    static constexpr char Group[] = "NetworkProxySettings";
    // What the system proxy is asked for: a plain-HTTP page of a public site.
    static constexpr char SystemProxyProbeUrl[] = "http://example.com/";

    int configType = SystemProxy;
    QString hostName;
    int port = 0;
    QString userName;
    QString password; // decoded, in memory only

    // Fields absent from the store keep their defaults, so a user who never
    // saved anything gets the system proxy. Upgrades what older versions
    // wrote ("autoDetect", a password in an older form).
    void load();
    // False, with the reason, when the password could not be protected or
    // the store refused the write; nothing is stored then. Only the manual
    // kind stores a password.
    [[nodiscard]] bool save(QString* error = nullptr);

    // The proxy for the client's traffic. For the system kind this turns on
    // the system configuration of the process-wide proxy factory.
    QNetworkProxy toNetworkProxy() const;

    // The system's proxy for a request to `url` (process-wide system
    // configuration turned on). Where the system names no proxy for it, the
    // default proxy: each request then asks the system configuration itself,
    // which also knows the https_proxy and no_proxy of the environment.
    static QNetworkProxy systemProxyFor(const QUrl& url);

private:
    QNetworkProxy manualProxy() const;
};
