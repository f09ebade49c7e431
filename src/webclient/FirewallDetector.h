#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>

class InternetConnectivity;
class QNetworkAccessManager;

// Can this application reach the internet, and if not, is the network down
// or is something blocking the application? One HTTP GET of a well-known page
// answers it: any answer at all, a captive portal's page included, counts as
// reachable. A failed probe is explained with the help of the network
// monitor: online but unanswered means a firewall is blocking the
// application. One probe at a time; a start() while one is in flight is ignored.
class FirewallDetector : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultTimeoutMs = 60000;

    // Without a manager the detector makes its own; the monitor may be null.
    FirewallDetector(QNetworkAccessManager* manager, const InternetConnectivity* monitor,
                     QObject* parent = nullptr);

    // The probe URL; by default the deployment's connectivity probe page.
    void setUrl(const QString& url) { m_url = url; }
    QString url() const { return m_url; }
    // How long the probe may wait for an answer; for tests.
    void setTimeoutMs(int timeoutMs) { m_timeoutMs = timeoutMs; }
    bool isProbing() const { return m_reply != nullptr; }
    // "--disable-network": the probe is never sent and fails as an
    // unreachable host would (a DisabledNetworkReply).
    void setNetworkDisabled(bool disabled) { m_networkDisabled = disabled; }

    // Sends the probe; detectionFinished reports its outcome once.
    void start();

signals:
    // `message` is empty when the network is reachable and explains the failure otherwise.
    void detectionFinished(bool networkIsReachable, const QString& message);

private slots:
    void onReplyFinished();
    void onReplyError(QNetworkReply::NetworkError code);

private:
    QString m_url;
    QNetworkAccessManager* m_networkAccessManager;
    const InternetConnectivity* m_networkMonitor;
    QPointer<QNetworkReply> m_reply;
    bool m_timedOut = false;
    int m_timeoutMs = DefaultTimeoutMs;
    bool m_networkDisabled = false;
};
