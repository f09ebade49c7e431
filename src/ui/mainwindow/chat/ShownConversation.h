#pragma once

#include "models/KivoContact.h"

#include <QSet>
#include <QString>

// The conversation the chat pane shows, as one value: the stored conversation
// (or the one the next send starts), the multiparty chat's participants as
// the service last had them, and what was settled for it so far. Every
// change of its flags is one of the steps below; leaving the conversation
// (clear) or opening a stored one (showStored) forgets them together, so no
// flag of one conversation steers a send in the next.
class ShownConversation
{
public:
    // The shown multiparty chat as the service has it: a change of the
    // participants is sent as the difference from it, and only while it is
    // set does a Send with other recipients change that chat.
    struct Baseline
    {
        int id = 0;
        QString uuid;
        QString kivoId;
        QSet<QString> participantIds;
    };

    // 0 while no stored conversation is open.
    int id = 0;
    QString uuid;
    // The uuid the first message of a conversation not stored yet takes.
    QString newConversationUuid;
    QString subject;
    // The user, group or multiparty chat the conversation is held with.
    QString kivoId;
    QSet<QString> participantIds;
    QSet<KivoContact> contacts;

    bool isCareChannel() const { return m_isCareChannel; }
    bool isMultiParty() const;
    void setConversation(int conversationId, const QString& conversationUuid);

    // Leaves the conversation: its data, its baseline and the questions
    // answered for it go. A conversation being started stays started, and a
    // change of recipients stays a change.
    void clear();
    // A stored conversation is opened: nothing of the one before carries over.
    void showStored(bool careChannel);

    // The pane stores a new conversation, under newConversationUuid, just
    // before its first message goes (rather than leaving that to the engine).
    bool storesOnFirstSend() const { return m_storesOnFirstSend; }
    void storeOnFirstSend();
    void cancelStoreOnFirstSend();
    // True once: the send that stores the conversation takes the step.
    bool takeStoreOnFirstSend();

    // The recipients were changed (edited or dropped) since the conversation
    // was opened or last sent to.
    bool participantsChanged() const { return m_participantsChanged; }
    void markParticipantsChanged();
    void settleParticipants();

    // The user chose a large group knowingly (picked it in the roster, or was
    // asked about its size once): the question is not asked again.
    bool largeGroupAccepted() const { return m_largeGroupAccepted; }
    void acceptLargeGroup();

    // Whether to write to an away recipient's forwarding target is asked once
    // per conversation, whatever the answer; a question closed by an ending
    // is asked again.
    bool forwardingQuestionAsked() const { return m_forwardingQuestionAsked; }
    void noteForwardingQuestionAsked();
    void forgetForwardingQuestion();

    const Baseline& baseline() const { return m_baseline; }
    // The multiparty chat as shown becomes the baseline.
    void keepAsBaseline();
    // The service's participants, while the user's edit stays in the chips.
    void setBaselineParticipants(const QSet<QString>& participants);
    // A multiparty chat made before its conversation was stored takes the
    // conversation it now has.
    void baselineTakesStoredConversation();

private:
    bool m_isCareChannel = false;
    bool m_storesOnFirstSend = false;
    bool m_participantsChanged = false;
    bool m_largeGroupAccepted = false;
    bool m_forwardingQuestionAsked = false;
    Baseline m_baseline;
};
