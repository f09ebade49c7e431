#include "webclient/WebServiceSettings.h"

#include <QSettings>

QString WebServiceSettings::productionServerUrl()
{
    return value(ProductionServerUrlKey);
}

QString WebServiceSettings::stagingServerUrl()
{
    return value(StagingServerUrlKey);
}

QString WebServiceSettings::testServerHostSuffix()
{
    return value(TestServerHostSuffixKey);
}

QString WebServiceSettings::incidentAccountEmail()
{
    return value(IncidentAccountEmailKey);
}

QString WebServiceSettings::incidentAccountPassword()
{
    return value(IncidentAccountPasswordKey);
}

QString WebServiceSettings::connectivityProbeUrl()
{
    const QString url = value(ConnectivityProbeUrlKey);
    return url.isEmpty() ? QLatin1String(DefaultConnectivityProbeUrl) : url;
}

bool WebServiceSettings::isNetworkProxyDisabled()
{
    QSettings settings(QSettings::SystemScope, QStringLiteral("KivoSOFT"), QStringLiteral("riruDODEVAR"));
    bool isNumber = false;
    const int value = settings.value(QLatin1String(DisableNetworkProxyKey)).toInt(&isNumber);
    return isNumber && value == 1;
}

QString WebServiceSettings::value(const char* key)
{
    QSettings settings(QSettings::SystemScope, QStringLiteral("KivoSOFT"), QStringLiteral("riruDODEVAR"));
    settings.beginGroup(QLatin1String(Group));
    return settings.value(QLatin1String(key)).toString().trimmed();
}
