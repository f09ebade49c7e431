#pragma once

#include <QObject>

#include <atomic>
#include <mutex>
#include <string>

// The SIP layer of a session. One object exists from the moment the session
// creates it until the session deletes it; instance() is null outside that.
class KivoSip : public QObject
{
    Q_OBJECT

public:
    explicit KivoSip(QObject* parent = nullptr);
    ~KivoSip() override;

    static KivoSip* instance();

    // The plain-text body (UTF-8) of the last MESSAGE handed to the stack when
    // callId is empty or equals that message's Call-ID (byte for byte); empty
    // otherwise. Called from the SIP stack's thread while the sending side
    // records the next message, hence the lock.
    std::string lastMessagePlainTextBody(const std::string& callId) const;

protected:
    // Kept for the SIP traffic log, which records plain bodies beside the
    // encrypted ones it sees on the wire.
    void setLastMessage(const std::string& callId, const std::string& plainTextBody);

private:
    static std::atomic<KivoSip*> s_instance;

    mutable std::mutex m_lastMessageMutex;
    std::string m_lastMessagePlainTextBody;
    std::string m_lastMessageCallId;
};
