#pragma once

#include "models/SendMessageParams.h"

#include <QSet>
#include <QString>

// A message the user sent that cannot leave before the service has answered:
// its group chat is being created, the participants of its multiparty chat
// changed, or the person it goes to is being invited by address. The chat
// pane makes one at the user's Send and ends it at exactly one completion:
// the service's answer (the message then goes to the participants it was
// typed for, or its text back into the draft of the conversation it was
// typed in) or the end of the pane. Leaving the conversation does not end it;
// it only stops showing it.
struct PendingSend
{
    enum class WaitsFor {
        GroupChatCreation,
        ParticipantChange,
        Invitation,
    };

    // Tells the completions apart; never 0.
    int serial = 0;
    WaitsFor waitsFor = WaitsFor::GroupChatCreation;
    // The service request answered by the completion: the chat engine's for a
    // participant change, the web client's for an invitation.
    int requestId = 0;

    // The conversation it was typed in: its stored id (0 for a new one) and,
    // for a participant change, the multiparty chat being changed.
    int conversationId = 0;
    QString multipartyKivoId;
    // The recipients as typed; an invited person's address stands for the
    // kivo id that person has not got yet.
    QSet<QString> recipients;
    // Where the text goes back when it cannot be sent.
    QString draftKey;

    // The composer's content with the attachment's preview, and the message
    // (text, attachment, subject, priority, payload, the uuid of the new
    // conversation); its recipient is known only once the service answered.
    QString composerHtml;
    core::connect::SendMessageParams params;

    // The pane still shows the conversation it was typed in, disabled and
    // with the stand-in message, until the answer.
    bool shown = true;
};
