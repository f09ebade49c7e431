// KivoSip: registration supervision, the keep-alive ping, connectivity and
// the message dump.

#include "sip/KivoSip.h"
#include "sip/KivoSipPrivate.h"

#include "qslog/QsLog.h"
#include "sip/SipRegistrationReport.h"
#include "sip/SipServerPing.h"
#include "sip/SipStack.h"

#include <QPointer>

// Registration reports update the last status, the last success time and wasRegistered, and the
// verify timer judges the connection by them. A 408 report, a message time-out and the timer all
// recover through onInternetConnectivityChanged, which recreates the transport and registers
// again; the timer goes on to a full restart when that has not helped. Unregistering can take two
// steps, with the un-REGISTER waiting for the LOGOUT's answer. A message dump is followed with two
// counters and a clock, and ends in onMessageDumpFinished, whether by count, silence or a change
// of connection. Calls from the SIP thread are posted to the GUI thread for that.
bool KivoSip::isRegistered() const
{
    return d->stack && d->stack->registrationInfo().isRegistered();
}

// Usually the code of the last report, but the verify timer overwrites a stale 200 with 408.
int KivoSip::lastRegistrationStatus() const
{
    return d->lastRegistrationStatus;
}

// sendLogoutRequest matters only when registered is false: setRegistered(true, true) sends no
// LOGOUT.
void KivoSip::setRegistered(bool registered, bool sendLogoutRequest)
{
    d->assertOnGuiThread();
    if (!d->stack || !d->stack->hasAccount()) {
        QLOG_ERROR() << "Cannot send registration, no account configured";
        return;
    }
    QLOG_SUPPO() << "Sending" << (registered ? "registration" : "unregistration");
    QString error;
    if (registered) {
        // Withdraws an un-REGISTER still waiting for a LOGOUT's answer. Otherwise that answer,
        // arriving late, would make onRequestCompleted undo the registration sent here.
        d->unregisterAfterLogout = false;
        bool joined = false;
        if (!d->stack->setRegistration(true, &error, &joined))
            QLOG_ERROR() << "Cannot send registration:" << error;
        else if (joined)
            QLOG_SUPPO() << "A REGISTER is already on its way; its answer stands for this one too";
        return;
    }
    if (sendLogoutRequest) {
        d->sendLogoutRequest();
        // A LOGOUT that could not be sent does not set the flag, and the un-REGISTER then goes out
        // at once below.
        if (d->unregisterAfterLogout)
            return; // the un-REGISTER follows the LOGOUT's answer
    }
    if (!d->stack->setRegistration(false, &error))
        QLOG_ERROR() << "Cannot send unregistration:" << error;
}

void KivoSip::Private::sendLogoutRequest()
{
    if (!stack || !stack->hasAccount())
        return;
    SipOutgoingRequest logout;
    logout.method = "LOGOUT";
    // To the account's own URI, through its proxy, to the service.
    logout.targetUri =
        "sip:" + accountSettings.user.kivoId.toLatin1() + '@' + accountSettings.host.toLatin1();
    logout.withContact = true;
    QString error;
    if (!stack->sendRequest(logout, &error)) {
        QLOG_ERROR() << "Cannot send LOGOUT request: " << error;
        return;
    }
    // Set only after the stack has taken the request, because its answer is what releases the
    // un-REGISTER. Set without a request under way, the flag would leave the client waiting for
    // nothing.
    unregisterAfterLogout = true;
}

void KivoSip::onRegistrationStateChanged(int accId, const SipRegistrationReport& report)
{
    d->assertOnGuiThread();
    if (accId != d->accountId) {
        QLOG_SUPPO() << "Dropping a registration report of a stopped SIP stack:" << report.statusCode;
        return;
    }
    // wasRegistered still holds the previous report's outcome here. A first registration therefore
    // leaves a dump running, while any report that follows a successful one ends it as failed.
    if (d->wasRegistered && isDuringMessageDump())
        onMessageDumpFinished(true);
    // The report's own outcome, not the stack's state by the time it is
    // read here: reports are handled in order, one at a time.
    const bool registered = report.registered;
    // Must be worked out before wasRegistered is overwritten: success after success is a
    // re-registration, success after a failure is not.
    const bool isReRegistration = registered && d->wasRegistered;
    d->wasRegistered = registered;
    d->lastRegistrationStatus = report.statusCode;
    if (registered) {
        d->lastRegistrationTime = d->now();
        d->transportRemadeInOutage = false;
    }
    QLOG_SUPPO() << "SIP registration changed to:" << (registered ? "true" : "false") << report.statusCode;
    // Emitted ahead of the 408 branch, which returns early, so listeners learn of the retry even
    // when the status signal is held back.
    if (report.willRetry)
        emit registrationRetryScheduled(report.retryDelayMs);
    if (report.statusCode == 408) {
        // Once per outage: a transport made anew for every time-out would
        // only abandon the REGISTER the one before sent.
        if (d->transportRemadeInOutage) {
            QLOG_ERROR() << "Registering timed out again; the registration retries on the transport made anew "
                            "(not emiting signal)";
            return;
        }
        // Set before registering again, so that a further 408 takes the branch above. Only a
        // successful report clears it.
        d->transportRemadeInOutage = true;
        QLOG_ERROR()
            << "Registering timedout. Restarting the transport and registering again (not emiting signal)";
        onInternetConnectivityChanged(true);
        return;
    }
    emit registrationStatusChanged(registered, report.statusCode, isReRegistration);
}

void KivoSip::onVerifyRegistrationTimerTimedOut()
{
    d->assertOnGuiThread();
    if (!d->started) {
        QLOG_ERROR() << "Verify registration timer: SIP is not started, no action";
        return;
    }
    // Counted from the start while no registration ever succeeded, so a
    // client whose first REGISTER failed is still brought back.
    const qint64 since = d->lastRegistrationTime >= 0 ? d->lastRegistrationTime : d->startTime;
    const qint64 seconds = (d->now() - since) / 1000;
    // A 200 is trusted only while it keeps being renewed. With an expiry of 300 seconds, 600
    // seconds since the last success still pass and 601 count as a lost registration.
    if (d->lastRegistrationStatus == 200) {
        if (seconds <= 2LL * d->options.registrationExpirySeconds)
            return;
        QLOG_ERROR()
            << "Verify registration timer: SIP is registered but last registration time is more then "
               "double of reg timeout:"
            << seconds / 60 << "min, treating this as 408 error";
        // Later runs then skip the 200 branch and go straight to the age check, until a new report
        // replaces the status.
        d->lastRegistrationStatus = 408;
    }
    // Whole minutes, rounded down: 299 seconds give 4 and no action, 300 give 5 and new
    // transports, 899 give 14 and the same again, 900 give 15 and a restart.
    const qint64 minutes = seconds / 60;
    const char* action = minutes >= 15  ? "min, restarting SIP now"
                         : minutes >= 5 ? "min, recreating transports now"
                                        : "min, no action yet";
    QLOG_ERROR() << "Verify registration timer: SIP isn't registered with status" << d->lastRegistrationStatus
                 << "since" << minutes << action;
    if (minutes >= 15)
        restart();
    else if (minutes >= 5)
        onInternetConnectivityChanged(true);
}

bool KivoSip::Private::initSockAddrForPingServer()
{
    // Cleared first, so that a failed lookup leaves no old address behind. An empty address is
    // what makes pingServer resolve again on its next call; a found one is kept.
    pingServerAddress.clear();
    if (accountSettings.port == 0 || accountSettings.host.isEmpty() || !stack) {
        QLOG_ERROR() << "No server config to get sockaddr";
        return false;
    }
    const QStringList addresses = stack->resolve(accountSettings.host.toLatin1());
    if (addresses.isEmpty()) {
        QLOG_ERROR() << "Could not get sockaddr for ping server of host:" << accountSettings.host
                     << "port:" << accountSettings.port;
        return false;
    }
    pingServerAddress = addresses.first() + QLatin1Char(':') + QString::number(accountSettings.port);
    return true;
}

bool KivoSip::pingServer()
{
    d->assertOnGuiThread();
    if (!d->started || !d->stack) {
        QLOG_SUPPO() << "Cannot ping server because SIP is not started";
        return false;
    }
    // An address that cannot be found is a failed ping, never a success.
    if (d->pingServerAddress.isEmpty() && !d->initSockAddrForPingServer()) {
        QLOG_ERROR() << "Cannot ping server because no sockaddr of server";
        return false;
    }
    QLOG_SUPPO() << "Attempting to ping server";
    // The keep-alive goes out through the stack, and the resolved address serves only as a
    // precondition and for the log. The result rests on the returned count: no answer from the
    // server is awaited here.
    const int connections = d->stack->sendKeepAlive();
    if (connections <= 0) {
        QLOG_ERROR() << "Failed to ping server, status:" << connections << "connections to"
                     << d->pingServerAddress;
        return false;
    }
    QLOG_SUPPO() << "Succesfuly pinged server";
    return true;
}

// Uses neither the account nor the running stack, since everything it needs comes from the caller.
// It can therefore test a server before SIP is started.
bool KivoSip::pingServer(const char* host, unsigned short port, int transportType,
                         const QString& tlsRootCertificates)
{
    SipTransport transport;
    if (!SipTransport::fromTypeCode(transportType, &transport)) {
        QLOG_ERROR() << "Cannot ping server over unknown transport type" << transportType;
        return false;
    }
    const QByteArray hostText(host ? host : "");
    QString error;
    const SipServerPing::Result result =
        SipServerPing::send(hostText, port, transport, tlsRootCertificates, 5000, &error);
    if (result == SipServerPing::Sent)
        return true;
    if (result == SipServerPing::Unresolved)
        QLOG_ERROR() << "Cannot get sockaddr for server ping, host: " << hostText << "port:" << port
                     << "status: " << error;
    else
        QLOG_ERROR() << "Failed to ping server" << hostText << "port:" << port << "status:" << error;
    return false;
}

void KivoSip::handleMessageTimeout()
{
    // Cleared first, so that a time-out reported from now on can queue another run. Those reported
    // while this one was waiting share it.
    d->messageTimeoutQueued = false;
    QLOG_SUPPO() << "Shutting down transport and re-registring in response to message timeout";
    onInternetConnectivityChanged(true);
}

void KivoSip::onInternetConnectivityChanged(bool online)
{
    d->assertOnGuiThread();
    if (!online) {
        QLOG_SUPPO() << "Emitting registration status 503 because there is no internet connectivity";
        // Only listeners are told. The transport, wasRegistered and lastRegistrationStatus stay as
        // they were.
        emit registrationStatusChanged(false, 503, false);
        return;
    }
    if (d->accountSettings.user.kivoId.isEmpty() || d->accountSettings.host.isEmpty()) {
        QLOG_SUPPO() << "Network is online but not starting SIP because it is not configured";
        return;
    }
    QLOG_SUPPO() << "Recreating transport because network is online";
    // Messages in flight now went out before this: their time-outs are of
    // the connection being replaced here.
    ++d->reRegistrations;
    // The transport is replaced before the REGISTER is sent; in the other order the REGISTER would
    // be lost with the old connection.
    recreateTransport();
    setRegistered(true, true);
}

void KivoSip::onRequestCompleted(int accId, const QByteArray& method, const QByteArray& callId, int status)
{
    d->assertOnGuiThread();
    if (accId != d->accountId || method != "LOGOUT")
        return;
    QLOG_SUPPO() << "LOGOUT request answered with" << status << "Call-ID:" << callId;
    if (!d->unregisterAfterLogout)
        return;
    // Whatever status the LOGOUT got, a refusal included, the un-REGISTER follows. Clearing the
    // flag first ties one un-REGISTER to one LOGOUT.
    d->unregisterAfterLogout = false;
    QString error;
    if (d->stack && !d->stack->setRegistration(false, &error))
        QLOG_ERROR() << "Cannot send unregistration:" << error;
}

void KivoSip::onTransportStateChanged(int accId, bool connected)
{
    d->assertOnGuiThread();
    if (accId != d->accountId)
        return;
    if (!connected)
        QLOG_SUPPO() << "Transport state changed to disconnected";
    // A change in either direction ends the dump as failed, connecting as well as disconnecting.
    if (isDuringMessageDump()) {
        QLOG_SUPPO() << "Assuming message dump finished because transport state changed";
        onMessageDumpFinished(true);
    }
    emit transportStateChanged(connected);
}

// Message dump.

void KivoSip::setPendingMessagesCountFromSipThread(int count)
{
    // The counters are atomics written at once on the calling thread, so arrivals posted after
    // this are measured against the new total. Only the signal waits for the GUI thread.
    d->pendingMessagesAndNotifiesCount.store(count);
    d->receivedMessagesAndNotifiesCount.store(0);
    d->postFromAnyThread([this] { emit receivedMessagesAndNotifiesCountChanged(0); });
}

void KivoSip::increaseReceivedMessagesAndNotifiesCountFromSipThread()
{
    d->postFromAnyThread([this] { increaseReceivedMessagesAndNotifiesCount(); });
}

void KivoSip::onMessageDumpFinishedFromSipThread(bool error)
{
    d->postFromAnyThread([this, error] { onMessageDumpFinished(error); });
}

void KivoSip::increaseReceivedMessagesAndNotifiesCount()
{
    d->assertOnGuiThread();
    d->messageDumpClock = d->now();
    // fetch_add returns the value before the addition, hence the + 1. With 3 pending, the arrivals
    // give 1, 2 and 3, and the third goes on to end the dump.
    const int received = d->receivedMessagesAndNotifiesCount.fetch_add(1) + 1;
    const int pending = d->pendingMessagesAndNotifiesCount.load();
    if (pending <= 0)
        return;
    emit receivedMessagesAndNotifiesCountChanged(received);
    if (received < pending)
        return;
    // The count is taken as the stack reads a request, before the request
    // itself is handed over: the dump ends behind that hand-over, so its last
    // message is still one of it. The worker finishes the request first,
    // then puts the end in the bridge's queue behind the message.
    QPointer<KivoSip> self(this);
    // self turns null if the object is destroyed before the posted end runs, and the call is then
    // dropped.
    Private* state = d.get();
    // Without a stack, or when it does not take the task, there is no hand-over to wait for and
    // the dump ends right here.
    if (!d->stack || !d->stack->post([self, state] {
            state->postFromAnyThread([self] {
                if (self)
                    self->onMessageDumpFinished(false);
            });
        }))
        onMessageDumpFinished(false);
}

void KivoSip::onMessageDumpFinished(bool error)
{
    d->assertOnGuiThread();
    // A pending count above zero is the mark of a running dump. Several triggers may end the same
    // one, such as an extra arrival and the idle timer; the first resets the count and the others
    // return here, so messageDumpFinished is emitted once.
    if (d->pendingMessagesAndNotifiesCount.load() <= 0)
        return;
    // All state is reset before the signals, so a slot that reacts to them finds the dump already
    // over.
    d->pendingMessagesAndNotifiesCount.store(0);
    d->receivedMessagesAndNotifiesCount.store(0);
    d->messageDumpClock = -1;
    emit receivedMessagesAndNotifiesCountChanged(0);
    emit messageDumpFinished(error);
}

void KivoSip::onMessageDumpTimerTimedOut()
{
    if (!isDuringMessageDump())
        return;
    // A dump the worker announced before this thread saw its reginfo is
    // measured from now.
    if (d->messageDumpClock < 0) {
        d->messageDumpClock = d->now();
        return;
    }
    // Each arrival renews the clock, so this measures silence and not the length of the dump. With
    // a limit of 30000 ms, exactly 30000 is still allowed and 30001 ends it.
    if (d->now() - d->messageDumpClock > d->options.messageDumpIdleMs) {
        QLOG_ERROR() << "Message dump: nothing arrived for" << d->options.messageDumpIdleMs
                     << "ms, ending it";
        onMessageDumpFinished(true);
    }
}

// The count is only passed on to listeners; the counters are set by
// setPendingMessagesCountFromSipThread. Noting the time here gives the dump its full idle
// allowance from this notice on.
void KivoSip::onRegInfoNotify(int pendingMessagesAndNotifiesCount)
{
    d->assertOnGuiThread();
    d->messageDumpClock = d->now();
    emit regInfoReceived(pendingMessagesAndNotifiesCount);
}
