#include "util/NetworkProxySettings.h"

#include "duvoz/duvoz/util/KxSettingsFile.h"
#include "qslog/QsLog.h"
#include "util/SettingsHelper.h"

#include <QNetworkProxyFactory>
#include <QSettings>
#include <QUrl>

namespace {

const QString configTypeKey = QStringLiteral("configType");
const QString autoDetectKey = QStringLiteral("autoDetect");
const QString hostNameKey = QStringLiteral("hostName");
const QString portKey = QStringLiteral("port");
const QString userNameKey = QStringLiteral("userName");
const QString passwordKey = QStringLiteral("password");

} // namespace

void NetworkProxySettings::load()
{
    const QSettings settings;
    const auto key = [](const QString& name) { return QLatin1String(Group) + QLatin1Char('/') + name; };
    configType = settings.value(key(configTypeKey), int(SystemProxy)).toInt();
    // Older versions kept a switch instead of the type; off meant their manual proxy.
    if (settings.contains(key(autoDetectKey)) && !settings.value(key(autoDetectKey), true).toBool())
        configType = ManualProxy;
    hostName = settings.value(key(hostNameKey)).toString();
    port = settings.value(key(portKey)).toInt();
    userName = settings.value(key(userNameKey)).toString();
    password = SettingsHelper::readPassword(settings, key(passwordKey));
}

bool NetworkProxySettings::save(QString* error)
{
    // Only a manual proxy has a password of ours; the other kinds keep none,
    // whatever the form's disabled fields held. The password goes first:
    // when it cannot be protected nothing else changes.
    const bool keepsPassword = configType == ManualProxy && !password.isEmpty();
    const QByteArray encodedPassword =
        keepsPassword ? SettingsHelper::encodePassword(password, error) : QByteArray();
    if (keepsPassword && encodedPassword.isEmpty())
        return false;
    QString why;
    const bool saved = kx::SettingsFile::write(
        [&](QSettings& file) {
            file.beginGroup(QLatin1String(Group));
            if (keepsPassword)
                file.setValue(passwordKey, encodedPassword);
            else
                file.remove(passwordKey);
            file.setValue(configTypeKey, configType);
            file.setValue(hostNameKey, hostName);
            file.setValue(portKey, port);
            file.setValue(userNameKey, userName);
            file.remove(autoDetectKey);
        },
        &why);
    if (!saved && error)
        *error = QStringLiteral("Cannot write the settings file (%1): %2").arg(why, kx::SettingsFile::path());
    return saved;
}

QNetworkProxy NetworkProxySettings::toNetworkProxy() const
{
    switch (configType) {
    case ManualProxy:
        // A port the proxy type cannot hold is as unusable as none.
        if (hostName.isEmpty() || port <= 0 || port > 0xffff)
            return QNetworkProxy(QNetworkProxy::NoProxy);
        return manualProxy();
    case NoProxy:
        return QNetworkProxy(QNetworkProxy::NoProxy);
    case SystemProxy:
        return systemProxyFor(QUrl(QLatin1String(SystemProxyProbeUrl)));
    default:
        return QNetworkProxy(QNetworkProxy::DefaultProxy);
    }
}

QNetworkProxy NetworkProxySettings::manualProxy() const
{
    QNetworkProxy proxy(QNetworkProxy::HttpProxy, hostName, quint16(port));
    // Qt remembers the credentials the user answered under the proxy's user
    // name, and an empty name read back from the file is not the missing one
    // they were remembered under: every new connection would ask again.
    if (!userName.isEmpty())
        proxy.setUser(userName);
    if (!password.isEmpty())
        proxy.setPassword(password);
    return proxy;
}

QNetworkProxy NetworkProxySettings::systemProxyFor(const QUrl& url)
{
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    const QNetworkProxyQuery query(url.host(), url.port(80), QStringLiteral("http"), QNetworkProxyQuery::UrlRequest);
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(query);
    if (proxies.isEmpty())
        return QNetworkProxy(QNetworkProxy::DefaultProxy);
    const QNetworkProxy& proxy = proxies.first();
    QLOG_DEBUG() << "Proxy type:" << int(proxy.type()) << "Proxy capabilities:" << int(proxy.capabilities())
                 << "Proxy hostName:" << proxy.hostName() << "Proxy port:" << proxy.port();
    if (proxy.type() != QNetworkProxy::NoProxy)
        return proxy;
    // The system names no proxy for plain HTTP, which still leaves what it
    // says per request (an https_proxy alone, exceptions by host).
    return QNetworkProxy(QNetworkProxy::DefaultProxy);
}
