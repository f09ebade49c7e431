#pragma once

#include <QString>

#include <string>

// Care channels as the desktop tells them: conversations whose uuid is that of
// a stored FHIR encounter, letter case aside.
class CareChannel
{
public:
    // On the calling thread's kxlib connection; false on a database error.
    static bool isCareChannelConversation(const QString& conversationUuid);
    // "3/4/2021 5:05 pm" for "2021-03-04T17:05:00", on any machine's locale,
    // in the time the text gives (no conversion to local time); a date alone
    // is its midnight. Empty for text that is no ISO date or date-time.
    static QString formatIsoDateTime(const std::string& isoDateTime);
};
