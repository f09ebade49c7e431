#pragma once

#include "debug/msgtest/StressDatagram.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTableView;
class QTableWidget;
class QTabWidget;
class QTimer;

namespace core::connect {
class ChatMessage;
class RiruDodevar;
} // namespace core::connect

namespace msgtest {

class ChatMessageModel;
class StressTestSockets;

// "Messaging Stress Test": two programs on one machine, signed in as two
// users, find each other through heartbeats on the loopback interface; one
// sends the other a burst of real chat messages through the chat engine and
// both follow every message through sent, waiting for recipient, received
// and delivered, reporting what each sees to the other.
//
// The burst sends at most MessagesPerSecond, one message per timer tick, so
// the window stays responsive and a cancel stops it before the next message.
class MessagingStressTestWidget : public QWidget
{
    Q_OBJECT

public:
    enum LogLevel { DebugLevel = 0, InfoLevel = 1, WarningLevel = 2, ErrorLevel = 3 };
    static constexpr int MessagesPerSecond = 20;
    // A test above this many messages asks first.
    static constexpr int ConfirmAbove = 1000;
    // An instance that missed this many heartbeats leaves the list.
    static constexpr int MissedHeartbeats = 3;
    // The most messages one test sends; the call ids of a test are its uuid
    // and a number up to this.
    static constexpr int MaxMessageCount = 100000;
    // Every program on the machine can reach the sockets: what a datagram
    // adds to the window is bounded, by far more than a test on one machine
    // uses.
    static constexpr int MaxInstances = 64;
    static constexpr int MaxLogLines = 1000;

    // Another program's stress test window, as its heartbeats announce it.
    struct Instance
    {
        QString instanceAddress;
        quint16 instancePort = 0;
        QString instanceId;
        QString userName;
        QDateTime lastHeartbeat;
        int tableRow = -1;
        bool isEmpty() const { return tableRow == -1; }
    };

    // Where the windows made from now on meet; tests give each run a port
    // of its own so that runs at the same time never see each other.
    static void setDiscoveryPort(quint16 port);
    static void setHeartbeatInterval(int ms);

    explicit MessagingStressTestWidget(core::connect::RiruDodevar* riruDodevar, QWidget* parent = nullptr);
    ~MessagingStressTestWidget() override;

    const ChatMessageModel* messages() const { return m_model; }
    int testState() const { return m_testState; }
    QString testName() const { return m_testName; }
    QString testUuid() const { return m_testUuid; }
    const QHash<QString, Instance>& instances() const { return m_instances; }

public slots:
    void onHeartBeatTimer();
    void onSendClicked();
    void onStartClicked();
    void onCancelClicked();
    void sendChatMessage();
    void sendStatus(const QString& callId, msgtest::StatusType type, const QDateTime& time);
    void onChatMessageStatusChanged(const QString& toUserId, const QString& uuid, int status);
    void onChatMessagesReceived(const core::connect::ChatMessage& message);

private:
    void buildForm();
    void readDatagram(const QByteArray& bytes);
    void onHeartbeat(const StressDatagram& d);
    void onStartTest(const StressDatagram& d);
    void onTestAck(const StressDatagram& d);
    void onCancelTest(const StressDatagram& d);
    void onMessageSent(const StressDatagram& d);
    void onMessageStatus(const StressDatagram& d);
    void onBurstTick();
    void dropSilentInstances();

    Instance selectedInstance() const;
    QString instanceIdToUserName(const QString& instanceId) const;
    void sendToPartner(StressDatagram d);
    void cancelTest();
    void setIdle();
    void setActive();
    void updateCountLabels();
    bool isOfThisTest(const QString& callId) const;
    bool isFromThisTestsPartner(const StressDatagram& d) const;
    void log(LogLevel level, const QString& text);

    QPointer<core::connect::RiruDodevar> m_engine;
    StressTestSockets* m_sockets;
    ChatMessageModel* m_model;
    QTimer* m_heartbeatTimer;
    QTimer* m_burstTimer;

    QString m_instanceId;
    QString m_userName;
    QHash<QString, Instance> m_instances;
    LogLevel m_minLogLevel = InfoLevel;

    int m_testState = 0;
    // The side this program took in the latest test (1 sending, 2
    // receiving): it stays after a cancel, so the messages already on
    // their way are still followed to the end.
    int m_side = 0;
    QString m_testName;
    Instance m_partner;
    QString m_recipientKivoId;
    QString m_senderKivoId;
    int m_sentMessageCount = 0;
    QString m_testUuid;
    QString m_callIdPrefix;

    QTabWidget* m_tabs = nullptr;
    QTableWidget* m_instancesTable = nullptr;
    QListWidget* m_logList = nullptr;
    QLabel* m_messageCountLabel = nullptr;
    QSpinBox* m_messageCount = nullptr;
    QPushButton* m_startButton = nullptr;
    QPushButton* m_sendButton = nullptr;
    QLabel* m_activeTestLabel = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QTableView* m_messageTable = nullptr;
    QLabel* m_sentCountLabel = nullptr;
    QLabel* m_wfrCountLabel = nullptr;
    QLabel* m_receivedCountLabel = nullptr;
    QLabel* m_deliveredCountLabel = nullptr;
};

} // namespace msgtest
