/*
 * Shows the archive servers in a table and runs one status query over them at a time. A click puts
 * every server into m_pending and sends each a request; SIP statuses, received messages and the
 * timer then take servers out again or end the wait for all of them. Whether a query runs is
 * decided by m_pending alone, and stopTimer() is the common way back to rest. Incoming ids are
 * looked up in m_kivoStors, so resetTable() has to fill that set before a request goes out.
 */
#include "debug/dashboard/KivoStorStatusQueryWidget.h"

#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "json/JsonUtil.h"
#include "models/KivoGroup.h"
#include "sip/KivoSip.h"
#include "sip/SipMessage.h"

#include <QHBoxLayout>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSqlDatabase>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Shared by buildForm() and stopTimer(), so the button gets its first caption back after reading
// "Cancel".
const QString queryText = QStringLiteral("Query status");

// Leaves out the editable flag, so the user can select and copy a cell but not change it. The
// caller hands the item to the table, which then owns it.
QTableWidgetItem* cell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

} // namespace

KivoStorStatusQueryWidget::KivoStorStatusQueryWidget(KivoSip* sip, QWidget* parent)
    : QWidget(parent), m_sip(sip)
{
    // Has to come first: the lines below and resetTable() use the widgets it creates.
    buildForm();
    m_progressBar->hide();
    connect(m_queryButton, &QPushButton::clicked, this, &KivoStorStatusQueryWidget::onQueryClicked);
    m_timer = new QTimer(this);
    m_timer->setInterval(TickMs);
    connect(m_timer, &QTimer::timeout, this, &KivoStorStatusQueryWidget::onTimerTimedout);
    if (m_sip)
        connect(m_sip, &KivoSip::messageReceived, this,
                [this](const QString& to, const QString& from, const QVariantMap& message, const QVariantMap&) {
                    // The connection has this widget as its context object, so Qt drops it when
                    // the widget is destroyed and the captured pointer is not used after that.
                    onMessageReceived(to, from, message);
                });
    // Fills the rows and decides whether the button is enabled before the first click.
    resetTable();
}

// m_sip is a QPointer: if the SIP object was destroyed first it reads null, and there is nothing
// left to unregister from.
KivoStorStatusQueryWidget::~KivoStorStatusQueryWidget()
{
    // Requests still in flight or waiting for a key must not report to a
    // panel that is gone.
    if (m_sip)
        m_sip->unregisterMessageStatusCallback(this);
}

void KivoStorStatusQueryWidget::buildForm()
{
    setObjectName(QStringLiteral("KivoStorStatusQueryWidget"));
    setWindowTitle(QStringLiteral("kivoStor Status"));
    resize(400, 300);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    auto* label = new QLabel(QStringLiteral("All kivoStors configured for the user:"), this);
    label->setObjectName(QStringLiteral("label"));
    layout->addWidget(label);
    m_table = new QTableWidget(0, 4, this);
    m_table->setObjectName(QStringLiteral("tableWidget"));
    // The headings follow the order of the Column enum, whose values are used as column indexes.
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("Group"), QStringLiteral("kivoStor ID"), QStringLiteral("Status"), QStringLiteral("Version")});
    layout->addWidget(m_table);
    auto* row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("horizontalLayout"));
    layout->addLayout(row);
    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    // This value is not seen: the constructor hides the bar, and onQueryClicked() sets it to 0
    // before showing it.
    m_progressBar->setValue(24);
    row->addWidget(m_progressBar);
    m_queryButton = new QPushButton(queryText, this);
    m_queryButton->setObjectName(QStringLiteral("queryStatusPushButton"));
    row->addWidget(m_queryButton);
    // A window of its own: without a window manager's title bar it would
    // stay open until the program quits.
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("closePushButton"));
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    row->addWidget(close);
}

// Changes only the real time between ticks. Each tick still adds TickMs to the bar, so at 10 ms
// the 60 ticks are over after about 600 ms, while the time-out text still speaks of 60 seconds.
void KivoStorStatusQueryWidget::setTickInterval(int ms)
{
    m_timer->setInterval(ms);
}

// Reads the servers anew from the default database connection and puts every row back to its
// unqueried state. A server that serves three groups gets three rows with the same id; one without
// groups gets no row but is still in m_kivoStors and is queried.
void KivoStorStatusQueryWidget::resetTable()
{
    m_table->clearContents();
    m_table->setRowCount(0);
    const QSqlDatabase db = QSqlDatabase::database();
    m_kivoStors = KivoUserDao::kivoStorsForUser(KivoUserDao::me(db).kivoId, db);
    for (const KivoUser& kivoStor : std::as_const(m_kivoStors)) {
        for (const KivoGroup& group : KivoGroupDao::groupsForKivoStor(kivoStor, db)) {
            const int row = m_table->rowCount();
            m_table->insertRow(row);
            QTableWidgetItem* name = cell(group.name);
            // The hidden key by which setItemTextForKivoStor() finds all rows of a server.
            name->setData(Qt::UserRole, kivoStor.kivoId);
            m_table->setItem(row, GroupColumn, name);
            m_table->setItem(row, KivoStorIdColumn, cell(kivoStor.kivoId));
            m_table->setItem(row, StatusColumn, cell(QStringLiteral("Not yet queried")));
            m_table->setItem(row, VersionColumn, cell(QString()));
        }
    }
    // Without the session's SIP layer nothing can be asked.
    m_queryButton->setEnabled(!m_kivoStors.isEmpty() && m_sip);
    fitColumns();
}

// Runs after each refill of the table, so the window takes its width from the columns again at
// every query, while a height the user enlarged is kept.
void KivoStorStatusQueryWidget::fitColumns()
{
    m_table->resizeColumnsToContents();
    // The status column holds the longest text a query can end with, so a
    // result is never cut off when it comes.
    const QFontMetrics metrics(m_table->font());
    // Becomes the width in pixels of the widest text. The number 999 stands in for any three-digit
    // status.
    int status = 0;
    for (const QString& text : {QStringLiteral("No answer within %1 seconds").arg(QueryTimeoutMs / 1000),
                                QStringLiteral("Error: Sending failed (%1)").arg(999),
                                QStringLiteral("Error: invalid response"), QStringLiteral("Request delivered...")})
        status = qMax(status, metrics.horizontalAdvance(text));
    constexpr int padding = 16;
    // Only widens: a column already broader than the texts stays as it is.
    m_table->setColumnWidth(StatusColumn, qMax(m_table->columnWidth(StatusColumn), status + padding));
    // Adds up what lies beside the columns, the row header and the frame on both sides; the layout
    // margins follow below.
    int width = m_table->verticalHeader()->sizeHint().width() + 2 * m_table->frameWidth();
    for (int column = 0; column < m_table->columnCount(); ++column)
        width += m_table->columnWidth(column);
    const QMargins margins = layout()->contentsMargins();
    resize(qMax(width + margins.left() + margins.right(), 400), qMax(height(), 300));
}

// Writes to every row that carries the id, and to none if the id is unknown. An empty id is turned
// away, as it names no server.
void KivoStorStatusQueryWidget::setItemTextForKivoStor(int column, const QString& text, const QString& kivoStorKivoId)
{
    if (kivoStorKivoId.isEmpty())
        return;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem* key = m_table->item(row, GroupColumn);
        if (key && key->data(Qt::UserRole).toString() == kivoStorKivoId)
            m_table->item(row, column)->setText(text);
    }
}

// An unknown id gives a default KivoUser, which callers recognise by its empty kivoId or by its
// absence from m_pending.
KivoUser KivoStorStatusQueryWidget::kivoStorForKivoId(const QString& kivoId) const
{
    for (const KivoUser& kivoStor : m_kivoStors)
        if (kivoStor.kivoId == kivoId)
            return kivoStor;
    return KivoUser();
}

// The one button both starts and cancels; a running query decides which.
void KivoStorStatusQueryWidget::onQueryClicked()
{
    if (isQuerying()) {
        // The rows are written before stopTimer(), which clears the set this loop reads.
        for (const KivoUser& kivoStor : std::as_const(m_pending))
            setItemTextForKivoStor(StatusColumn, QStringLiteral("Cancelled"), kivoStor.kivoId);
        stopTimer();
        return;
    }
    resetTable();
    if (m_kivoStors.isEmpty() || !m_sip)
        return;
    // The bar is also the query's clock: its maximum is the time-out, and onTimerTimedout()
    // compares its value with it.
    m_progressBar->setMaximum(QueryTimeoutMs);
    m_progressBar->setValue(0);
    m_progressBar->show();
    // Filled before the first send, because a failure can be reported from inside sendMessage(),
    // and onSipMessageStatusChanged() ignores servers that are not in this set.
    m_pending = m_kivoStors;
    const QString body = JsonUtil::formatMessage(QStringLiteral("request"), QStringLiteral("status"),
                                                 QStringLiteral("kivostor"), QVariantMap());
    // Walks over a copy, so the loop stays valid even if m_kivoStors is replaced while a send
    // runs.
    for (const KivoUser& kivoStor : QSet<KivoUser>(m_kivoStors)) {
        // Written first: a request the stack refuses reports its failure
        // before the send returns.
        setItemTextForKivoStor(StatusColumn, QStringLiteral("Sending request..."), kivoStor.kivoId);
        const int sent =
            m_sip->sendMessage(kivoStor.kivoId, body, false, false, false, this, nullptr, QString(), -1, QString());
        // A message that could not even be encrypted reports no status.
        if (sent < 0 && m_pending.contains(kivoStor))
            sendingFailed(kivoStor.kivoId, KivoSip::StatusStackRefused);
    }
    // If every send failed, the last failure has already emptied m_pending and called stopTimer().
    // Starting the timer now would leave it ticking without a query.
    if (!isQuerying())
        return;
    m_timer->stop();
    m_timer->start();
    m_queryButton->setText(QStringLiteral("Cancel"));
}

// A status of 200 says only that the request was delivered, so the server stays in m_pending until
// its reply comes. Any other status ends the wait for it. If the reply overtakes the 200, the
// server is no longer pending and its result is not overwritten.
void KivoStorStatusQueryWidget::onSipMessageStatusChanged(const SipMessage* message, const QString& callId,
                                                          int status)
{
    Q_UNUSED(callId)
    if (!message)
        return;
    const KivoUser kivoStor = kivoStorForKivoId(message->to);
    // A transport status after the query ended (cancelled, timed out, or an
    // earlier query's) says nothing about the rows shown now.
    if (!m_pending.contains(kivoStor))
        return;
    if (status != 200) {
        sendingFailed(kivoStor.kivoId, status);
        return;
    }
    setItemTextForKivoStor(StatusColumn, QStringLiteral("Request delivered..."), kivoStor.kivoId);
}

void KivoStorStatusQueryWidget::sendingFailed(const QString& kivoStorKivoId, int status)
{
    setItemTextForKivoStor(StatusColumn, QStringLiteral("Error: Sending failed (%1)").arg(status), kivoStorKivoId);
    // No reply can come for a request the server never took.
    answered(kivoStorKivoId);
}

// Does nothing when no query runs, so a late reply changes its rows without touching the button or
// the bar. With two servers pending, the first call leaves one and the second ends the query.
void KivoStorStatusQueryWidget::answered(const QString& kivoStorKivoId)
{
    if (kivoStorKivoId.isEmpty() || !isQuerying())
        return;
    m_pending.remove(kivoStorForKivoId(kivoStorKivoId));
    if (m_pending.isEmpty())
        stopTimer();
}

// Every application message passes through here; only a status response about a kivostor, from a
// server in m_kivoStors, goes further.
void KivoStorStatusQueryWidget::onMessageReceived(const QString& to, const QString& from, const QVariantMap& message)
{
    Q_UNUSED(to)
    if (message.value(QStringLiteral("Type")).toString() != QLatin1String("response") ||
        message.value(QStringLiteral("Command")).toString() != QLatin1String("status") ||
        message.value(QStringLiteral("Subject")).toString() != QLatin1String("kivostor"))
        return;
    const KivoUser kivoStor = kivoStorForKivoId(from);
    if (kivoStor.kivoId.isEmpty())
        return;
    const QVariantMap data = message.value(QStringLiteral("Data")).toMap();
    const QString versionName = data.value(QStringLiteral("version_name")).toString();
    // Tells a real code 0, shown as "OK", from a missing or non-numeric one, for which toInt()
    // also returns 0. A code of 3 reads "Error (3)".
    bool ok = false;
    const int code = data.value(QStringLiteral("status_code")).toInt(&ok);
    if (ok) {
        setItemTextForKivoStor(StatusColumn,
                               code == 0 ? QStringLiteral("OK") : QStringLiteral("Error (%1)").arg(code),
                               kivoStor.kivoId);
        setItemTextForKivoStor(VersionColumn, versionName, kivoStor.kivoId);
    } else {
        setItemTextForKivoStor(StatusColumn, QStringLiteral("Error: invalid response"), kivoStor.kivoId);
    }
    // An invalid response counts as an answer too; the server will not be waited for until the
    // time-out.
    answered(kivoStor.kivoId);
}

void KivoStorStatusQueryWidget::onTimerTimedout()
{
    // The 59th tick reaches 59000 and returns below, the 60th reaches 60000 and ends the query.
    // QProgressBar ignores values above its maximum, so QueryTimeoutMs must stay a multiple of
    // TickMs or the end is never reached.
    m_progressBar->setValue(m_progressBar->value() + TickMs);
    if (m_progressBar->value() < m_progressBar->maximum())
        return;
    // A server that took the request and never answered: its rows say the
    // query is over, not that it is still on its way.
    const QString silent = QStringLiteral("No answer within %1 seconds").arg(QueryTimeoutMs / 1000);
    for (const KivoUser& kivoStor : std::as_const(m_pending))
        setItemTextForKivoStor(StatusColumn, silent, kivoStor.kivoId);
    stopTimer();
}

// Ends a query whatever the reason. It leaves the rows alone, so callers that still need m_pending
// to write a last text must do so first.
void KivoStorStatusQueryWidget::stopTimer()
{
    m_pending.clear();
    m_queryButton->setText(queryText);
    m_timer->stop();
    m_progressBar->setValue(0);
    m_progressBar->hide();
}
