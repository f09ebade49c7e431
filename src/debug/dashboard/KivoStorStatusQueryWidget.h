#pragma once

#include "models/KivoUser.h"
#include "sip/SipMessageStatusCallback.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <QWidget>

class KivoSip;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTimer;

// "kivoStor Status": asks every archive server of the signed-in user's
// groups whether it is up and which version it runs. The question is an
// ordinary encrypted application message over SIP; the answer comes back as
// a received message. One row per archive server and group it serves, all
// rows of a server changing together.
//
// A query runs while some server has neither answered nor failed to take
// the request; it ends when the last one did, on Cancel, or after 60 ticks
// of its timer, the silent servers' rows then saying they did not answer.
// A late reply still fills in its rows.
class KivoStorStatusQueryWidget : public QWidget, public SipMessageStatusCallback
{
    Q_OBJECT

public:
    enum Column : int { GroupColumn = 0, KivoStorIdColumn = 1, StatusColumn = 2, VersionColumn = 3 };
    // The query gives up after this many ticks.
    static constexpr int TickMs = 1000;
    static constexpr int QueryTimeoutMs = 60000;

    explicit KivoStorStatusQueryWidget(KivoSip* sip, QWidget* parent = nullptr);
    ~KivoStorStatusQueryWidget() override;

    void onSipMessageStatusChanged(const SipMessage* message, const QString& callId, int status) override;

    bool isQuerying() const { return !m_pending.isEmpty(); }
    // How often the query's progress advances by one tick; the time-out
    // stays 60 ticks. Tests shorten it.
    void setTickInterval(int ms);

public slots:
    void onQueryClicked();
    void onTimerTimedout();
    void onMessageReceived(const QString& to, const QString& from, const QVariantMap& message);

private:
    void buildForm();
    void resetTable();
    // Widens the columns, and the window with them, to what they show.
    void fitColumns();
    void stopTimer();
    void setItemTextForKivoStor(int column, const QString& text, const QString& kivoStorKivoId);
    KivoUser kivoStorForKivoId(const QString& kivoId) const;
    // The server took no request: its rows say so and it is waited for no more.
    void sendingFailed(const QString& kivoStorKivoId, int status);
    void answered(const QString& kivoStorKivoId);

    QPointer<KivoSip> m_sip;
    QSet<KivoUser> m_kivoStors;
    // The servers the running query still waits for.
    QSet<KivoUser> m_pending;
    QTableWidget* m_table = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QPushButton* m_queryButton = nullptr;
    QTimer* m_timer = nullptr;
};
