#pragma once

#include "debug/logview/BaseLogTableModel.h"

#include <QCache>
#include <QPointer>
#include <QString>

class ChangeNotificationReceiver;

// The change notifications of log.db (cn_log) for the change-notification
// log viewer: one row per notification the session stored while their
// recording was on, filtered by session and by subject, kivo id and feature
// prefixes (in that order, all of them at once).
//
// While auto reload is on the model reloads each time the session's receiver
// says it stored a notification. The receiver is the one registered when the
// model was made; a model made outside a session never reloads by itself.
//
// The static part is the process-wide switch of the recording and the
// reading of a key file kept beside a log database. GUI thread only.
class ChangeNotificationTableModel : public BaseLogTableModel
{
    Q_OBJECT

public:
    enum Column : int {
        IdColumn,
        TimeColumn,
        SubjectColumn,
        KivoIdColumn,
        FeatureColumn,
        JsonColumn,
        ColumnCount
    };

    struct Entry
    {
        int id = 0;
        int sequenceId = 0;
        QString time;
        QString subject;
        QString kivoId;
        QString feature;
        QString json;
    };

    explicit ChangeNotificationTableModel(QObject* parent = nullptr);
    ~ChangeNotificationTableModel() override;

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // Display role only; empty for a row that cannot be read.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void init() override;
    SessionCounts sessionsWithCount() const override;

    // The row's entry, read with its window when not cached; owned by the
    // cache and valid until another window is read or the model reloads.
    // Null when the row cannot be read.
    const Entry* entry(const QModelIndex& index) const;

    // Prefixes taken literally; empty: no filter. Each reloads only when the
    // text changes.
    void setSubjectFilter(const QString& text);
    void setKivoIdFilter(const QString& text);
    void setFeatureFilter(const QString& text);
    QString subjectFilter() const { return m_subjectFilter; }
    QString kivoIdFilter() const { return m_kivoIdFilter; }
    QString featureFilter() const { return m_featureFilter; }

    ChangeNotificationReceiver* receiver() const;

    // Whether stored change notifications are recorded in log.db: kxlib's
    // one flag, which the receiver also sets in tester mode.
    static void setDatabaseLoggingEnabled(bool enabled);
    static bool isDatabaseLoggingEnabled();

    // The key text kept beside a log database (the directory itself, or the
    // directory of the file named): for a file "<base>.db" first
    // "<base>-db-key.txt", then "db-key.txt", then the first "db-key-*.txt"
    // by name; its content up to a zero byte. Empty when there is none.
    static QString dbKeyPragmaFromDirectory(const QString& path);

public slots:
    // The receiver stored a notification: reload (the id is not needed).
    void onChangeNotificationSaved(int databaseId);

protected:
    void onAutoReloadChanged(bool on) override;

private:
    mutable QCache<int, Entry> m_cache;
    QString m_subjectFilter;
    QString m_kivoIdFilter;
    QString m_featureFilter;
    QPointer<ChangeNotificationReceiver> m_receiver;
};
