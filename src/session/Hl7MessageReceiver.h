#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

// Keeps the signed-in user's patient table in step with the census lists the
// hospital's system sends over SIP ("Type" "a2a", "Command" "hl7message",
// "Subject" "census", the entries under "Data"): a discharged patient's rows
// go, any other entry's patient is stored under its uuid.
//
// Only the service's own identity, as the SIP layer authenticated it, and the
// senders the installer's machine-wide list names may change that table: any
// other peer could otherwise insert or delete the user's patients. A census
// from anyone else is logged without its body and dropped.
//
// One receiver per session, on the GUI thread, over the session's main
// connection. Patients are health data: nothing here logs a field of one.
class Hl7MessageReceiver : public QObject
{
    Q_OBJECT

public:
    // The installer's machine-wide value: kivo ids, separated by commas,
    // whose census lists are taken besides the service's.
    static constexpr char CensusSendersKey[] = "Hl7CensusSenders";

    // What one census list did.
    struct Outcome
    {
        // Patients inserted or refreshed.
        int stored = 0;
        // Rows removed for discharged patients.
        int removed = 0;
        // Entries that are not objects, or name no patient with a uuid.
        int skipped = 0;
        // Entries with a member of the wrong type, which would be read as
        // empty: the stored patient stays as it was.
        int refused = 0;
        // Entries whose statement failed.
        int failed = 0;
        // The list's changes were committed together.
        bool committed = false;
    };

    // serviceUser: asked at each message, the kivo id the SIP layer gives to
    // the service's own requests only (empty while the layer knows no
    // service).
    explicit Hl7MessageReceiver(std::function<QString()> serviceUser, QObject* parent = nullptr);

    // The session's main connection, opened on this thread.
    void setDatabase(QSqlDatabase db) { m_db = db; }

    // The service, or one of the configured senders.
    bool isAcceptedSender(const QString& from) const;
    static QStringList configuredSenders();

    // Applies the entries of one census list, in order, in one transaction.
    Outcome processHl7Message(const QVariantList& entries);

public slots:
    // Connected to the SIP layer's received messages; passes over every
    // message that is no census list.
    void onJsonMessageReceived(const QString& to, const QString& from, const QVariantMap& message,
                               const QVariantMap& extraHeaders);

private:
    std::function<QString()> m_serviceUser;
    QSqlDatabase m_db;
};
