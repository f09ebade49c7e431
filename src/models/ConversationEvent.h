#pragma once

#include <QDateTime>
#include <QString>

// A participants-changed event shown inside a conversation.
class ConversationEvent
{
public:
    enum Type : int {
        ParticipantsAdded = 0,
        ParticipantsRemoved = 1,
    };

    // The sentence shown, with the names read through the main connection,
    // so only on the GUI thread.
    QString toString() const;

    int id = 0;
    int conversationId = 0;
    int type = ParticipantsAdded;
    QString originatorKivoId;
    // Kivo ids of the participants concerned, separated by ";".
    QString payload;
    QDateTime timestamp;
};
