/*
 * Registers one SIP account over UDP and answers incoming requests with codes a test picked
 * beforehand. start() brings up the stack, adds the account and waits for its registration; after
 * that the stack's callbacks answer and record each MESSAGE, while the test queues codes and reads
 * the records. The script, the default code and the records are shared between those threads under
 * one mutex, and the condition variable wakes waitFor().
 */
#include "AnsweringPeer.h"

#include "EventLoopWait.h"

#include "sip/SipIncomingRequest.h"

#include <algorithm>
#include <chrono>

namespace kivo::test {

AnsweringPeer::AnsweringPeer(Options options) : m_options(std::move(options)), m_stack(this)
{
    // Hooked in before start() can run, so the first request already finds its handler.
    m_stack.addRequestHook(0, this);
}

AnsweringPeer::~AnsweringPeer()
{
    stop();
}

bool AnsweringPeer::start(QString* error, int timeoutMs)
{
    SipStackConfig config;
    config.transport.protocol = SipTransport::Udp;
    config.bindAddress = QStringLiteral("127.0.0.1");
    config.userAgent = "kivo-answering-peer";
    config.allowedMethods = {"MESSAGE", "NOTIFY", "OPTIONS"};
    config.dnsHostsFile = m_options.dnsHostsFile;
    if (!m_stack.start(config, error))
        return false;
    SipAccountConfig account;
    account.accountUri = "sip:" + m_options.user + '@' + m_options.domain;
    account.registrarUri = "sip:" + m_options.domain;
    // With the defaults this gives "sip:example.test:5060;lr;transport=udp". The lr parameter
    // marks the proxy as a loose router.
    account.proxyUri =
        "sip:" + m_options.domain + ':' + QByteArray::number(m_options.proxyPort) + ";lr;transport=udp";
    account.realm = m_options.domain;
    account.username = m_options.user;
    account.password = m_options.password;
    account.registrationExpirySeconds = 600;
    account.firstRetryIntervalMs = 300;
    account.retryIntervalMs = 600;
    account.keepAliveIntervalMs = 0;
    if (!m_stack.addAccount(account, error))
        return false;
    if (!waitFor([this] { return m_registered; }, timeoutMs)) {
        if (error)
            *error = QStringLiteral("The answering peer did not register");
        return false;
    }
    return true;
}

void AnsweringPeer::stop()
{
    m_stack.stop(1000);
}

void AnsweringPeer::script(const QList<int>& codes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Appends, so codes from several calls queue up: {404} and then {503} answers 404 first.
    m_script += codes;
}

void AnsweringPeer::setDefaultCode(int code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_options.defaultCode = code;
}

QList<AnsweringPeer::Answered> AnsweringPeer::answered() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answered;
}

bool AnsweringPeer::waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kivo::test::waitMs(timeoutMs));
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Asked without the lock: conditions read through the accessors.
        lock.unlock();
        const bool met = condition();
        lock.lock();
        if (met)
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        // Sleeps 50 ms at most, because a notification sent while the condition was being asked
        // without the lock would otherwise be missed until the deadline.
        m_changed.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(50)));
    }
}

void AnsweringPeer::onRegistrationState(const SipRegistrationReport& report)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_registered = report.registered;
    }
    m_changed.notify_all();
}

void AnsweringPeer::onIncomingRequest(SipIncomingRequest& request)
{
    // Other methods get 200 without using up a scripted code and without being recorded.
    if (request.method() != "MESSAGE") {
        request.respond(200);
        return;
    }
    Answered answered;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // With the script {404, 503} and the default 200, four MESSAGEs are answered 404, 503, 200
        // and 200.
        const int code = m_script.isEmpty() ? m_options.defaultCode : m_script.takeFirst();
        answered = Answered{request.callId(), request.fromUri(), code, request.contentType(), request.body(),
                            request.headers()};
        // Listed before the response goes out, so a sender that has seen the answer finds the
        // entry in answered().
        m_answered.append(answered);
    }
    // Done outside the lock, so that onAnswered() may call answered() or script(), which take the
    // same mutex.
    request.respond(answered.code);
    onAnswered(answered);
    m_changed.notify_all();
}

bool AnsweringPeer::sendRequest(const SipOutgoingRequest& request)
{
    return m_stack.sendRequest(request);
}

} // namespace kivo::test
