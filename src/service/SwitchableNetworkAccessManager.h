#pragma once

#include <QNetworkAccessManager>

#include <atomic>

// A network access manager with an off switch: while the network is disabled,
// every request it is given, whatever its URL, is answered by a
// DisabledNetworkReply and never leaves the process. Its finished and error
// signals come as for any failed request.
class SwitchableNetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    explicit SwitchableNetworkAccessManager(QObject* parent = nullptr) : QNetworkAccessManager(parent) {}

    void setNetworkDisabled(bool disabled) { m_disabled = disabled; }
    bool isNetworkDisabled() const { return m_disabled; }

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override;

private:
    std::atomic<bool> m_disabled{false};
};
