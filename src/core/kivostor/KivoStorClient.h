#pragma once

#include <QMap>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QVariantMap>

#include <memory>

class KivoSip;

namespace core {

class KivoStorDelegate;
class KivoStoreQueryDelegate;
class KivoStoreUpdateDelegate;

// The client of the archive servers. An archive server is an account of the
// messaging service; requests to it travel as JSON envelopes (Type
// "request") in ordinary encrypted SIP MESSAGEs through the session's SIP
// layer, and its replies (Type "response") come back as received messages.
// An update upserts one document, a query reads the documents of a subject
// page by page above a sequence number, a cancel withdraws a request.
//
// One request is on the wire at a time. The others wait in two queues
// ordered by their key, not by arrival: queries by subject before updates
// by document uuid, and a second update for a waiting uuid replaces the
// first one's document under the first one's request id. A request ends on
// its SIP status, its reply or the response time-out after its SIP 200 (or
// last page), and its delegate hears the final status; then the next
// waiting request goes out.
//
// What the servers name as their database uuid is kept per subject, server
// and operation in the last-subject table, with the highest sequence a
// query returned. The client lives for one session, after the SIP layer and
// before the users of its delegates; it is not in the object registry.
// GUI thread only.
class KivoStorClient : public QObject
{
    Q_OBJECT

public:
    enum RequestType : int { Query = 0, Update = 1 };

    // A request's progress and its final outcome.
    enum Status : int {
        // Created, not yet confirmed by SIP.
        Pending = 100,
        // SIP 200 came: waiting for the reply or the next page.
        Accepted = 200,
        // The update confirmed, or every query page received.
        Succeeded = 1,
        // A query page out of sequence.
        BadPage = 2,
        // The query delegate refused a page.
        PageRejected = 3,
        // The SIP layer reported a failure (for a query any status but 200).
        SendingFailed = 4,
        // No reply within the response time-out.
        TimedOut = 5,
        // The server refused the update or answered without a result.
        ServerError = 6,
        // The reply named another archive database than the one recorded.
        DatabaseChanged = 7,
        // Withdrawn by cancelAllRequestsForSubject.
        Cancelled = 8,
    };

    static constexpr int DefaultResponseTimeoutMs = 60000;

    explicit KivoStorClient(KivoSip* sip, QObject* parent = nullptr);
    // The SIP layer no longer reports to the client; waiting requests go
    // without a word to their delegates.
    ~KivoStorClient() override;

    // The connection of the last-subject table; the default one unless set.
    void setDatabase(const QSqlDatabase& database);
    // How long a request waits for its reply or next page after its SIP 200
    // or last page.
    void setResponseTimeout(int milliseconds);
    int responseTimeout() const;

    // Queues or sends an update of the document `uuid` to the archive server
    // `to`; returns its request id. The delegate must not be null.
    QString sendUpdate(const QString& to, const QVariantMap& document,
                       const QMap<QString, QString>& extraHeaders, const QString& uuid,
                       const QString& subject, KivoStoreUpdateDelegate* delegate, bool responseRequired);
    // The same to the default archive server, without extra headers.
    QString sendUpdate(const QVariantMap& document, const QString& uuid, const QString& subject,
                       KivoStoreUpdateDelegate* delegate, bool responseRequired);
    // Queues or sends a query for the documents of the subject above
    // sinceSeq (negative: above the stored sequence), at most `limit` (0: no
    // limit); returns its request id, or an empty text when a query for the
    // subject is active or waiting already. The delegate must not be null.
    QString sendQuery(const QString& to, const QString& subject, KivoStoreQueryDelegate* delegate,
                      int limit = 0, int sinceSeq = -1);
    QString sendQuery(const QString& subject, KivoStoreQueryDelegate* delegate, int limit = 0,
                      int sinceSeq = -1);

    // The waiting requests of the subject end as Cancelled; the active one,
    // when it has the subject, is withdrawn at the server and ends as
    // Cancelled too, and the next waiting request goes out.
    void cancelAllRequestsForSubject(const QString& subject);
    // The active request has this type and subject, or a waiting one of this
    // type is held under the key (queries under their subject, updates under
    // their document uuid).
    bool hasRequestInProgress(RequestType type, const QString& key) const;

    void setKivoStorUserId(const QString& kivoId);
    // The database uuid of the most recent reply that matched its request.
    QString recentDatabaseUuid() const;
    KivoSip* sip() const;

public slots:
    // The SIP layer's received messages: replies of Type "response".
    void onMessageReceived(const QString& to, const QString& from, const QVariantMap& message,
                           const QVariantMap& extraHeaders);
    void onTimerTimedout();

private:
    friend class KivoStorDelegate;
    // A delegate is going: nothing reaches it any more. Its waiting requests
    // are dropped; its active request runs to its end without it.
    void forgetDelegate(KivoStorDelegate* delegate);

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace core
