#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>

class SipContactDirectory;

// The resolver of ids the local tables do not know: a user, group or
// multiparty chat that sent or was named in a message, or the private key of
// a group or chat whose message arrived before the key. Requests wait per
// key (the id for a contact, "privkey-" + id for a key, so both can wait for
// one id), with at most one lookup outstanding per key: the first request of
// a key starts it, the others join it, and its final outcome is told to every
// waiting callback, once, in filing order. The kind of id is guessed from the
// caller's hint and the message's X- headers, and the lookups are tried in an
// order that follows the guess: multiparty chat, user, group, group key pair.
//
// An answer is taken for a key only when that key has that kind of lookup
// outstanding; answers to somebody else's calls only do the follow-up work
// (unknown participants and parent groups are looked up). A failed lookup
// (a transport failure, a time-out of its own) is tried again after each of
// the retry delays and then ends every waiting request with its code;
// 0, 103, 104 and 105 end them at once. At most maxWaiting requests wait in
// all: a request beyond that is answered TooManyWaiting at once.
//
// get, getContact, getPrivateKey and isAwaitingResponse may be called from
// any thread; lookups, answers and callbacks run on the resolver's thread.
class GetAnySipContactOrPrivateKeyHelper : public QObject
{
    Q_OBJECT

public:
    enum ProbableContactType { Unknown = 0, User = 1, Group = 2, Multiparty = 3, GroupOrMultiparty = 4 };
    // Codes of the resolver's own, besides the directory's.
    enum Error : int {
        NoLookup = -1001,       // no lookup exists for this kind of request
        TooManyWaiting = -1002, // the table is full
        TimedOut = -1003,       // the directory did not answer in time
        NoDirectory = -1004,    // nothing to ask
    };
    using Callback = std::function<void(const QString& kivoId, int errorCode)>;

    explicit GetAnySipContactOrPrivateKeyHelper(SipContactDirectory* directory = nullptr,
                                                QObject* parent = nullptr);
    ~GetAnySipContactOrPrivateKeyHelper() override;

    void setDirectory(SipContactDirectory* directory);
    // The connection of the resolver's thread for its reads; invalid: the
    // application's default connection.
    void setDatabase(const QSqlDatabase& database);
    // Delays before the second, third ... attempt of a failed lookup.
    void setRetryDelays(const QList<int>& delaysMs);
    void setLookupTimeoutMs(int timeoutMs);
    void setMaxWaiting(int maxWaiting);

    bool isAwaitingResponse(const QString& kivoId, bool privateKey) const;
    int waitingCount() const;

public slots:
    void getContact(const QString& kivoId, int type, const QVariantMap& extraHeaders,
                    GetAnySipContactOrPrivateKeyHelper::Callback callback = Callback());
    void getPrivateKey(const QString& kivoId, int type, const QVariantMap& extraHeaders,
                       GetAnySipContactOrPrivateKeyHelper::Callback callback = Callback());

    // The directory's answers.
    void onGetContactInfoFinished(const QString& kivoId, int errorCode);
    void onGetMultipartyChatFinished(const QString& kivoId, int errorCode, const QString& errorMsg);
    void onGetGroupInfoFinished(const QString& kivoId, int errorCode);
    void onGetGroupKeyPairFinished(const QString& kivoId, const QString& publicKey, const QString& privateKey,
                                   int errorCode);

signals:
    // The directory stored the key pair of a group or multiparty chat, for a
    // request of the resolver's or anyone else's: messages parked for the id
    // may open now.
    void keyPairStored(const QString& kivoId);

public:
    // The type the request is treated as (exposed for its table of cases).
    static int probableTypeFor(int type, const QVariantMap& extraHeaders, bool wantsPrivateKey);

private:
    enum Lookup { NoneLookup = 0, UserLookup = 1, GroupLookup = 2, MultipartyLookup = 3, KeyPairLookup = 4 };

    struct Context
    {
        QString kivoId;
        int probableType = Unknown;
        bool wantsPrivateKey = false;
        Callback callback;
    };

    struct Entry
    {
        QList<Context> contexts;
        // The first request's guess drives the lookups of the key.
        int lastTriedType = 0;
        int triedBeforeLookup = 0;
        Lookup outstanding = NoneLookup;
        int failures = 0;
        // Tells a time-out or retry timer of an earlier lookup from the current one.
        quint64 generation = 0;
    };

    void get(const QString& kivoId, int type, const QVariantMap& extraHeaders, const Callback& callback,
             bool wantsPrivateKey);
    static QString keyFor(const QString& kivoId, bool privateKey);
    QSqlDatabase database() const;
    // Resolver's thread: makes the next lookup of the key.
    void sendLookup(const QString& key);
    // The key of the id whose outstanding lookup is of this kind; empty when
    // none (the answer is somebody else's).
    QString keyAwaiting(const QString& kivoId, Lookup lookup, Context* first) const;
    void onLookupFailed(const QString& key, int errorCode, const QString& errorMsg);
    void finish(const QString& key, int errorCode);
    void retryWithNextType(const QString& key);
    void checkGroup(const QString& groupKivoId);
    void checkMultiparty(const QString& kivoId);

    SipContactDirectory* m_directory = nullptr;
    QSqlDatabase m_database;
    QList<int> m_retryDelaysMs{2000, 10000, 30000};
    int m_lookupTimeoutMs = 150000;
    int m_maxWaiting = 2000;

    mutable std::mutex m_mutex;
    QMap<QString, Entry> m_entries;
    int m_waiting = 0;
    quint64 m_nextGeneration = 0;
};
