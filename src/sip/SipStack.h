#pragma once

#include "sip/SipAccountConfig.h"
#include "sip/SipOutgoingRequest.h"
#include "sip/SipRegistrationInfo.h"
#include "sip/SipStackConfig.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class SipRequestHook;
class SipStackListener;

// Our SIP user agent over belle-sip, shaped after what the SIP layer expects
// of pjsua: one transport, one account that registers through one outbound
// proxy with digest authentication and keeps its registration (refresh at
// 90 % of the granted expiry, retries, CRLF keep-alive), out-of-dialog
// requests with our own Call-IDs, bodies and headers, each with one final
// status, and incoming requests handed through hooks in priority order.
//
// All stack work happens on one worker thread that the object owns. The
// operations below may be called from any other thread; they wait for the
// worker where they return what the worker found. The listener and the hooks are called
// on the worker.
class SipStack
{
public:
    explicit SipStack(SipStackListener* listener = nullptr);
    ~SipStack(); // stop()

    SipStack(const SipStack&) = delete;
    SipStack& operator=(const SipStack&) = delete;

    // Before start only; the hook must outlive the stack.
    void addRequestHook(int priority, SipRequestHook* hook);

    // How many messages every stack of the process has printed as text for
    // its traffic observer, for the tests that hold an idle log to none.
    static quint64 messagesPrinted();
    // How many server transactions every stack of the process has made to
    // answer a request: none for MESSAGE and NOTIFY, which are answered
    // without one.
    static quint64 serverTransactionsMade();

    // Creates the stack and its listening point (any free local port).
    bool start(const SipStackConfig& config, QString* error = nullptr);
    bool isRunning() const;

    // Adds the one account and sends its first REGISTER.
    bool addAccount(const SipAccountConfig& account, QString* error = nullptr);
    bool hasAccount() const;
    // renew: a REGISTER now (abandoning one still unanswered), after which
    // the stack refreshes it again by itself. Otherwise an un-REGISTER;
    // the stack then stops refreshing until the next renew.
    // With joined, a renew while a REGISTER is already on its way sends
    // nothing and sets *joined: a run of
    // callers asking for a registration gets one, where each new REGISTER
    // would abandon the one before it unanswered.
    bool setRegistration(bool renew, QString* error = nullptr, bool* joined = nullptr);
    SipRegistrationInfo registrationInfo() const;

    // Hands an out-of-dialog request of the account to the worker and returns
    // at once; its final status goes to the listener, SipRequestResult::notSent
    // when it cannot be built or sent. False (nothing reported) when the stack
    // does not run.
    bool sendRequest(const SipOutgoingRequest& request, QString* error = nullptr);

    // Sends "\r\n\r\n" on every connection of the transport now; returns the
    // number of connections, or -1 when the stack does not run.
    int sendKeepAlive();
    // Closes every connection of the transport; the next request opens new
    // ones. For a network that changed under the stack. Unless the account
    // un-registers, one REGISTER follows on a new connection (a REGISTER
    // still on its way is abandoned first, never sent twice).
    void closeConnections();

    // The level of SipStackConfig::logLevel, changed while the stack runs.
    void setLogLevel(int level);

    // The addresses the stack's resolver (hosts file first) finds for a host;
    // empty when it finds none within the time.
    QStringList resolve(const QByteArray& host, int timeoutMs = 5000);

    // The local port of the listening point; 0 when the stack does not run,
    // over TCP without an address of its own until it listens toward the
    // proxy, and over UDP without one (each channel has a socket of its own,
    // connected to its peer).
    int localPort() const;
    // Runs the function on the worker once the request it handles now (if
    // any) is done with, the listener's reports of it included; false, and
    // the function dropped, when the stack does not run.
    bool post(std::function<void()> function);
    bool isWorkerThread() const;

    // Un-registers a registered account and waits up to the time for that
    // and for the requests still in flight to end, then releases the stack
    // and joins the worker. Safe to call again.
    void stop(int shutdownTimeoutMs = 4000);

private:
    class Private;
    std::unique_ptr<Private> d;
};
