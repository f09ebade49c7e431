/*
 * Runs a load test of the messaging engine between two program instances. Heartbeat datagrams make
 * the instances known to each other; one side then sends a start, the other acknowledges, and the
 * ack starts a timer that sends one chat message per tick through m_engine. Each side enters what
 * it sees of a message into m_model and reports it to the other by datagram, so both tables follow
 * the same messages. Going idle resets only m_testState and the controls; the test's name,
 * partner, side and id prefix stay, so reports of messages already under way still count.
 */
#include "debug/dashboard/MessagingStressTestWidget.h"

#include "core/connect/RiruDodevar.h"
#include "dao/KivoUserDao.h"
#include "debug/msgtest/ChatMessageModel.h"
#include "debug/msgtest/StressTestSockets.h"
#include "models/ChatMessage.h"
#include "models/DeliveryStatus.h"
#include "models/Metadata.h"
#include "models/SendMessageParams.h"
#include "widget/ModalLoop.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace msgtest {

namespace {

// These two settings are shared by all windows of the program. The port is read once, in the
// constructor.
quint16 discoveryPort = StressTestSockets::DefaultDiscoveryPort;
int heartbeatIntervalMs = 1000;

const QString timeFormat = QStringLiteral("HH:mm:ss");

// Gives -1 for a status without a column, so a caller with a status from outside must check before
// using the result.
int columnOf(int status)
{
    switch (status) {
    case SentStatus:
        return ChatMessageModel::SentColumn;
    case WfrStatus:
        return ChatMessageModel::WfrColumn;
    case ReceivedStatus:
        return ChatMessageModel::ReceivedColumn;
    case DeliveredStatus:
        return ChatMessageModel::DeliveredColumn;
    default:
        return -1;
    }
}

} // namespace

// Affects only windows created afterwards, since the constructor binds the socket.
void MessagingStressTestWidget::setDiscoveryPort(quint16 port)
{
    discoveryPort = port;
}

// Set this before creating a window. An existing one keeps the timer interval it started with, but
// dropSilentInstances() reads the new value at once, and the two would no longer fit together.
void MessagingStressTestWidget::setHeartbeatInterval(int ms)
{
    heartbeatIntervalMs = ms;
}

MessagingStressTestWidget::MessagingStressTestWidget(core::connect::RiruDodevar* riruDodevar, QWidget* parent)
    : QWidget(parent),
      m_engine(riruDodevar),
      m_sockets(new StressTestSockets(this)),
      m_model(new ChatMessageModel(this)),
      m_heartbeatTimer(new QTimer(this)),
      m_burstTimer(new QTimer(this))
{
    // The widgets have to exist before setIdle() shows and hides them and before log() adds its
    // first line.
    buildForm();
    m_tabs->setCurrentIndex(0);
    setIdle();
    m_messageTable->setModel(m_model);
    connect(m_startButton, &QPushButton::clicked, this, &MessagingStressTestWidget::onStartClicked);
    connect(m_sendButton, &QPushButton::clicked, this, &MessagingStressTestWidget::onSendClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &MessagingStressTestWidget::onCancelClicked);

    connect(m_sockets, &StressTestSockets::datagramReceived, this, &MessagingStressTestWidget::readDatagram);
    // A failed bind leaves a line in the log and nothing more; the window opens all the same.
    if (!m_sockets->bindDiscovery(discoveryPort))
        log(ErrorLevel, QStringLiteral("Could not bind broadcast socket to localhost:%1").arg(discoveryPort));
    if (m_sockets->bindOwn())
        log(DebugLevel, QStringLiteral("Bound socket to port %1").arg(m_sockets->ownPort()));
    else
        log(ErrorLevel, QStringLiteral("Could not bind socket to localhost:%1").arg(0));

    // Outgoing datagrams carry this id, and the receiver compares it with the id of its test
    // partner.
    m_instanceId = QDateTime::currentDateTime().toString(Qt::ISODate);
    // The e-mail address is the name used between instances: it is the key of m_instances and is
    // looked up in the user table to find the partner's kivoId.
    m_userName = KivoUserDao::me(QSqlDatabase::database()).email;

    m_heartbeatTimer->setInterval(heartbeatIntervalMs);
    connect(m_heartbeatTimer, &QTimer::timeout, this, &MessagingStressTestWidget::onHeartBeatTimer);
    m_heartbeatTimer->start();
    // One message goes out per tick, so this interval sets the rate. The timer is only prepared
    // here; onTestAck() starts it.
    m_burstTimer->setInterval(1000 / MessagesPerSecond);
    connect(m_burstTimer, &QTimer::timeout, this, &MessagingStressTestWidget::onBurstTick);

    // Without an engine the window still exchanges datagrams, but sends and receives no chat
    // messages.
    if (m_engine) {
        connect(m_engine, &core::connect::RiruDodevar::chatMessageStatusChanged, this,
                &MessagingStressTestWidget::onChatMessageStatusChanged);
        connect(m_engine, &core::connect::RiruDodevar::chatMessagesReceived, this,
                &MessagingStressTestWidget::onChatMessagesReceived);
    }
}

MessagingStressTestWidget::~MessagingStressTestWidget() = default;

// Most widgets are made without a parent; adding them to a layout or tab gives them one, which
// then deletes them.
void MessagingStressTestWidget::buildForm()
{
    setObjectName(QStringLiteral("Widget"));
    setWindowTitle(QStringLiteral("Messaging Stress Test"));
    resize(800, 600);
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("tabWidget"));
    layout->addWidget(m_tabs);
    // Returns the widget with its own type, so it can be created, named and assigned in one
    // expression.
    const auto named = [](auto* widget, const char* name) {
        widget->setObjectName(QString::fromLatin1(name));
        return widget;
    };

    auto* instancesTab = named(new QWidget, "instancesTab");
    auto* instancesLayout = new QVBoxLayout(instancesTab);
    instancesLayout->addWidget(
        named(new QLabel(QStringLiteral("riruDodevar instances running on local network:")), "label"));
    m_instancesTable = named(new QTableWidget(0, 3), "instancesTableWidget");
    m_instancesTable->setHorizontalHeaderLabels(
        {QStringLiteral("Address"), QStringLiteral("User"), QStringLiteral("Last seen")});
    // Whole rows are selected, so selectedInstance() can take the row from any selected cell.
    m_instancesTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_instancesTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_instancesTable->horizontalHeader()->setStretchLastSection(true);
    instancesLayout->addWidget(m_instancesTable);
    instancesLayout->addWidget(named(new QLabel(QStringLiteral("Log:")), "label_2"));
    m_logList = named(new QListWidget, "logListWidget");
    instancesLayout->addWidget(m_logList);
    m_tabs->addTab(instancesTab, QStringLiteral("Instances"));

    auto* sendTab = named(new QWidget, "sendTab");
    auto* sendLayout = new QVBoxLayout(sendTab);
    auto* startRow = new QHBoxLayout;
    m_messageCountLabel = named(new QLabel(QStringLiteral("Message count:")), "messageCountLabel");
    m_messageCount = named(new QSpinBox, "messageCountSpinBox");
    // The upper limit is also the highest message number isOfThisTest() accepts; a larger range
    // here would produce messages whose statuses are ignored.
    m_messageCount->setRange(1, MaxMessageCount);
    m_messageCount->setValue(1);
    m_startButton = named(new QPushButton(QStringLiteral("Start")), "startButton");
    m_sendButton = named(new QPushButton(QStringLiteral("Send")), "sendButton");
    startRow->addWidget(m_messageCountLabel);
    startRow->addWidget(m_messageCount);
    startRow->addWidget(m_startButton);
    startRow->addWidget(m_sendButton);
    startRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    sendLayout->addLayout(startRow);
    m_activeTestLabel = named(new QLabel, "activeTestLabel");
    // It names the partner, whose name is his own.
    m_activeTestLabel->setTextFormat(Qt::PlainText);
    sendLayout->addWidget(m_activeTestLabel);
    m_cancelButton = named(new QPushButton(QStringLiteral("Cancel")), "cancelButton");
    sendLayout->addWidget(m_cancelButton);
    m_messageTable = named(new QTableView, "messageTableView");
    sendLayout->addWidget(m_messageTable);
    auto* counts = new QFormLayout;
    // Captures by reference, which is fine because it is called only within this method. The text
    // stays "0/0" until updateCountLabels() replaces it.
    const auto countRow = [&](const QString& caption, const char* name) {
        auto* label = named(new QLabel(QStringLiteral("0/0")), name);
        counts->addRow(caption, label);
        return label;
    };
    m_sentCountLabel = countRow(QStringLiteral("Sent:"), "sentCountLabel");
    m_wfrCountLabel = countRow(QStringLiteral("Waiting for Recipient"), "wfrCountLabel");
    m_receivedCountLabel = countRow(QStringLiteral("Received:"), "receivedCountLabel");
    m_deliveredCountLabel = countRow(QStringLiteral("Delivered:"), "deliveredCountLabel");
    sendLayout->addLayout(counts);
    m_tabs->addTab(sendTab, QStringLiteral("Test"));
}

void MessagingStressTestWidget::log(LogLevel level, const QString& text)
{
    if (level < m_minLogLevel)
        return;
    // The level is used directly as the index, so LogLevel has to count from 0 to 3 in this order.
    static const char* const prefixes[] = {"Debug: ", "Info: ", "Warning: ", "Error: "};
    m_logList->addItem(QString::fromLatin1(prefixes[level]) + text);
    // Drops the oldest lines from the top. takeItem() hands the item over to the caller, so it has
    // to be deleted here.
    while (m_logList->count() > MaxLogLines)
        delete m_logList->takeItem(0);
}

// The address and port sent here are what a receiver stores in onHeartbeat() and later uses as the
// target of its test datagrams.
void MessagingStressTestWidget::onHeartBeatTimer()
{
    dropSilentInstances();
    StressDatagram d;
    d.type = HeartbeatDatagram;
    d.instanceId = m_instanceId;
    d.userName = m_userName;
    d.address = m_sockets->ownAddress().toString();
    d.port = m_sockets->ownPort();
    m_sockets->announce(d.encode());
}

// Removes the instances not heard for too long, from the map and from the table. With a 1000 ms
// interval and, for example, 3 missed heartbeats allowed, the limit is 3 * 1000 + 500 = 3500 ms. A
// running test is not affected, as m_partner is a copy.
void MessagingStressTestWidget::dropSilentInstances()
{
    const QDateTime now = QDateTime::currentDateTime();
    // Half an interval of slack, so that a heartbeat late by a little is no miss.
    const qint64 silence = qint64(MissedHeartbeats) * heartbeatIntervalMs + heartbeatIntervalMs / 2;
    QList<int> gone;
    for (auto it = m_instances.begin(); it != m_instances.end();) {
        // Both times come from this machine's clock, since onHeartbeat() stamps the arrival
        // itself, so the clocks of the two machines need not agree.
        if (it->lastHeartbeat.msecsTo(now) > silence) {
            gone << it->tableRow;
            it = m_instances.erase(it);
        } else {
            ++it;
        }
    }
    if (gone.isEmpty())
        return;
    // Rows are removed from the bottom up, because each removal shifts the rows below it. Removing
    // row 1 before row 4 would turn 4 into 3, and the wrong row would go next.
    std::sort(gone.begin(), gone.end(), std::greater<int>());
    for (int row : gone)
        m_instancesTable->removeRow(row);
    // Closes the gaps in the remembered row numbers: an instance in row 5 moves to row 3 when rows
    // 1 and 4 are gone. Without this, selectedInstance() would return the wrong partner.
    for (Instance& instance : m_instances)
        instance.tableRow -= int(std::count_if(gone.begin(), gone.end(), [&](int row) { return row < instance.tableRow; }));
}

// Decoding errors are logged first, whatever type comes out. Heartbeats and starts go straight to
// their handlers, which check the sender themselves; the other types must come from the partner.
void MessagingStressTestWidget::readDatagram(const QByteArray& bytes)
{
    QStringList errors;
    const StressDatagram d = StressDatagram::decode(bytes, &errors);
    for (const QString& error : errors)
        log(ErrorLevel, error);
    switch (d.type) {
    case HeartbeatDatagram:
        onHeartbeat(d);
        break;
    case StartTestDatagram:
        onStartTest(d);
        break;
    case TestAckDatagram:
    case CancelTestDatagram:
    case MessageSentDatagram:
    case MessageStatusDatagram:
        // Silently: a flood of them must not fill the log either.
        if (!isFromThisTestsPartner(d))
            return;
        if (d.type == TestAckDatagram)
            onTestAck(d);
        else if (d.type == CancelTestDatagram)
            onCancelTest(d);
        else if (d.type == MessageSentDatagram)
            onMessageSent(d);
        else
            onMessageStatus(d);
        break;
    case InvalidDatagram:
        break;
    }
}

// Only heartbeats and a start mean something to a window without a test. The
// partner of the latest test is still heard after a cancel: its reports of
// the messages already on their way are followed to the end.
bool MessagingStressTestWidget::isFromThisTestsPartner(const StressDatagram& d) const
{
    // The test name counts as well as the partner: onStartTest() clears it when it cannot find the
    // sending user, and from then on nothing matches although m_partner is set.
    return !m_testName.isEmpty() && !m_partner.isEmpty() && d.instanceId == m_partner.instanceId;
}

void MessagingStressTestWidget::onHeartbeat(const StressDatagram& d)
{
    // Two programs of one user are never each other's partners.
    if (d.userName == m_userName)
        return;
    // The limit holds for new names only; instances already listed are still refreshed when the
    // map is full.
    if (!m_instances.contains(d.userName) && m_instances.size() >= MaxInstances)
        return;
    // Creates an entry for a new name. There is one entry per user, so a second program of the
    // same user takes over the address and id of the first.
    Instance& instance = m_instances[d.userName];
    instance.instanceAddress = d.address;
    instance.instancePort = d.port;
    instance.instanceId = d.instanceId;
    instance.userName = d.userName;
    instance.lastHeartbeat = QDateTime::currentDateTime();
    const QString seen = instance.lastHeartbeat.toString(timeFormat);
    // For a name heard for the first time, the address, id and name are filled in by now and only
    // tableRow is not set yet. The new row goes to the end, and its number ties the entry to the
    // table.
    if (instance.isEmpty()) {
        instance.tableRow = m_instancesTable->rowCount();
        m_instancesTable->insertRow(instance.tableRow);
        m_instancesTable->setItem(instance.tableRow, 0,
                                  new QTableWidgetItem(QStringLiteral("%1:%2").arg(d.address).arg(d.port)));
        m_instancesTable->setItem(instance.tableRow, 1, new QTableWidgetItem(d.userName));
        m_instancesTable->setItem(instance.tableRow, 2, new QTableWidgetItem(seen));
        // Addresses and e-mail addresses are read whole, never elided.
        m_instancesTable->resizeColumnsToContents();
    } else {
        m_instancesTable->item(instance.tableRow, 2)->setText(seen);
    }
}

// Returns a copy, so the caller keeps its data even if the instance is dropped from the map
// meanwhile. With nothing selected the result is empty.
MessagingStressTestWidget::Instance MessagingStressTestWidget::selectedInstance() const
{
    const QList<QTableWidgetItem*> selected = m_instancesTable->selectedItems();
    if (selected.isEmpty())
        return Instance();
    const int row = selected.first()->row();
    for (const Instance& instance : m_instances)
        if (instance.tableRow == row)
            return instance;
    return Instance();
}

// Falls back to the id itself, so a log line still names someone when the sender is not in the
// map.
QString MessagingStressTestWidget::instanceIdToUserName(const QString& instanceId) const
{
    for (const Instance& instance : m_instances)
        if (instance.instanceId == instanceId)
            return instance.userName;
    return instanceId;
}

// All checks come before the first member is changed, so a refused start leaves the state as it
// was. What remains after them is to set up the sending side and ask the partner to take part; no
// chat message leaves until its ack arrives.
void MessagingStressTestWidget::onStartClicked()
{
    const Instance selected = selectedInstance();
    if (selected.isEmpty()) {
        ModalLoop::message(QMessageBox::Warning, this, windowTitle(),
                           QStringLiteral("Please select a recipient instance on the Instances tab"));
        return;
    }
    const int count = m_messageCount->value();
    if (count > ConfirmAbove) {
        // The window can be destroyed while the question is open. The guarded pointer then reads
        // null, and the method returns without touching a member.
        QPointer<MessagingStressTestWidget> self(this);
        const auto answer = ModalLoop::message(
            QMessageBox::Question, this, windowTitle(),
            QStringLiteral("Send %1 test messages to %2? At most %3 go out a second.")
                .arg(count)
                .arg(selected.userName)
                .arg(MessagesPerSecond),
            QMessageBox::Yes | QMessageBox::No);
        if (!self || answer != QMessageBox::Yes)
            return;
    }
    QSqlDatabase db = QSqlDatabase::database();
    // If the instance was dropped while the question was open, this gives back the bare id, and
    // the lookup of the user by e-mail is then made with that.
    const QString userName = instanceIdToUserName(selected.instanceId);
    const KivoUser recipient = KivoUserDao::selectOneBy(KivoUserDao::Email, userName, db);
    if (recipient.kivoId.isEmpty()) {
        ModalLoop::message(QMessageBox::Warning, this, windowTitle(),
                           QStringLiteral("Cannot find recipient user in db ") + userName);
        return;
    }
    m_burstTimer->stop();
    m_senderKivoId = KivoUserDao::me(db).kivoId;
    m_recipientKivoId = recipient.kivoId;
    // A time of day such as 14:05:09. Both sides keep it and compare it with the name in later
    // datagrams to tell this test's from an earlier one's.
    m_testName = QTime::currentTime().toString(timeFormat);
    m_partner = selected;
    // State 1 means sending, 2 receiving and 0 idle. m_side holds the same role but keeps it when
    // the test goes idle, so late statuses are still taken by the right side.
    m_testState = 1;
    m_side = 1;
    m_sentMessageCount = 0;
    m_testUuid = core::Metadata::generateUuid();
    // Call ids are built from this as prefix, underscore and number. The receiving side gets the
    // same prefix from the start datagram and can so recognise the messages.
    m_callIdPrefix = m_testUuid;
    // Needs m_partner to be set already, as it shows the partner's name.
    setActive();

    StressDatagram d;
    d.type = StartTestDatagram;
    d.testName = m_testName;
    d.testUuid = m_testUuid;
    log(InfoLevel, QStringLiteral("Starting sending test (%1)").arg(m_testName));
    sendToPartner(d);
}

// The receiving side's counterpart to onStartClicked(). A start from a known instance replaces the
// test that is there: its burst stops and its rows are cleared.
void MessagingStressTestWidget::onStartTest(const StressDatagram& d)
{
    log(InfoLevel, QStringLiteral("Starting receiving test (%1) initiated by %2")
                       .arg(d.testName, instanceIdToUserName(d.instanceId)));
    const auto found = std::find_if(m_instances.cbegin(), m_instances.cend(),
                                    [&](const Instance& instance) { return instance.instanceId == d.instanceId; });
    // A start from a program never heard leaves the test there is as it is.
    if (found == m_instances.cend()) {
        log(ErrorLevel, QStringLiteral("Cannot find instance for test request"));
        return;
    }
    m_burstTimer->stop();
    m_testName = d.testName;
    m_testUuid = d.testUuid;
    m_partner = *found;
    QSqlDatabase db = QSqlDatabase::database();
    const KivoUser sender = KivoUserDao::selectOneBy(KivoUserDao::Email, m_partner.userName, db);
    if (sender.kivoId.isEmpty()) {
        // The cancel datagram carries m_testName, so the name is cleared only afterwards. The
        // partner finds its own test name in it and goes idle too.
        cancelTest();
        m_testName.clear();
        log(ErrorLevel, QStringLiteral("Cannot find sender user in db ") + m_partner.userName);
        return;
    }
    // The same two members as on the sending side, with the roles exchanged: the partner sends and
    // this user receives.
    m_senderKivoId = sender.kivoId;
    m_recipientKivoId = KivoUserDao::me(db).kivoId;
    m_testState = 2;
    m_side = 2;
    m_callIdPrefix = m_testUuid;
    setActive();
    log(InfoLevel, QStringLiteral("Acknowleding test (%1)").arg(m_testName));
    StressDatagram ack;
    ack.type = TestAckDatagram;
    ack.testName = m_testName;
    // The ack goes last. After it the partner may begin to send, and its reports need the side,
    // the prefix and the emptied table to be in place.
    sendToPartner(ack);
}

void MessagingStressTestWidget::onTestAck(const StressDatagram& d)
{
    // A late ack of a test cancelled here in the meantime starts nothing.
    if (d.testName != m_testName || m_testState != 1) {
        log(ErrorLevel, QStringLiteral("Received test ack from %1 doesn't match test id")
                            .arg(instanceIdToUserName(d.instanceId)));
        return;
    }
    log(InfoLevel, QStringLiteral("Received test acknowledgment"));
    // The first message leaves one interval later, with the first tick.
    m_burstTimer->start();
}

// Sends at most one message per tick. With a count of 3, the third tick sends the last message,
// stops the timer and changes the label; m_testState stays 1, so the test remains active until it
// is cancelled.
void MessagingStressTestWidget::onBurstTick()
{
    // The count is read again for every message: the user may lower it
    // while the burst runs.
    const int count = m_messageCount->value();
    if (m_testState != 1 || m_sentMessageCount >= count) {
        m_burstTimer->stop();
        return;
    }
    sendChatMessage();
    // The burst is over: the statuses still come in, nothing more goes out.
    if (m_sentMessageCount >= count) {
        m_burstTimer->stop();
        // Both places marked %2 get the count, as in "50 of 50 sent".
        m_activeTestLabel->setText(QStringLiteral("Test with %1: %2 of %2 sent").arg(m_partner.userName).arg(count));
    }
}

void MessagingStressTestWidget::onSendClicked()
{
    sendChatMessage();
}

// The row is added first, because later statuses are entered by call id. The partner is told next
// and the engine gets the message last, so the partner can have its own row ready when the message
// arrives.
void MessagingStressTestWidget::sendChatMessage()
{
    ++m_sentMessageCount;
    // The number is raised before use, so the first message ends in "_1", within the range
    // isOfThisTest() accepts.
    const QString callId = m_callIdPrefix + QLatin1Char('_') + QString::number(m_sentMessageCount);
    ChatMessage row;
    row.callId = callId;
    row.sentAt = QDateTime::currentDateTime();
    m_model->append(row);
    if (m_partner.isEmpty())
        return;
    core::connect::SendMessageParams params;
    params.to = m_recipientKivoId;
    params.text = QStringLiteral("Message #%1").arg(m_sentMessageCount);
    params.subject = QStringLiteral("Test ") + m_testName;
    // The engine reports statuses under this uuid, and the partner reads it from the received
    // message; both lead back to the row with the same call id.
    params.uuid = callId;
    params.conversationUuid = m_testUuid;

    StressDatagram d;
    d.type = MessageSentDatagram;
    d.testName = m_testName;
    d.callId = callId;
    d.time = row.sentAt;
    sendToPartner(d);
    if (m_engine)
        m_engine->sendMessage(params);
}

// The time is the moment this side saw the status. The partner enters it unchanged, so both tables
// show the same time for it.
void MessagingStressTestWidget::sendStatus(const QString& callId, StatusType type, const QDateTime& time)
{
    if (m_partner.isEmpty())
        return;
    StressDatagram d;
    d.type = MessageStatusDatagram;
    d.testName = m_testName;
    d.callId = callId;
    d.status = type;
    d.time = time;
    sendToPartner(d);
}

// Takes the datagram by value because it stamps the sender's id on it; callers need not set that.
// Only the two kinds sent per message are logged here, at debug level.
void MessagingStressTestWidget::sendToPartner(StressDatagram d)
{
    if (m_partner.isEmpty())
        return;
    d.instanceId = m_instanceId;
    const QByteArray bytes = d.encode();
    if (d.type == MessageSentDatagram || d.type == MessageStatusDatagram)
        log(DebugLevel, QStringLiteral("Sent '%1' to %2 (%3 bytes)")
                            .arg(d.type == MessageSentDatagram ? QStringLiteral("message sent")
                                                               : QStringLiteral("message status"),
                                 m_partner.userName)
                            .arg(bytes.size()));
    m_sockets->sendTo(bytes, QHostAddress(m_partner.instanceAddress), m_partner.instancePort);
}

// Takes the id apart again: with the prefix "ab", "ab_12" gives 12 and is accepted, while "ab_0",
// "ab_x" and numbers above MaxMessageCount are not. Before the first test the prefix is empty and
// nothing matches.
bool MessagingStressTestWidget::isOfThisTest(const QString& callId) const
{
    if (m_callIdPrefix.isEmpty() || !callId.startsWith(m_callIdPrefix + QLatin1Char('_')))
        return false;
    // Only the ids sendChatMessage makes: a test has no more messages than that.
    bool isNumber = false;
    // The added 1 skips the underscore.
    const int number = callId.midRef(m_callIdPrefix.size() + 1).toInt(&isNumber);
    return isNumber && number >= 1 && number <= MaxMessageCount;
}

// Used on the sending side only. It asks m_side and not m_testState, so statuses that arrive after
// a cancel are still counted.
void MessagingStressTestWidget::onChatMessageStatusChanged(const QString& toUserId, const QString& uuid, int status)
{
    Q_UNUSED(toUserId)
    if (m_side != 1 || !isOfThisTest(uuid))
        return;
    // Only two of the engine's statuses have a column here; the others end in the return below.
    StatusType type = NoStatus;
    if (status == DeliveryStatus::WaitingForRecipient)
        type = WfrStatus;
    else if (status == DeliveryStatus::Delivered)
        type = DeliveredStatus;
    else
        return;
    // Taken once, so the own table and the report to the partner hold the same time.
    const QDateTime now = QDateTime::currentDateTime();
    // The engine may tell a status more than once; it counts and travels once.
    if (!m_model->update(uuid, columnOf(type), now))
        return;
    updateCountLabels();
    sendStatus(uuid, type, now);
}

// Used on the receiving side only. Ordinary chat messages fall through: the sender has to be the
// test's and the uuid one of its call ids. The parameter is the engine's message type, not the
// ChatMessage that serves as a table row in this namespace.
void MessagingStressTestWidget::onChatMessagesReceived(const core::connect::ChatMessage& message)
{
    if (m_side != 2 || message.fromUserId != m_senderKivoId || !isOfThisTest(message.metadata.uuid))
        return;
    const QDateTime now = QDateTime::currentDateTime();
    if (!m_model->update(message.metadata.uuid, ChatMessageModel::ReceivedColumn, now))
        return;
    updateCountLabels();
    sendStatus(message.metadata.uuid, ReceivedStatus, now);
}

// Gives the receiving side a row for each announced message, so that one which never arrives can
// be seen as missing. The sending time is the partner's, from its own clock.
void MessagingStressTestWidget::onMessageSent(const StressDatagram& d)
{
    const QString user = instanceIdToUserName(d.instanceId);
    if (d.testName != m_testName) {
        log(ErrorLevel, QStringLiteral("Received sent message %1 from %2 doesn't match test id").arg(d.callId, user));
        return;
    }
    // The partner announces the messages it sends, and of this test only.
    if (m_side != 2 || !isOfThisTest(d.callId))
        return;
    log(DebugLevel, QStringLiteral("Received sent message %1 from %2").arg(d.callId, user));
    ChatMessage row;
    row.callId = d.callId;
    row.sentAt = d.time;
    m_model->append(row);
    updateCountLabels();
}

// Serves both sides: the sender learns here what was received, the receiver what is waiting or
// delivered. Nothing is sent in reply, so reports do not bounce back and forth.
void MessagingStressTestWidget::onMessageStatus(const StressDatagram& d)
{
    if (d.testName != m_testName) {
        log(ErrorLevel, QStringLiteral("Received message status %1 from %2 doesn't match test id")
                            .arg(d.callId, instanceIdToUserName(d.instanceId)));
        return;
    }
    const int column = columnOf(d.status);
    if (column >= 0 && isOfThisTest(d.callId))
        m_model->update(d.callId, column, d.time);
    updateCountLabels();
}

void MessagingStressTestWidget::onCancelClicked()
{
    cancelTest();
}

// Also reached from onStartTest() when the sending user is unknown. The partner and the test name
// must still be set here, because the cancel datagram needs both.
void MessagingStressTestWidget::cancelTest()
{
    // Stopped before anything else, so not one more message leaves.
    m_burstTimer->stop();
    log(WarningLevel, QStringLiteral("Canceling test (%1)").arg(m_testName));
    StressDatagram d;
    d.type = CancelTestDatagram;
    d.testName = m_testName;
    sendToPartner(d);
    setIdle();
}

// Goes idle without answering, so two programs do not cancel each other in a circle.
void MessagingStressTestWidget::onCancelTest(const StressDatagram& d)
{
    if (d.testName != m_testName) {
        log(ErrorLevel, QStringLiteral("Received cancel message from %1 doesn't match test id")
                            .arg(instanceIdToUserName(d.instanceId)));
        return;
    }
    log(WarningLevel, QStringLiteral("Test cancelled by the other party"));
    setIdle();
}

// Leaves m_model alone, so the results stay on view until setActive() clears them for the next
// test.
void MessagingStressTestWidget::setIdle()
{
    m_burstTimer->stop();
    m_testState = 0;
    m_messageCountLabel->show();
    m_messageCount->show();
    m_startButton->show();
    m_activeTestLabel->hide();
    m_cancelButton->hide();
    m_sendButton->hide();
}

void MessagingStressTestWidget::setActive()
{
    // The model is emptied before the labels are computed, so they start at "0/0" again.
    m_model->clear();
    updateCountLabels();
    m_messageCountLabel->hide();
    m_messageCount->hide();
    m_startButton->hide();
    m_activeTestLabel->setText(QStringLiteral("Active test with ") + m_partner.userName);
    m_activeTestLabel->show();
    m_cancelButton->show();
}

// Every label shows its count out of the messages sent: with 10 sent and 7 delivered the last one
// reads "7/10", and the first always has the same number twice.
void MessagingStressTestWidget::updateCountLabels()
{
    const int sent = m_model->sentCount();
    const auto show = [sent](QLabel* label, int count) { label->setText(QStringLiteral("%1/%2").arg(count).arg(sent)); };
    show(m_sentCountLabel, sent);
    show(m_wfrCountLabel, m_model->wfrCount());
    show(m_receivedCountLabel, m_model->receivedCount());
    show(m_deliveredCountLabel, m_model->deliveredCount());
}

} // namespace msgtest
