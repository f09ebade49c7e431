#pragma once

#include "models/SendMessageParams.h"
#include "ui/mainwindow/chat/ShownConversation.h"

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

    // Which way the user's Send goes: into the conversation shown, into a new
    // conversation with its one recipient, or to wait for one of the answers
    // above.
    enum class Route {
        ShownConversation,
        NewConversation,
        GroupChatCreation,
        ParticipantChange,
        Invitation,
    };

    // The Send goes into the stored conversation shown: its recipients and
    // its topic (whatever the case) are those typed.
    static bool goesToShownConversation(const ShownConversation& shown, const QString& subject,
                                        const QSet<QString>& recipients)
    {
        return shown.id > 0 && shown.subject.trimmed().toLower() == subject.toLower() &&
               shown.participantIds == recipients;
    }

    // `multipartyStored`: the shown multiparty chat (the baseline) is still
    // stored, so other recipients change it rather than start a new chat.
    // `soleRecipientInvited`: the first recipient is a person typed as an
    // address, who has no kivo id yet.
    static Route route(bool toShownConversation, bool multipartyStored, int recipientCount,
                       bool soleRecipientInvited)
    {
        if (toShownConversation)
            return Route::ShownConversation;
        if (multipartyStored)
            return Route::ParticipantChange;
        if (recipientCount > 1)
            return Route::GroupChatCreation;
        if (soleRecipientInvited)
            return Route::Invitation;
        return Route::NewConversation;
    }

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
