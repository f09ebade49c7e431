#pragma once

#include "debug/logview/BaseLogTableModel.h"
#include "duvoz/duvoz/log/sip/KxSipLogModule.h"

#include <QCache>
#include <QPointer>
#include <QString>

#include <atomic>

class KivoSip;

namespace core {
class Crypto;
}

// The SIP messages of log.db (sip_log) for the SIP log viewer: one row per
// request the client sent or received, completed by its response, filtered
// by session, errors, direction and method, From, To and Call-ID prefixes.
// The large texts of a row are read only when the viewer asks for them.
//
// While auto reload is on the model listens to kxlib's SIP traffic log and
// reloads once for any burst of traffic, on its own (the GUI) thread.
//
// The static part holds what SIP logging of the whole process shares: the
// switch that writes every message to a file of its own, and a sequence.
class SipLogDatabaseTableModel : public BaseLogTableModel, public kx::SipLogModule::SipActivityListener
{
    Q_OBJECT

public:
    enum Direction { In = 0, Out = 1 };
    enum Column : int {
        SeqIdColumn,
        TimeColumn,
        DirectionColumn,
        MethodColumn,
        FromColumn,
        ToColumn,
        StatusColumn,
        DurationColumn,
        CallIdColumn,
        DecryptionStatusColumn,
        ColumnCount
    };

    // One row; a copy keeps the texts it has read and reads the others
    // through its model while the model exists.
    class Entry
    {
    public:
        int rowId = 0;
        int sequenceId = 0;
        QString time;
        int direction = In;
        QString method;
        QString from;
        QString to;
        QString callId;
        int statusCode = 0;
        int duration = 0;
        int decryptionStatus = 0;

        QString request();
        QString response();
        QString debugExtra();
        // The request's body as readable text: the body itself when it was
        // plain, the stored decrypted copy, or "" while there is none.
        QString plainTextRequestBody();
        QString responseBody();

        static QString decryptionStatusToString(int status);

    private:
        friend class SipLogDatabaseTableModel;
        QString readColumn(const char* column, QString* kept);

        QPointer<const SipLogDatabaseTableModel> m_model;
        QString m_request;
        QString m_plainTextBody;
        QString m_response;
        QString m_debugExtra;
    };

    explicit SipLogDatabaseTableModel(QObject* parent = nullptr);
    ~SipLogDatabaseTableModel() override;

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void init() override;
    SessionCounts sessionsWithCount() const override;

    // Each reloads only when the value changes. Direction -1 shows both; the
    // texts are prefixes (empty: no filter).
    void setDirectionFilter(int direction);
    void setMethodFilter(const QString& text);
    void setFromFilter(const QString& text);
    void setToFilter(const QString& text);
    void setCallIdFilter(const QString& text);
    bool hasErrorFilter() const { return m_errorsOnly; }
    int directionFilter() const { return m_direction; }

    // The row's entry, read when not cached; owned by the model's cache and
    // valid until the next read of another window or reload. Null when the
    // row cannot be read.
    Entry* entry(const QModelIndex& index) const;

    // A final status outside 2xx; a status still pending (0) is none.
    static bool isErrorStatus(int statusCode);
    static QString directionToString(int direction);

    // The running session's SIP layer and its crypto object; null outside a
    // session, never an object of an ended one.
    static KivoSip* sip();
    static core::Crypto* crypto();

    static bool isDatabaseLoggingEnabled();
    static bool isFileLoggingEnabled();
    static bool isLoggingEnabled();
    // On: every SIP message from now on is written by kxlib's traffic log
    // as a file of its own into a new folder, readable by the user only,
    // under the system's temporary folder; off: no more files.
    static void setFileLoggingEnabled(bool on);
    static QString fileLoggingDirectory();
    static int nextSequenceId();

public slots:
    void setHasErrorFilter(bool on);

protected:
    void onAutoReloadChanged(bool on) override;
    // The SIP thread's notice: posts one reload for all notices until it ran.
    void onSipActivity() override;

private slots:
    void reloadAfterSipActivity();

private:
    mutable QCache<int, Entry> m_cache;
    bool m_errorsOnly = false;
    int m_direction = -1;
    QString m_methodFilter;
    QString m_fromFilter;
    QString m_toFilter;
    QString m_callIdFilter;
    std::atomic<bool> m_reloadPosted{false};
};
