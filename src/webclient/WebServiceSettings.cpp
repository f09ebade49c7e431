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

bool WebServiceSettings::messagingServer(QString* host, int* port)
{
    const QString server = value(MessagingServerKey);
    const int colon = server.lastIndexOf(QLatin1Char(':'));
    const QString name = colon < 0 ? server : server.left(colon);
    int number = DefaultMessagingPort;
    if (colon >= 0) {
        bool ok = false;
        number = server.midRef(colon + 1).toInt(&ok);
        if (!ok || number <= 0 || number > 65535)
            return false;
    }
    if (name.isEmpty())
        return false;
    *host = name;
    *port = number;
    return true;
}

QString WebServiceSettings::value(const char* key)
{
    return Settings::installerValue(QLatin1String(Group) + QLatin1Char('/') + QLatin1String(key))
        .toString()
        .trimmed();
}
