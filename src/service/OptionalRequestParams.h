#pragma once

#include <QMap>
#include <QString>
#include <QVariant>

// Options of one request of the REST client base, kept with it until it ends.
struct OptionalRequestParams
{
    // Handed back to BaseRestClient::onRequestFinished for a request without a callback.
    unsigned requestTag = 0;
    QVariant userData;
    // Extra request headers; an "Accept" entry replaces the default and names
    // the content type the reply must have. A followed redirect adds "Referer".
    QMap<QString, QString> headers;
    // When set, the reply body is written to this file as it arrives.
    QString destinationFilePath;
};
