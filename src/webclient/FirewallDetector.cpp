/*
 * Sends one GET to the probe URL and reports its fate through detectionFinished. start() creates
 * the reply and a timer that aborts it when the wait runs out. A failure is reported by
 * onReplyError and a success by onReplyFinished, which also disposes of the reply in both cases.
 * m_reply ties them together: it marks the probe in flight, and the handlers ignore any other
 * sender.
 */
#include "webclient/FirewallDetector.h"

#include "webclient/WebServiceSettings.h"
#include "qslog/QsLog.h"
#include "service/DisabledNetworkReply.h"
#include "service/InternetConnectivity.h"
#include "service/SwitchableNetworkAccessManager.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

FirewallDetector::FirewallDetector(QNetworkAccessManager* manager, const InternetConnectivity* monitor,
                                   QObject* parent)
    : QObject(parent), m_url(WebServiceSettings::connectivityProbeUrl()),
      m_networkAccessManager(manager ? manager : new SwitchableNetworkAccessManager(this)), m_networkMonitor(monitor)
{}

void FirewallDetector::start()
{
    if (m_reply) {
        // The handlers act on the one probe in flight; its outcome answers this start too.
        QLOG_WARN() << "Firewall probe already running; ignoring the second start";
        return;
    }
    // Left set from an earlier probe, this would make any later error read as a time-out.
    m_timedOut = false;
    const QNetworkRequest request(QUrl::fromUserInput(m_url));
    QNetworkReply* reply = m_networkDisabled
                               ? new DisabledNetworkReply(QNetworkAccessManager::GetOperation, request, this)
                               : m_networkAccessManager->get(request);
    m_reply = reply;
    connect(reply, &QNetworkReply::finished, this, &FirewallDetector::onReplyFinished);
    connect(reply, &QNetworkReply::errorOccurred, this, &FirewallDetector::onReplyError);
    // A child of the reply: it goes with it.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, reply] {
        // The timer lives until the reply is deleted, so it can still fire after the answer came.
        if (reply->isFinished())
            return;
        // Set before abort(), which emits errorOccurred during the call; onReplyError would
        // otherwise report a cancelled operation instead of a time-out.
        m_timedOut = true;
        reply->abort();
    });
    timer->start(m_timeoutMs);
}

void FirewallDetector::onReplyError(QNetworkReply::NetworkError code)
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || reply != m_reply)
        return;
    QString reason = reply->errorString();
    int number = int(code);
    if (m_timedOut) {
        reason = QStringLiteral("Request timed out");
        number = int(QNetworkReply::TimeoutError);
    }
    const QString details =
        QStringLiteral("Cannot connect to %1\nNetwork error: %2. Code: %3").arg(m_url, reason).arg(number);
    QString text;
    if (!m_networkMonitor)
        text = QStringLiteral(
                   "Either there is no internet connection or a firewall is blocking this application\n") +
               details;
    else if (m_networkMonitor->isConnectedToInternet())
        text = QStringLiteral("A firewall is blocking this application from accessing the internet.\n") +
               details;
    else
        text = QStringLiteral("There is no internet connection");
    emit detectionFinished(false, text);
}

void FirewallDetector::onReplyFinished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || reply != m_reply)
        return;
    // Cleared before the signal below, so a slot that calls start() on success gets a new probe.
    m_reply = nullptr;
    // A failed probe was reported by onReplyError, which comes first.
    if (reply->error() == QNetworkReply::NoError)
        emit detectionFinished(true, QString());
    // Deferred because the reply is still emitting finished; its timer goes with it.
    reply->deleteLater();
}
