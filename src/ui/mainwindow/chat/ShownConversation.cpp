/*
 * Holds the send-related state of the conversation on screen and the steps that change it. The
 * data fields are public and filled by the caller, while the flags and the baseline change only
 * through these methods. clear() empties the data but keeps m_storesOnFirstSend and
 * m_participantsChanged; showStored() resets all flags and the baseline but leaves id, uuid and
 * participants alone, so the caller has to fill those itself.
 */
#include "ui/mainwindow/chat/ShownConversation.h"

#include "dao/MultiPartyChatDao.h"

#include <QSqlDatabase>

bool ShownConversation::isMultiParty() const
{
    // Asks the database on every call; an empty kivoId is answered without a query. It uses Qt's
    // default connection, so call it on the thread that opened that connection.
    return !kivoId.isEmpty() && MultiPartyChatDao::existsWithId(kivoId, QSqlDatabase::database());
}

void ShownConversation::setConversation(int conversationId, const QString& conversationUuid)
{
    id = conversationId;
    uuid = conversationUuid;
    newConversationUuid.clear();
}

void ShownConversation::clear()
{
    id = 0;
    uuid.clear();
    newConversationUuid.clear();
    subject.clear();
    kivoId.clear();
    participantIds.clear();
    contacts.clear();
    m_isCareChannel = false;
    // The baseline of participant changes belongs to the conversation left:
    // a later send must never change that multiparty chat.
    m_baseline = Baseline();
    m_largeGroupAccepted = false;
    m_forwardingQuestionAsked = false;
}

void ShownConversation::showStored(bool careChannel)
{
    m_isCareChannel = careChannel;
    m_storesOnFirstSend = false;
    m_participantsChanged = false;
    m_largeGroupAccepted = false;
    m_forwardingQuestionAsked = false;
    m_baseline = Baseline();
}

void ShownConversation::storeOnFirstSend()
{
    m_storesOnFirstSend = true;
}

void ShownConversation::cancelStoreOnFirstSend()
{
    m_storesOnFirstSend = false;
}

bool ShownConversation::takeStoreOnFirstSend()
{
    const bool stores = m_storesOnFirstSend;
    m_storesOnFirstSend = false;
    return stores;
}

void ShownConversation::markParticipantsChanged()
{
    m_participantsChanged = true;
}

void ShownConversation::settleParticipants()
{
    m_participantsChanged = false;
}

void ShownConversation::acceptLargeGroup()
{
    m_largeGroupAccepted = true;
}

void ShownConversation::noteForwardingQuestionAsked()
{
    m_forwardingQuestionAsked = true;
}

void ShownConversation::forgetForwardingQuestion()
{
    m_forwardingQuestionAsked = false;
}

void ShownConversation::keepAsBaseline()
{
    // A copy, so later edits of participantIds leave it as it was and can be compared with it.
    // Call this once the fields hold the chat as stored.
    m_baseline = Baseline{id, uuid, kivoId, participantIds};
}

void ShownConversation::setBaselineParticipants(const QSet<QString>& participants)
{
    m_baseline.participantIds = participants;
}

void ShownConversation::baselineTakesStoredConversation()
{
    // Fills in the id and uuid only while the baseline has none and is for the same chat: a
    // baseline with id 0 and kivoId X takes id 7 when conversation 7 of X is shown. Its
    // participants stay as they are. setConversation() has to run first.
    if (m_baseline.id != 0 || m_baseline.kivoId != kivoId)
        return;
    m_baseline.id = id;
    m_baseline.uuid = uuid;
}
