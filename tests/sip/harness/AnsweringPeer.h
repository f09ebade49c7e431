#pragma once

#include "KamailioHarness.h"

#include "sip/SipHeaderList.h"
#include "sip/SipRequestHook.h"
#include "sip/SipStack.h"
#include "sip/SipStackListener.h"

#include <QByteArray>
#include <QList>

#include <condition_variable>
#include <functional>
#include <mutex>

namespace kivo::test {

// A user agent registered through the Kamailio under a user's name that
// answers every MESSAGE with the final code the test chose: the next code of
// its script, then the default code once the script is used up. It decrypts
// nothing; it stands for a recipient (or a server behind the proxy) that
// answers 404, 408, 503, 493 or 202 on purpose. Peers that do more with
// what they receive (ArchiveServerPeer) grow from it through onAnswered.
class AnsweringPeer : private SipStackListener, private SipRequestHook
{
public:
    struct Options
    {
        QByteArray user;
        QByteArray password;
        QByteArray domain = "example.test";
        int proxyPort = 5060;
        QString dnsHostsFile;
        int defaultCode = 200;

        // An account of that Kamailio's domain, registered through it.
        static Options through(const KamailioHarness& kamailio, const QByteArray& user, const QByteArray& password)
        {
            Options options;
            options.user = user;
            options.password = password;
            options.domain = kamailio.domain().toLatin1();
            options.proxyPort = kamailio.port();
            options.dnsHostsFile = kamailio.hostsFile();
            return options;
        }
    };

    // A MESSAGE as it came and what it was answered.
    struct Answered
    {
        QByteArray callId;
        QByteArray from;
        int code = 0;
        QByteArray contentType;
        QByteArray body;
        SipHeaderList headers;
    };

    explicit AnsweringPeer(Options options);
    ~AnsweringPeer() override;
    AnsweringPeer(const AnsweringPeer&) = delete;
    AnsweringPeer& operator=(const AnsweringPeer&) = delete;

    // Starts the stack and waits until the account is registered.
    bool start(QString* error = nullptr, int timeoutMs = 10000);
    void stop();

    // Codes for the next MESSAGEs, in order; any thread.
    void script(const QList<int>& codes);
    void setDefaultCode(int code);

    QList<Answered> answered() const;
    // Waits until the condition holds; it may read answered().
    bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000);

protected:
    // After each MESSAGE was answered, on the stack's worker thread, without
    // the lock.
    virtual void onAnswered(const Answered& answered) { (void)answered; }
    // Sends a request of the peer's account; any thread.
    bool sendRequest(const SipOutgoingRequest& request);
    const Options& options() const { return m_options; }
    // Wakes waitFor after a change of a derived peer's records.
    void notifyChanged() { m_changed.notify_all(); }

private:
    void onRegistrationState(const SipRegistrationReport& report) override;
    void onIncomingRequest(SipIncomingRequest& request) override;

    Options m_options;
    SipStack m_stack;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_registered = false;
    QList<int> m_script;
    QList<Answered> m_answered;
};

} // namespace kivo::test
