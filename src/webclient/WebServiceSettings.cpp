#include "webclient/WebServiceSettings.h"

#include "util/Settings.h"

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

QString WebServiceSettings::value(const char* key)
{
    return Settings::installerValue(QLatin1String(Group) + QLatin1Char('/') + QLatin1String(key))
        .toString()
        .trimmed();
}
