#pragma once

#include <QByteArray>
#include <QMap>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>

namespace kivo::test {

// Clears the proxy variables of the environment for its lifetime and puts
// back, when it ends, those variables, the application proxy and whether the
// process uses the system's proxy configuration: a test's proxy choice never
// reaches the next test.
class ProxyEnvironment
{
public:
    ProxyEnvironment()
        : m_usedSystemConfiguration(QNetworkProxyFactory::usesSystemConfiguration()),
          m_applicationProxy(QNetworkProxy::applicationProxy())
    {
        for (const char* name : names) {
            m_saved.insert(name, qgetenv(name));
            qunsetenv(name);
        }
    }

    ~ProxyEnvironment()
    {
        for (auto it = m_saved.constBegin(); it != m_saved.constEnd(); ++it) {
            if (it.value().isNull())
                qunsetenv(it.key().constData());
            else
                qputenv(it.key().constData(), it.value());
        }
        // Setting the application proxy drops the system configuration, so it goes first.
        QNetworkProxy::setApplicationProxy(m_applicationProxy);
        QNetworkProxyFactory::setUseSystemConfiguration(m_usedSystemConfiguration);
    }

    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

private:
    static constexpr const char* names[] = {"http_proxy", "https_proxy", "no_proxy", "all_proxy",
                                            "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "ALL_PROXY"};
    bool m_usedSystemConfiguration;
    QNetworkProxy m_applicationProxy;
    QMap<QByteArray, QByteArray> m_saved;
};

} // namespace kivo::test
