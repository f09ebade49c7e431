#pragma once

#include <QString>
#include <QUrl>

// What a click on a link of the chat page asks for. The page's own links are
// relative paths; of other addresses only web and mail addresses are opened,
// since a message text is written by someone else and a file: or custom
// scheme would start a local program.
struct ChatPageLink
{
    enum Kind : int {
        None,
        Attachment,
        Acknowledge,
        ShowMessagesSince,
        ShowEarlierUnread,
        LoadPreviousMessages,
        Respond,
        ReportMeasurement,
        External,
        Refused,
    };

    Kind kind = None;
    // The message uuid, the kivo id to answer, the measurement type or the
    // number of days, by kind.
    QString first;
    // The attachment id or the measurement request's uuid.
    QString second;
    // For External: the address to open.
    QUrl url;

    static ChatPageLink parse(const QUrl& url);
};
