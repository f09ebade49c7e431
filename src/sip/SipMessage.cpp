/*
 * Numbers outgoing message records from one atomic counter, so that concurrent callers get
 * different sequence numbers.
 */
#include "sip/SipMessage.h"

#include "dao/SipContactDao.h"

#include <atomic>

int SipMessage::nextSequence()
{
    static std::atomic<int> counter{0};
    return ++counter;
}

SipMessage SipMessage::makeSentMessage()
{
    SipMessage message;
    message.seq = nextSequence();
    message.from = SipContactDao::myKivoId();
    message.sent = true;
    return message;
}
