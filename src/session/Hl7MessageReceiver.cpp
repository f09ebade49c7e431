/*
 * Picks census lists out of the incoming JSON messages and applies them to the patient table. A
 * message has to pass the type fields and then the sender check before its entries reach
 * processHl7Message, which works through them in one transaction and counts what became of them in
 * an Outcome. The database has to be set before the first list arrives, and everything runs on the
 * receiver's own thread.
 */
#include "session/Hl7MessageReceiver.h"

#include "dao/DaoTransaction.h"
#include "dao/PatientDao.h"
#include "models/Census.h"
#include "qslog/QsLog.h"
#include "sip/SipHeaderMap.h"
#include "util/Settings.h"

#include <QThread>

Hl7MessageReceiver::Hl7MessageReceiver(std::function<QString()> serviceUser, QObject* parent)
    : QObject(parent), m_serviceUser(std::move(serviceUser))
{}

QStringList Hl7MessageReceiver::configuredSenders()
{
    const QVariant value = Settings::installerValue(QLatin1String(CensusSendersKey));
    // The settings file gives "a, b" back as a list, a single id as a text.
    const QStringList parts = value.type() == QVariant::StringList
                                  ? value.toStringList()
                                  : value.toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Spaces and empty parts are dropped from either form: "a, b, ," gives "a" and "b".
    QStringList senders;
    for (const QString& part : parts) {
        const QString sender = part.trimmed();
        if (!sender.isEmpty())
            senders << sender;
    }
    return senders;
}

bool Hl7MessageReceiver::isAcceptedSender(const QString& from) const
{
    // Has to come first: the service user may be empty too, and two empty strings compare equal,
    // which would let a message without a sender pass.
    if (from.isEmpty())
        return false;
    if (m_serviceUser && from == m_serviceUser())
        return true;
    // Whole ids are compared, with case. The list is asked for again at each message, so nothing
    // is cached here.
    return configuredSenders().contains(from);
}

void Hl7MessageReceiver::onJsonMessageReceived(const QString&, const QString& from,
                                               const QVariantMap& message, const QVariantMap& extraHeaders)
{
    // A Qt SQL connection may only be used on the thread that opened it, so the signal must be
    // delivered on this one.
    Q_ASSERT(QThread::currentThread() == thread());
    if (message.value(QStringLiteral("Type")).toString() != QLatin1String("a2a") ||
        message.value(QStringLiteral("Command")).toString() != QLatin1String("hl7message") ||
        message.value(QStringLiteral("Subject")).toString() != QLatin1String("census"))
        return;
    const QString callId = SipHeaderMap::value(extraHeaders, "Call-ID");
    if (!isAcceptedSender(from)) {
        QLOG_WARN() << "Dropping a census list from a sender that may not send one:" << from
                    << "Call-ID:" << callId;
        return;
    }
    const Outcome outcome = processHl7Message(message.value(QStringLiteral("Data")).toList());
    QLOG_SUPPO() << "Census list applied, Call-ID:" << callId << "stored:" << outcome.stored
                 << "removed:" << outcome.removed << "skipped:" << outcome.skipped
                 << "refused:" << outcome.refused << "failed:" << outcome.failed
                 << "committed:" << outcome.committed;
}

// An empty list or a transaction that does not start returns zero counts with committed false.
Hl7MessageReceiver::Outcome Hl7MessageReceiver::processHl7Message(const QVariantList& entries)
{
    Outcome outcome;
    if (entries.isEmpty())
        return outcome;
    // A list is applied whole or not at all, and costs one write to the file.
    DaoTransaction transaction(m_db);
    if (!transaction.isActive()) {
        QLOG_ERROR() << "A census list of" << entries.size() << "entries is not applied: no transaction";
        return outcome;
    }
    for (const QVariant& entry : entries) {
        const QVariantMap map = entry.toMap();
        // A patient without a uuid could only be added again with every list,
        // and an entry without a patient names no one.
        const QVariantMap patientMap = map.value(QStringLiteral("patient")).toMap();
        if (entry.type() != QVariant::Map || patientMap.isEmpty()) {
            ++outcome.skipped;
            continue;
        }
        QStringList misread;
        Census census = Census::fromVariant(map, &misread);
        // Checked before the misread members, so an entry without a uuid counts as skipped even if
        // other members are of the wrong type.
        if (census.patient.uuid.trimmed().isEmpty()) {
            ++outcome.skipped;
            continue;
        }
        if (!misread.isEmpty()) {
            QLOG_ERROR() << "A census entry is refused: its" << misread.join(QStringLiteral(", "))
                         << "is of the wrong type";
            ++outcome.refused;
            continue;
        }
        // A valid discharge date means removal. For a patient who is not stored 0 rows are removed
        // and no counter changes; a negative result is a failed statement.
        if (census.dischargeDate.isValid()) {
            const int removed = PatientDao::removeByUuid(census.patient.uuid, m_db);
            if (removed < 0)
                ++outcome.failed;
            else
                outcome.removed += removed;
        } else if (PatientDao::insertOrUpdate(&census.patient, m_db)) {
            ++outcome.stored;
        } else {
            ++outcome.failed;
        }
    }
    // The counters were filled before this point, so stored and removed only describe lasting
    // changes when committed is true.
    outcome.committed = transaction.commit();
    if (!outcome.committed)
        QLOG_ERROR() << "A census list of" << entries.size() << "entries could not be committed";
    return outcome;
}
